// Playback through ALSA's "pulse" PCM into a real PulseAudio daemon of the
// test's own (PulseServer.h), reading back what the server mixed: every
// frame arrives as it was sent; a hold and a flush are heard promptly; a
// hold before a stream starts is waited out; a server that dies mid-stream,
// or is not there at all, makes the component Invalid once, and it stays
// idle.
#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <thread>

#include "HostLog.h"
#include "CardFixture.h"
#include "PulseServer.h"

#if defined(__SANITIZE_THREAD__)
// libpulse (not built for the race detector) orders its threads with atomics
// of its own the detector does not see: what it reports inside libpulse is
// that, not a race of ours.
extern "C" const char *__tsan_default_suppressions()
{
  return "race:libpulsecommon\nrace:libpulse.so\n";
}
#endif

namespace {

constexpr double kRate = 48000;

class PulseTest : public PlaybackTest
{
protected:
  void SetUp() override
  {
    // The test card's configuration names "pulse" itself, whatever the
    // system's conf.d holds.
    testcard::Use();
    std::string why;
    if (!PulseServer::Available(&why))
      GTEST_SKIP() << "no sound server here: " << why;
    if (UsesServer()) {
      ASSERT_TRUE(m_server.Start(&why)) << why;
    } else {
      ASSERT_TRUE(m_server.PointAtNothing(&why)) << why;
    }
    // The plugin loads, and its client reaches the server (or is refused:
    // a failure to come is then the server's absence, not the plugin's).
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, "pulse", SND_PCM_STREAM_PLAYBACK, 0);
    if (err == 0)
      snd_pcm_close(pcm);
    if (err == -ENXIO)
      GTEST_SKIP() << "no ALSA pulse plugin here (package libasound2-plugins)";
    ASSERT_EQ(err, UsesServer() ? 0 : -ECONNREFUSED) << snd_strerror(err);
    PlaybackTest::SetUp();
    ASSERT_EQ(m_client.SetDevice("pulse"), OMX_ErrorNone);
  }
  void TearDown() override
  {
    PlaybackTest::TearDown();
    m_server.Stop();
  }
  virtual bool UsesServer() const { return true; }

  size_t ErrorEvents()
  {
    size_t errors = 0;
    for (const RenderEvent &e : m_client.Events())
      errors += e.event == OMX_EventError;
    return errors;
  }

  PulseServer m_server;
};

/// Stereo S16 noise of the given seed with no silent frame: each frame can
/// be told from silence, and a frame lost, doubled or altered shows.
std::vector<uint8_t> Noise(size_t frames, uint32_t seed)
{
  std::vector<int16_t> s(frames * 2);
  uint32_t x = seed;
  for (int16_t &v : s) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int16_t>(x >> 16) / 2);
  }
  for (size_t i = 0; i < frames; i++)
    if (s[2 * i] == 0 && s[2 * i + 1] == 0)
      s[2 * i] = 1;
  return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(s.data()),
                              reinterpret_cast<uint8_t *>(s.data() + s.size()));
}

/// What the server yielded, compared with what was sent.
struct Heard
{
  size_t audible = 0;     ///< frames not silent
  size_t compared = 0;    ///< of them, compared with the input
  int max_diff = 0;       ///< largest sample difference (LSB)
  long first_diff = -1;   ///< first audible frame that differs
  size_t gaps = 0;        ///< runs of silence between audible frames
};

/// The audible frames of `out` from audible frame `skip` on, against `input`
/// (frame by frame, in order).
Heard Compare(const std::vector<int16_t> &out, const std::vector<uint8_t> &input, size_t skip = 0)
{
  Heard h;
  const int16_t *in = reinterpret_cast<const int16_t *>(input.data());
  size_t in_frames = input.size() / 4;
  bool started = false, silent = false;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    if (out[i] == 0 && out[i + 1] == 0) {
      silent = started;
      continue;
    }
    h.gaps += silent;
    started = true;
    silent = false;
    size_t k = h.audible++;
    if (k < skip || k - skip >= in_frames)
      continue;
    size_t j = k - skip;
    int d = std::max(std::abs(out[i] - in[2 * j]), std::abs(out[i + 1] - in[2 * j + 1]));
    if (d > 0 && h.first_diff < 0)
      h.first_diff = static_cast<long>(j);
    h.max_diff = std::max(h.max_diff, d);
    h.compared++;
  }
  return h;
}

