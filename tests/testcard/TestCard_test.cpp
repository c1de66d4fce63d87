// The virtual test card itself, driven with plain ALSA calls: it keeps
// real-time pace, takes only its rate, reports underruns and disconnects as
// a card does, and records exactly what it was given and when it played it.
#include <alsa/asoundlib.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CardTest.h"

namespace {

// The same 44100 Hz request fails with the third argument true and succeeds without it. In the
// second case the installed parameters still read 48000, so the card settles on its own rate
// instead of converting.
TEST_F(CardTest, TakesOnlyItsRate)
{
  EXPECT_LT(Open("card:48000", 44100, true), 0);
  snd_pcm_close(m_pcm);
  // A closed handle is cleared so that nothing uses or closes it a second time.
  m_pcm = nullptr;
  ASSERT_EQ(Open("card:48000", 44100), 0);
  unsigned rate = 0;
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  ASSERT_EQ(snd_pcm_hw_params_current(m_pcm, hw), 0);
  ASSERT_EQ(snd_pcm_hw_params_get_rate(hw, &rate, nullptr), 0);
  EXPECT_EQ(rate, 48000u);
}

TEST_F(CardTest, PlaysInRealTimeAndRecordsWhatItPlayedAndWhen)
{
  ASSERT_EQ(Open("card:48000", 48000), 0);
  const size_t frames = 24000; // half a second, five device buffers
  // Taken before the first write, so it is a lower bound for the moment frame 0 can be heard.
  int64_t t0 = NowNs();
  ASSERT_EQ(WriteRamp(0, frames), snd_pcm_sframes_t(frames));
  // Blocking writes return once the rest fits the buffer: 400 ms played.
  EXPECT_GE(NowNs() - t0, 350000000);
  snd_pcm_sframes_t delay = 0;
  // Only what still sits in the buffer can be pending after the last write returns, so the delay
  // lies between 1 frame and the 4800 of a full buffer.
  ASSERT_EQ(snd_pcm_delay(m_pcm, &delay), 0);
  EXPECT_GT(delay, 0);
  EXPECT_LE(delay, 4800);
  // Drain blocks until the queued frames have played, which makes the time read next an upper
  // bound for the last frame.
  ASSERT_EQ(snd_pcm_drain(m_pcm), 0);
  int64_t t1 = NowNs();
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  EXPECT_EQ(rec.rate, 48000u);
  EXPECT_EQ(rec.buffer, 4800u);
  ASSERT_EQ(rec.frames, frames);
  // Doubles hold every 16-bit value exactly, so the samples can be compared for equality without a
  // tolerance.
  std::vector<double> left = rec.ChannelS16(0);
  for (size_t i = 0; i < frames; i++)
    ASSERT_EQ(left[i], double(int16_t(i))) << "frame " << i;
  ASSERT_EQ(rec.segments.size(), 1u);
  EXPECT_EQ(rec.segments[0].ended_by, "stop");
  EXPECT_EQ(rec.HeardFrames(), frames);
  // The first frame went out after the write started, the last one before
  // the drain returned.
  EXPECT_GE(rec.HeardAtNs(0), double(t0));
  EXPECT_LE(rec.HeardAtNs(double(frames - 1)), double(t1));
}

TEST_F(CardTest, RunsDryIntoAnUnderrunThatPrepareClears)
{
  ASSERT_EQ(Open("card:48000", 48000), 0);
  // Nothing here starts the stream explicitly: these 960 frames have to set it running, or the
  // position would never pass them and no underrun would come.
  ASSERT_EQ(WriteRamp(0, 960), 960); // 20 ms
  snd_pcm_sframes_t avail = 0;
  // The loop stops at the first negative result, or after 100 polls of 10 ms, so a card that never
  // runs dry fails the test after about a second instead of hanging it.
  for (int i = 0; i < 100 && avail >= 0; i++) {
    usleep(10000); // the card runs on by itself; its position is polled
    avail = snd_pcm_avail(m_pcm);
  }
  EXPECT_EQ(avail, -EPIPE);
  EXPECT_EQ(snd_pcm_state(m_pcm), SND_PCM_STATE_XRUN);
  // The refused write consumes nothing, so the same range, 960 to 1919, is written again once
  // recovery has prepared the stream.
  EXPECT_EQ(WriteRamp(960, 960), -EPIPE);
  ASSERT_EQ(snd_pcm_recover(m_pcm, -EPIPE, 1), 0);
  ASSERT_EQ(WriteRamp(960, 960), 960);
  ASSERT_EQ(snd_pcm_drain(m_pcm), 0);
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 2u);
  EXPECT_EQ(rec.segments[0].ended_by, "xrun");
  // The end is exclusive: frames 0 to 959 were heard, and the next segment begins at 960. Frame
  // numbers carry on across the prepare.
  EXPECT_EQ(rec.segments[0].end, 960u);
  EXPECT_EQ(rec.segments[1].first, 960u);
  // The first 960 frames take 20 ms, so the second segment must start later than that after the
  // first.
  EXPECT_GT(rec.segments[1].start_ns, rec.segments[0].start_ns + 20000000);
  EXPECT_EQ(rec.HeardFrames(), 1920u);
}

