// The render component tunnelled to the host's clock component, driven as a
// player drives them: clock updates, audio references, speed changes.
#include <unistd.h>

#include "HostLog.h"
#include "TunnelFixture.h"

namespace {

std::vector<uint8_t> SineBytes(size_t frames)
{
  std::vector<int16_t> s = SineS16(frames, 2, 440, 48000);
  return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(s.data()),
                              reinterpret_cast<uint8_t *>(s.data() + s.size()));
}

// Waits until the render has logged taking this scale from a clock buffer.
bool WaitScaleSeen(hostlog::Capture &cap, const char *hex)
{
  std::string needle = std::string("xScale=") + hex;
  for (int i = 0; i < 1000; i++) {
    if (cap.count(needle) > 0)
      return true;
    usleep(5000);
  }
  return false;
}

} // namespace

TEST_F(TunnelledPlaybackTest, ClockRunsPlaybackReceivesReferencesAndChangesSpeed)
{
  hostlog::Capture cap;
  ASSERT_TRUE(StartBoth());
  ASSERT_TRUE(WaitScaleSeen(cap, "10000")) << "the clock's buffer arrives with scale 1.0";

  // 20 buffers at normal speed, timestamps 1024 frames apart.
  const int64_t step = 1024 * 1000000LL / 48000;
  std::vector<uint8_t> audio = SineBytes(20 * 1024);
  Send(audio, 4096, 0, 0, step);
  for (size_t i = 0; i < 20 && m_free.size() < m_audio.size(); i++)
    m_free.push_back(m_client.WaitReturned());
  ASSERT_EQ(m_free.size(), m_audio.size());

  ASSERT_TRUE(SetClockScale(0x10000 - 656));
  ASSERT_TRUE(WaitScaleSeen(cap, "fd70"));
  Send(audio, 4096, OMX_BUFFERFLAG_EOS, 20 * step, step);
  ASSERT_TRUE(WaitEndOfStream());

  std::vector<HostClockReference> refs = HostClock_References(m_clock_h);
  int64_t last = INT64_MIN;
  size_t audio_refs = 0;
  for (const HostClockReference &r : refs) {
    EXPECT_EQ(r.port, HOSTCLOCK_PORT_BASE);
    if (r.index != OMX_IndexConfigTimeCurrentAudioReference)
      continue;
    EXPECT_GE(r.timestamp, last) << "media times never go back";
    last = r.timestamp;
    audio_refs++;
  }
  EXPECT_GE(audio_refs, 20u);

  ASSERT_TRUE(StopBoth());
  // 20 buffers at 1.0 and 20 stretched by 10 frames each; the resampler's
  // tail is written before the end of stream.
  size_t frames = Output().size() / 4;
  std::printf("end to end: %zu frames out for 40960 in, %zu audio references\n", frames,
              audio_refs);
  EXPECT_NEAR(double(frames), 40960.0 + 200.0, 8.0);
}

TEST_F(TunnelledPlaybackTest, ClockUpdatesFollowTheBufferFlags)
{
  ASSERT_TRUE(StartBoth());
  std::vector<uint8_t> audio = SineBytes(1024);
  struct Sent
  {
    OMX_U32 flags;
    int64_t pts;
  } sent[] = {
      {OMX_BUFFERFLAG_STARTTIME, 0},          // start time 0, then its reference
      {0, 21333},                             // a reference
      {OMX_BUFFERFLAG_TIME_UNKNOWN, 1000000}, // no update
      {OMX_BUFFERFLAG_CODECCONFIG, 2000000},  // skipped: no update
      {OMX_BUFFERFLAG_DECODEONLY, 2500000},   // skipped: no update
      {OMX_BUFFERFLAG_STARTTIME, 3000000},    // start time; heard later than queued audio
      {OMX_BUFFERFLAG_EOS, 3021333},          // a reference
  };
  for (const Sent &s : sent)
    ASSERT_EQ(SendOne(audio.data(), audio.size(), s.flags, s.pts), OMX_ErrorNone);
  ASSERT_TRUE(WaitEndOfStream());

  std::vector<HostClockReference> refs = HostClock_References(m_clock_h);
  std::vector<int64_t> starts, references;
  for (const HostClockReference &r : refs)
    (r.index == OMX_IndexConfigTimeClientStartTime ? starts : references).push_back(r.timestamp);
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 3000000}));
  // The buffer that starts the second timeline has its reference only when
  // nothing queued ahead of it puts it before the start time.
  ASSERT_GE(references.size(), 3u);
  ASSERT_LE(references.size(), 4u);
  EXPECT_EQ(references[0], 0) << "nothing was queued ahead of the first buffer";
  EXPECT_LE(references[1], 21333) << "less what the device holds";
  EXPECT_GT(references[1], 21333 - 2000);
  for (size_t i = 2; i < references.size(); i++) {
    EXPECT_GE(references[i], 3000000);
    EXPECT_LE(references[i], 3021333);
  }
  ASSERT_TRUE(StopBoth());
}

// Clients bring the two up in either order: a render component that reached
// Executing first offers its clock buffer again until the clock takes it.
TEST_F(TunnelledPlaybackTest, RenderExecutingBeforeTheClockStillPlays)
{
  hostlog::Capture cap;
  ASSERT_TRUE(StartBoth(48000, /*clock_first=*/false));
  ASSERT_TRUE(WaitScaleSeen(cap, "10000")) << "the clock took the buffer and sent its scale";
  std::vector<uint8_t> audio = SineBytes(4 * 1024);
  Send(audio, 4096, OMX_BUFFERFLAG_EOS, 0, 1024 * 1000000LL / 48000);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(StopBoth());
  EXPECT_GE(Output().size(), audio.size()) << "every frame played";
}