/// Index (in all frames read) of the last audible frame; -1 if none.
long LastAudible(const std::vector<int16_t> &out)
{
  for (size_t i = out.size() / 2; i > 0; i--)
    if (out[2 * (i - 1)] != 0 || out[2 * (i - 1) + 1] != 0)
      return static_cast<long>(i - 1);
  return -1;
}

// At the server's own rate and normal speed nothing is converted: the
// server receives the samples as they were sent, every one, in order.
TEST_F(PulseTest, EveryFrameArrivesInOrderAndExact)
{
  hostlog::Capture cap;
  const size_t frames = 96000;
  std::vector<uint8_t> audio = Noise(frames, 1);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(audio, 8192, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(m_server.WaitAudible(frames, 20)) << "heard " << m_server.AudibleFrames();
  // Closed, the stream leaves the server; what it mixed before is all read.
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(m_server.WaitQuiet());

  Heard h = Compare(m_server.Samples(), audio);
  printf("pulse exact: %zu of %zu frames heard, max difference %d LSB, %zu gap(s) of "
         "silence within\n",
         h.audible, frames, h.max_diff, h.gaps);
  EXPECT_EQ(h.audible, frames) << "nothing lost, nothing added";
  EXPECT_EQ(h.compared, frames);
  EXPECT_EQ(h.max_diff, 0) << "first differing frame " << h.first_diff;
  EXPECT_EQ(cap.count("alsa error"), 0u);
}

// A hold (clock scale 0) and a flush of the audio port are heard at once,
// not a device buffer (200 ms) later. After the hold the rest follows with
// nothing lost; after the flush only the new audio is heard.
struct CutCase
{
  const char *name;
  bool flush; ///< a flush of port 0; else a hold of the clock
};

class PulseCutTest : public PulseTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(PulseCutTest, HeardPromptlyAndNothingElseChanges)
{
  const CutCase c = GetParam();
  hostlog::Capture cap;
  const size_t frames = 72000, before = 36000; // 1.5 s, the cut after 0.75 s sent
  std::vector<uint8_t> audio = Noise(frames, 2);
  std::vector<uint8_t> head(audio.begin(), audio.begin() + before * 4);
  std::vector<uint8_t> tail(audio.begin() + before * 4, audio.end());
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  // Once Send returns, the component holds its buffers and the server
  // holds a device buffer: the cut falls in the middle of the sound.
  Send(head, 8192);
  ASSERT_TRUE(m_server.WaitAudible(1)) << "playing";

  size_t read_at_cut = m_server.Samples().size() / 2;
  double t_cut = MonotonicSeconds();
  if (c.flush) {
    ASSERT_EQ(m_client.Command(OMX_CommandFlush, 0), OMX_ErrorNone);
  } else {
    ASSERT_TRUE(SetScale(0));
  }
  ASSERT_TRUE(m_server.WaitQuiet()) << "the server stops mixing; sink " << m_server.SinkState();
  if (c.flush) {
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandFlush, 0));
    ASSERT_TRUE(WaitAllBack());
  }
  std::vector<int16_t> cut = m_server.Samples();
  long last = LastAudible(cut);
  ASSERT_GE(last, 0);
  size_t heard_before = Compare(cut, audio).audible;
  double wall_ms = (m_server.TimeOfFrame(static_cast<size_t>(last)) - t_cut) * 1000;
  double stream_ms = (double(last + 1) - double(read_at_cut)) * 1000 / kRate;

  // The clock runs again with the rest, or new audio follows the flush.
  std::vector<uint8_t> next = c.flush ? Noise(24000, 3) : tail;
  double t_go = MonotonicSeconds();
  if (!c.flush) {
    ASSERT_TRUE(SetScale(0x10000));
  }
  Send(next, 8192, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  size_t expected = c.flush ? heard_before + next.size() / 4 : frames;
  ASSERT_TRUE(m_server.WaitAudible(expected, 20)) << "heard " << m_server.AudibleFrames();
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(m_server.WaitQuiet());
  std::vector<int16_t> out = m_server.Samples();
  size_t again = cut.size() / 2;
  while (2 * again + 1 < out.size() && out[2 * again] == 0 && out[2 * again + 1] == 0)
    again++;
  double resume_ms = (m_server.TimeOfFrame(again) - t_go) * 1000;
  printf("pulse %-5s: heard %.1f ms after the command (%.1f ms of audio), %zu frames before; "
         "sound again %.1f ms after the next start\n",
         c.name, wall_ms, stream_ms, heard_before, resume_ms);

  Heard h_before = Compare(cut, audio);
  EXPECT_EQ(h_before.max_diff, 0) << "before the cut, the stream as sent";
  EXPECT_LE(heard_before, before) << "nothing played that was not sent";
  if (c.flush) {
    Heard h = Compare(out, next, heard_before);
    EXPECT_EQ(h.audible, expected) << "after the flush only the new audio";
    EXPECT_EQ(h.max_diff, 0) << "from its first frame on, first differing " << h.first_diff;
  } else {
    Heard h = Compare(out, audio);
    EXPECT_EQ(h.audible, frames) << "nothing lost or repeated across the hold";
    EXPECT_EQ(h.max_diff, 0) << "first differing frame " << h.first_diff;
  }
  // A cut that waited for the device's buffer to play out would be heard
  // 200 ms later; the component's reaction is bounded by its 20 ms room
  // wait. The bound leaves room for a loaded machine.
  EXPECT_LT(stream_ms, 150) << "heard in the stream's time";
  EXPECT_EQ(cap.count("alsa error"), 0u);
}