TEST_F(CardTest, DisconnectsAtItsTimeAndStaysGone)
{
  ASSERT_EQ(Open("card:48000,100", 48000), 0);
  snd_pcm_sframes_t n = 0;
  size_t written = 0;
  // The 48000-frame bound ends the loop if the card never disconnects. Otherwise n keeps the error
  // of the failing write for the checks below.
  while ((n = WriteRamp(written, 960)) > 0 && written < 48000)
    written += size_t(n);
  EXPECT_EQ(n, -ENODEV) << "writes fail once it is gone";
  EXPECT_LT(written, 48000u);
  EXPECT_EQ(snd_pcm_state(m_pcm), SND_PCM_STATE_DISCONNECTED);
  // snd_pcm_recover handles only interrupts, underruns and suspends; it hands any other error back
  // unchanged.
  EXPECT_LT(snd_pcm_recover(m_pcm, int(n), 1), 0) << "recovery cannot bring it back";
  EXPECT_LT(snd_pcm_prepare(m_pcm), 0);
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 1u);
  EXPECT_EQ(rec.segments[0].ended_by, "gone");
  // The disconnect is set by time, not by frame: 100 ms at 48 frames per ms gives 4800, with two
  // frames allowed for timing.
  EXPECT_NEAR(double(rec.HeardFrames()), 4800.0, 2.0) << "100 ms heard";
}

// The card's definition sets what it accepts, not only the name's arguments.
TEST_F(CardTest, AcceptsOnlyWhatItsDefinitionLists)
{
  struct Case
  {
    snd_pcm_access_t access;
    snd_pcm_format_t format;
    unsigned channels;
    unsigned rate;
    bool accepted;
  };
  // Each refused row differs from the first accepted row in a single parameter, so a wrong result
  // points at the one that caused it.
  const Case cases[] = {
      {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S16_LE, 2, 48000, true},
      {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S16_LE, 2, 44100, true},
      {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S16_LE, 2, 32000, false},
      {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S32_LE, 2, 48000, false},
      {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S16_LE, 1, 48000, false},
      {SND_PCM_ACCESS_RW_NONINTERLEAVED, SND_PCM_FORMAT_S16_LE, 2, 48000, false},
  };
  for (const Case &c : cases) {
    snd_pcm_t *pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, "cards16", SND_PCM_STREAM_PLAYBACK, 0), 0);
    snd_pcm_hw_params_t *hw;
    // This is stack memory, released only when the test function returns, so every pass of the
    // loop adds another block; six passes keep that small.
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    // Each call narrows the configurations left, and the chain stops at the first refusal. The
    // direction 0 asks for exactly the given rate, and the last call installs the result.
    bool ok = snd_pcm_hw_params_set_access(pcm, hw, c.access) == 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, c.format) == 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, c.channels) == 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, c.rate, 0) == 0 &&
              snd_pcm_hw_params(pcm, hw) == 0;
    EXPECT_EQ(ok, c.accepted) << snd_pcm_access_name(c.access) << " "
                              << snd_pcm_format_name(c.format) << " " << c.channels << " ch "
                              << c.rate << " Hz";
    snd_pcm_close(pcm);
  }
}

TEST_F(CardTest, RefusesToOpenOrToBeConfiguredWhenToldTo)
{
  EXPECT_EQ(snd_pcm_open(&m_pcm, "cardbusy", SND_PCM_STREAM_PLAYBACK, 0), -EBUSY);
  // A failed open leaves no handle to close.
  m_pcm = nullptr;
  EXPECT_LT(Open("cardnohw", 48000), 0);
}

