// Holding the clock (scale 0) is heard at once: the component pauses the
// card itself, or, on a card that cannot pause, drops what it holds and
// gives it again when the clock runs. Nothing is lost, nothing repeated, no
// underrun is reported, and the clock hears the right media time after.
#include <fstream>
#include <sstream>
#include <thread>

#include "HostLog.h"
#include "CardFixture.h"

namespace {

struct HoldCase
{
  const char *name;
  const char *device;
  int hold_ms;       ///< how long the clock holds (the card's buffer is 200 ms)
  double slack;      ///< frames heard twice or not at all, at most
};

class HoldTest : public CardTunnelTest, public ::testing::WithParamInterface<HoldCase>
{
};

TEST_P(HoldTest, PlaybackResumesWithNothingLostAndTheClockInStep)
{
  const HoldCase c = GetParam();
  hostlog::Capture cap;
  const OMX_U32 rate = 48000;
  const size_t period = 1920, offset = 960, frames = 48000;
  std::vector<uint8_t> audio = PulseTrain(frames, period, offset, 96);
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(StartBoth(rate));

  const size_t chunk = 4096;
  for (size_t pos = 0; pos < audio.size(); pos += chunk) {
    if (pos == 12 * chunk) { // a quarter of a second in
      // Only the hold has the card's buffer; the component has all of ours.
      ASSERT_TRUE(SetClockScale(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms)); // the hold itself
      ASSERT_TRUE(SetClockScale(0x10000));
    }
    ASSERT_EQ(SendTimed(audio, pos, std::min(chunk, audio.size() - pos), rate), OMX_ErrorNone);
  }
  ASSERT_TRUE(WaitEndOfStream());
  std::vector<HostClockReference> refs = HostClock_References(m_clock_h);
  ASSERT_TRUE(StopBoth());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.Count("xrun"), 0u) << "a pause is no underrun";
  EXPECT_EQ(cap.count("alsa error"), 0u);
  EXPECT_NEAR(double(m_record.HeardFrames()), double(frames), c.slack)
      << "nothing lost or doubled";
  testcard::Record heard = HeardOnly(m_record);
  std::vector<double> media_us, pulse_frames;
  ASSERT_TRUE(PulseFrames(heard, rate, period, offset, (frames - offset + period - 1) / period,
                          &media_us, &pulse_frames));
  std::vector<double> errors_ms = ReferenceErrorsMs(refs, heard, media_us, pulse_frames);
  ASSERT_GE(errors_ms.size(), 20u);
  printf("hold %-9s: %zu references, error p95 %.2f ms, max %.2f ms\n", c.name, errors_ms.size(),
         AbsQuantile(errors_ms, 0.95), AbsQuantile(errors_ms, 1.0));
  EXPECT_LE(AbsQuantile(errors_ms, 0.95), 2.0);
  EXPECT_LE(AbsQuantile(errors_ms, 1.0), 20.0);
}

// A card that cannot pause is stopped and given its frames again; the few
// it plays between the look at its delay and the stop are heard twice
// (bounded for a worker preempted in between).
const HoldCase kHolds[] = {
    {"short", "card:48000", 100, 2},
    {"longer_than_the_buffer", "card:48000", 500, 2},
    {"short_no_pause", "cardnopause", 100, 240},
    {"long_no_pause", "cardnopause", 500, 240},
};

INSTANTIATE_TEST_SUITE_P(Holds, HoldTest, ::testing::ValuesIn(kHolds),
                         [](const ::testing::TestParamInfo<HoldCase> &i) {
                           return std::string(i.param.name);
                         });

// After a hold longer than the card's buffer, every input frame is heard
// exactly once, in order and bit for bit (at the card's own rate and normal
// speed nothing is converted).
class HoldRecordTest : public CardPlaybackTest
{
};

TEST_F(HoldRecordTest, AfterALongHoldEveryFrameIsHeardOnceAsItWas)
{
  hostlog::Capture cap;
  std::vector<uint8_t> audio = TwoTones(48000, 48000);
  const size_t chunk = 4096;
  ASSERT_EQ(m_client.SetDevice("card:48000"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  std::vector<uint8_t> head(audio.begin(), audio.begin() + 12 * chunk);
  Send(head, chunk);
  ASSERT_TRUE(SetScale(0));
  for (int i = 0; i < 500 && !CardLogMentions(m_dir, "pause"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polls the card's log
  ASSERT_TRUE(CardLogMentions(m_dir, "pause")) << "the card itself is paused";
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // longer than its buffer
  ASSERT_TRUE(SetScale(0x10000));
  std::vector<uint8_t> tail(audio.begin() + 12 * chunk, audio.end());
  Send(tail, chunk, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.Count("xrun"), 0u);
  EXPECT_EQ(cap.count("alsa error"), 0u);
  EXPECT_EQ(m_record.HeardFrames(), 48000u);
  EXPECT_EQ(FirstMismatch(HeardOnly(m_record), audio, 0), -1) << "every frame once, exact";
}

} // namespace