const CutCase kCuts[] = {
    {"hold", false},
    {"flush", true},
};

INSTANTIATE_TEST_SUITE_P(Cuts, PulseCutTest, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase> &i) {
                           return std::string(i.param.name);
                         });

// Held before a stream starts, on a device just opened or one that played
// a stream to its end: the component waits without taking the device for
// gone (before it first starts, its plugin may answer the delay query with
// -EIO, as it does once its server has gone), then plays it all.
struct HeldCase
{
  const char *name;
  bool stream_before; ///< a stream played to its end first
};

class PulseHeldTest : public PulseTest, public ::testing::WithParamInterface<HeldCase>
{
};

TEST_P(PulseHeldTest, WaitsThenEverythingPlays)
{
  const HeldCase c = GetParam();
  hostlog::Capture cap;
  const size_t frames = 24000;
  std::vector<uint8_t> first = Noise(frames / 2, 6);
  std::vector<uint8_t> audio = Noise(frames, 5);
  ASSERT_TRUE(Start(48000, 2));
  if (c.stream_before) {
    ASSERT_TRUE(SetScale(0x10000));
    Send(first, 8192, OMX_BUFFERFLAG_EOS);
    ASSERT_TRUE(WaitEndOfStream());
  }
  size_t heard_first = m_server.AudibleFrames();
  ASSERT_TRUE(SetScale(0));
  std::vector<uint8_t> head(audio.begin(), audio.begin() + 4 * 8192);
  std::vector<uint8_t> tail(audio.begin() + 4 * 8192, audio.end());
  Send(head, 8192);
  // The server mixes the waiting stream's silence for longer than two of
  // the component's looks at a held device.
  ASSERT_TRUE(m_server.WaitQuiet()) << "held";
  EXPECT_EQ(m_server.AudibleFrames(), heard_first) << "nothing played while held";
  EXPECT_EQ(ErrorEvents(), 0u) << "a device not started is not gone";
  ASSERT_TRUE(SetScale(0x10000));
  Send(tail, 8192, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  size_t expected = heard_first + frames;
  ASSERT_TRUE(m_server.WaitAudible(expected, 20)) << "heard " << m_server.AudibleFrames();
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(m_server.WaitQuiet());
  Heard h = Compare(m_server.Samples(), audio, heard_first);
  EXPECT_EQ(h.audible, expected);
  EXPECT_EQ(h.max_diff, 0) << "first differing frame " << h.first_diff;
  EXPECT_EQ(cap.count("ALSA error"), 0u);
}

const HeldCase kHelds[] = {
    {"from_the_start", false},
    {"after_a_stream", true},
};

INSTANTIATE_TEST_SUITE_P(Held, PulseHeldTest, ::testing::ValuesIn(kHelds),
                         [](const ::testing::TestParamInfo<HeldCase> &i) {
                           return std::string(i.param.name);
                         });

// The server killed (as by a crash) while the component plays, holds, or
// plays the last buffer of a stream: the client is told once, promptly,
// and nothing keeps retrying. (Between streams, with nothing to write, the
// plugin gives no sign of its server until the next write, which fails.)
enum class When { kPlaying, kHeld, kEnding };

struct KillCase
{
  const char *name;
  When when;
};

class PulseKillTest : public PulseTest, public ::testing::WithParamInterface<KillCase>
{
};

TEST_P(PulseKillTest, ComponentFailsOnceAndPromptly)
{
  const KillCase c = GetParam();
  hostlog::Capture cap;
  std::vector<uint8_t> audio = Noise(24000, 4);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(audio, 8192, c.when == When::kEnding ? OMX_BUFFERFLAG_EOS : 0);
  ASSERT_TRUE(m_server.WaitAudible(1)) << "playing";
  if (c.when == When::kHeld) {
    ASSERT_TRUE(SetScale(0));
    ASSERT_TRUE(m_server.WaitQuiet()) << "held";
  } else if (c.when == When::kEnding) {
    // Every buffer but the last one back: that one is being played out.
    while (m_free.size() + 1 < m_audio.size()) {
      OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
      ASSERT_NE(b, nullptr);
      m_free.push_back(b);
    }
  }

  double t_kill = MonotonicSeconds();
  m_server.Kill();
  // Held up past the drain (a loaded machine), the stream had ended before
  // the kill: between streams the plugin shows nothing of its server until
  // the next write, so one more buffer goes.
  bool ended = false;
  for (const RenderEvent &e : m_client.Events())
    ended |= e.event == OMX_EventBufferFlag;
  if (ended) {
    printf("pulse killed %s: the stream had ended; the next buffer finds the server gone\n",
           c.name);
    ASSERT_EQ(SendOne(audio.data(), 8192, 0), OMX_ErrorNone);
  }
  RenderEvent error{};
  ASSERT_TRUE(m_client.WaitEvent(OMX_EventError, &error, 10)) << "the client is told";
  double failed_ms = (MonotonicSeconds() - t_kill) * 1000;
  EXPECT_EQ(error.data1, OMX_U32(OMX_ErrorInvalidState));
  OMX_STATETYPE state = OMX_StateLoaded;
  ASSERT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateInvalid);
  EXPECT_GE(cap.count("ALSA error"), 1u);

  // Nothing keeps retrying: the process is idle once the worker is gone.
  // (A measurement window, not a wait for an event.)
  double cpu0 = ProcessCpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = ProcessCpuSeconds() - cpu0;
  printf("pulse killed %-7s: the client told after %.1f ms; cpu after %.4f s per s; "
         "%zu error event(s)\n",
         c.name, failed_ms, cpu / wall, ErrorEvents());
  EXPECT_EQ(ErrorEvents(), 1u) << "one failure, one event";
  EXPECT_LT(failed_ms, 1000) << "told promptly";
  EXPECT_LT(cpu / wall, 0.05);
}