// The delay is what was written less what the card's own clock has played
// by then, drift included; the record maps frames to times at that pace.
TEST_F(CardTest, ReportsTheExactDelayAtItsDriftedPace)
{
  struct Case
  {
    const char *name;
    double drift;
  };
  for (const Case c : {Case{"card:48000", 1.0}, Case{"carddrift:1.05", 1.05}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(c.name, 48000), 0);
    // The delay is read at some moment between the two clock readings, so they bracket the number
    // of frames played by then.
    struct Sample
    {
      int64_t before, after;
      snd_pcm_sframes_t delay;
      size_t written;
    };
    std::vector<Sample> samples;
    size_t written = 0;
    int64_t t0 = NowNs();
    for (int i = 0; i < 20; i++) { // 400 ms
      ASSERT_EQ(WriteRamp(written, 960), 960);
      written += 960;
      Sample s{NowNs(), 0, -1, written};
      ASSERT_EQ(snd_pcm_delay(m_pcm, &s.delay), 0);
      s.after = NowNs();
      samples.push_back(s);
    }
    ASSERT_EQ(snd_pcm_drain(m_pcm), 0);
    double played_s = double(NowNs() - t0) * 1e-9;
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;

    testcard::Record rec;
    ASSERT_TRUE(rec.Load("card"));
    EXPECT_DOUBLE_EQ(rec.drift, c.drift);
    ASSERT_EQ(rec.segments.size(), 1u);
    // 19200 frames take 400 ms / drift.
    EXPECT_NEAR(played_s, 0.4 / c.drift, 0.03);
    // Frames per nanosecond on the card's own clock. At drift 1.05, 20 ms of real time plays 1008
    // frames instead of 960.
    double pace = 48000 * c.drift / 1e9;
    for (const Sample &s : samples) {
      double heard_lo = double(s.before - rec.segments[0].start_ns) * pace;
      double heard_hi = double(s.after - rec.segments[0].start_ns) * pace;
      // The later clock reading gives the most frames played and so the smallest delay allowed;
      // the earlier one gives the largest. One frame either way covers rounding to whole frames.
      EXPECT_GE(double(s.delay), double(s.written) - heard_hi - 1) << "written " << s.written;
      EXPECT_LE(double(s.delay), double(s.written) - heard_lo + 1) << "written " << s.written;
    }
  }
}

/// Writes a counting ramp of `frames` frames, recovering from every error the
/// card reports; the errors met, in order.
std::vector<int> WriteAllRecovering(snd_pcm_t *pcm, size_t frames,
                                    snd_pcm_sframes_t (*write)(snd_pcm_t *, size_t, size_t),
                                    double *recover_s = nullptr)
{
  std::vector<int> errors;
  size_t done = 0;
  // The cap of eight errors ends the loop for a card whose recovery reports success but whose
  // writes keep failing.
  while (done < frames && errors.size() < 8) {
    snd_pcm_sframes_t n = write(pcm, done, std::min<size_t>(960, frames - done));
    if (n >= 0) {
      // A short write moves on only by what was taken, so the ramp continues without a gap or a
      // repeat.
      done += size_t(n);
      continue;
    }
    // The write error is stored before recovery is tried, so a failed recovery shows up as a
    // second entry behind it.
    errors.push_back(int(n));
    // Only the recovery is timed, and each one overwrites the last, so the caller sees the
    // duration of the final recovery.
    int64_t t0 = NowNs();
    int err = snd_pcm_recover(pcm, int(n), 1);
    if (recover_s)
      *recover_s = double(NowNs() - t0) * 1e-9;
    if (err < 0) {
      errors.push_back(err);
      break;
    }
  }
  return errors;
}

snd_pcm_sframes_t WriteRampTo(snd_pcm_t *pcm, size_t from, size_t frames)
{
  // Interleaved stereo with the same value in both channels: from 4800, frame 2 puts 4802 in s[4]
  // and s[5]. Values wrap at 16 bits, as the int16_t casts in the checks do.
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; i++)
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(from + i);
  return snd_pcm_writei(pcm, s.data(), frames);
}