const KillCase kKills[] = {
    {"playing", When::kPlaying},
    {"held", When::kHeld},
    {"ending", When::kEnding},
};

INSTANTIATE_TEST_SUITE_P(When, PulseKillTest, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<KillCase> &i) {
                           return std::string(i.param.name);
                         });

// No server at the socket: the device cannot be opened, and the component
// takes its start-up failure path: Executing, then Invalid with one error.
class PulseAbsentTest : public PulseTest
{
protected:
  bool UsesServer() const override { return false; }
};

TEST_F(PulseAbsentTest, ComponentBecomesInvalidOnceAndCanBeFreed)
{
  hostlog::Capture cap;
  double t0 = MonotonicSeconds();
  ASSERT_TRUE(Start(48000, 2, 16, OMX_NumericalDataSigned, OMX_EndianLittle, true,
                    OMX_AUDIO_PCMModeLinear, false));
  ASSERT_TRUE(m_client.WaitEventMatching(OMX_EventError, OMX_U32(OMX_ErrorInvalidState), 0, 10));
  double failed_ms = (MonotonicSeconds() - t0) * 1000;
  OMX_STATETYPE state = OMX_StateLoaded;
  ASSERT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateInvalid);
  EXPECT_GE(cap.count("ALSA error"), 1u);
  EXPECT_EQ(ErrorEvents(), 1u);
  printf("pulse absent: Invalid %.1f ms after the start\n", failed_ms);

  double t1 = MonotonicSeconds();
  m_client.Free();
  EXPECT_LT(MonotonicSeconds() - t1, 1.0);
  m_audio.clear();
  m_free.clear();
  m_clock = nullptr;
}

} // namespace