TEST_F(CardTest, SuspendsAtItsFrameAndResumesWithNothingLost)
{
  ASSERT_EQ(Open("cardsusp:4800", 48000), 0);
  double recover_s = -1;
  std::vector<int> errors = WriteAllRecovering(m_pcm, 14400, WriteRampTo, &recover_s);
  EXPECT_EQ(errors, std::vector<int>{-ESTRPIPE});
  EXPECT_LT(recover_s, 0.5) << "resumed at once, not after ALSA's one-second retries";
  ASSERT_EQ(snd_pcm_drain(m_pcm), 0);
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 2u);
  EXPECT_EQ(rec.segments[0].ended_by, "suspend");
  EXPECT_EQ(rec.segments[0].end, 4800u);
  EXPECT_EQ(rec.segments[1].first, 4800u) << "it plays on from where it stopped";
  EXPECT_EQ(rec.HeardFrames(), 14400u);
  // Together with the ramp check below, this shows that frames queued when the card suspended were
  // neither dropped nor played twice.
  ASSERT_EQ(rec.frames, 14400u);
  std::vector<double> left = rec.ChannelS16(0);
  for (size_t i = 0; i < rec.frames; i++)
    ASSERT_EQ(left[i], double(int16_t(i))) << "frame " << i;
}

// A card that never comes back from a suspend. libasound's ioplug layer
// reports every resume as done, so recovery claims success each time; the
// next write fails again, and no recovery waits ALSA's one-second retries.
TEST_F(CardTest, ASuspendThatNeverResumesFailsEveryWrite)
{
  ASSERT_EQ(Open("cardlost:4800", 48000), 0);
  double recover_s = -1;
  std::vector<int> errors = WriteAllRecovering(m_pcm, 14400, WriteRampTo, &recover_s);
  // Parentheses make eight copies, the cap in WriteAllRecovering; the braces in the test above
  // make a single element. A recovery that failed would have ended the list early.
  EXPECT_EQ(errors, std::vector<int>(8, -ESTRPIPE));
  EXPECT_LT(recover_s, 0.5);
  EXPECT_EQ(snd_pcm_state(m_pcm), SND_PCM_STATE_SUSPENDED);
  EXPECT_EQ(snd_pcm_prepare(m_pcm), -ESTRPIPE);
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 1u);
  EXPECT_EQ(rec.segments[0].ended_by, "suspend");
  EXPECT_EQ(rec.HeardFrames(), 4800u);
}

TEST_F(CardTest, DisappearsAtItsFrame)
{
  ASSERT_EQ(Open("cardgone:4800", 48000), 0);
  std::vector<int> errors = WriteAllRecovering(m_pcm, 48000, WriteRampTo);
  // The first entry comes from the write and the second from the recovery, which ends the loop at
  // once. The size is asserted first because both are indexed below.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], -ENODEV);
  EXPECT_LT(errors[1], 0) << "recovery cannot bring it back";
  EXPECT_EQ(snd_pcm_state(m_pcm), SND_PCM_STATE_DISCONNECTED);
  EXPECT_EQ(WriteRamp(0, 960), -ENODEV) << "from then on";
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 1u);
  EXPECT_EQ(rec.segments[0].ended_by, "gone");
  EXPECT_EQ(rec.HeardFrames(), 4800u);
}

// A stalled card stops taking frames without an error: no room comes, no
// underrun, the state stays RUNNING.
TEST_F(CardTest, StallsAtItsFrameWithoutAnError)
{
  ASSERT_EQ(Open("cardstall:2400", 48000), 0);
  size_t written = 0;
  // 2400 frames played plus 4800 buffered make 7200. One more frame would find no room, and a
  // blocking write would wait for space that never comes.
  while (written < 7200) { // the stall point plus a full buffer
    size_t n = std::min<size_t>(960, 7200 - written);
    ASSERT_EQ(WriteRamp(written, n), snd_pcm_sframes_t(n));
    written += n;
  }
  // A return of 0 means the 300 ms ran out; an error would be negative and free room would give 1.
  EXPECT_EQ(snd_pcm_wait(m_pcm, 300), 0) << "no room comes";
  snd_pcm_sframes_t delay = 0;
  ASSERT_EQ(snd_pcm_delay(m_pcm, &delay), 0);
  // 7200 written less 2400 played leaves 4800, a full buffer that no longer shrinks.
  EXPECT_EQ(delay, snd_pcm_sframes_t(written - 2400));
  EXPECT_EQ(snd_pcm_state(m_pcm), SND_PCM_STATE_RUNNING);
  // Closed without a drain, since a drain waits for queued frames to play and these never do.
  snd_pcm_close(m_pcm);
  m_pcm = nullptr;

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 1u);
  EXPECT_EQ(rec.segments[0].ended_by, "stall");
  EXPECT_EQ(rec.HeardFrames(), 2400u);
}

} // namespace
