// Holding the clock (scale 0) stops the component feeding the card. A short
// hold leaves the card playing what it has; a long one lets it run dry, and
// the first write after the hold meets the underrun, recovers and goes on.
// Either way nothing is lost and the clock hears the right media time after.
#include <fstream>
#include <sstream>
#include <thread>

#include "HostLog.h"
#include "CardFixture.h"

namespace {

struct HoldCase
{
  const char *name;
  int hold_ms;   ///< how long the clock holds; 0: until the card has run dry
  bool runs_dry; ///< whether the card underruns
};

class HoldTest : public CardTunnelTest, public ::testing::WithParamInterface<HoldCase>
{
protected:
  bool CardLogHas(const std::string &word) { return CardLogMentions(m_dir, word); }
};

TEST_P(HoldTest, PlaybackResumesWithNothingLostAndTheClockInStep)
{
  const HoldCase c = GetParam();
  hostlog::Capture cap;
  const OMX_U32 rate = 48000;
  const size_t period = 1920, offset = 960, frames = 48000;
  std::vector<uint8_t> audio = PulseTrain(frames, period, offset, 96);
  ASSERT_EQ(m_client.SetDevice("card:48000"), OMX_ErrorNone);
  ASSERT_TRUE(StartBoth(rate));

  const size_t chunk = 4096;
  for (size_t pos = 0; pos < audio.size(); pos += chunk) {
    if (pos == 12 * chunk) { // a quarter of a second in
      // Only the hold has the card's buffer; the component has all of ours.
      ASSERT_TRUE(SetClockScale(0));
      if (c.hold_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms)); // the hold itself
      } else {
        for (int i = 0; i < 500 && !CardLogHas("xrun"); i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(CardLogHas("xrun")) << "the card runs dry while held";
      }
      ASSERT_TRUE(SetClockScale(0x10000));
    }
    ASSERT_EQ(SendTimed(audio, pos, std::min(chunk, audio.size() - pos), rate), OMX_ErrorNone);
  }
  ASSERT_TRUE(WaitEndOfStream());
  std::vector<HostClockReference> refs = HostClock_References(m_clock_h);
  ASSERT_TRUE(StopBoth());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.Count("xrun"), c.runs_dry ? 1u : 0u);
  EXPECT_EQ(cap.count("alsa error") > 0, c.runs_dry) << "the underrun is met at one write";
  EXPECT_NEAR(double(m_record.HeardFrames()), double(frames), 2.0) << "nothing lost or doubled";
  std::vector<double> media_us, pulse_frames;
  ASSERT_TRUE(PulseFrames(m_record, rate, period, offset, (frames - offset + period - 1) / period,
                          &media_us, &pulse_frames));
  std::vector<double> errors_ms = ReferenceErrorsMs(refs, m_record, media_us, pulse_frames);
  ASSERT_GE(errors_ms.size(), 20u);
  printf("hold %-9s: %zu references, error p95 %.2f ms, max %.2f ms\n", c.name, errors_ms.size(),
         AbsQuantile(errors_ms, 0.95), AbsQuantile(errors_ms, 1.0));
  EXPECT_LE(AbsQuantile(errors_ms, 0.95), 2.0);
  EXPECT_LE(AbsQuantile(errors_ms, 1.0), 20.0);
}

const HoldCase kHolds[] = {
    {"short", 100, false},
    {"run_dry", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Holds, HoldTest, ::testing::ValuesIn(kHolds),
                         [](const ::testing::TestParamInfo<HoldCase> &i) {
                           return std::string(i.param.name);
                         });

// After a hold long enough for the card to run dry, the record holds every
// input frame exactly once and in order (the resampler at equal rates
// changes samples by a few steps, never their order).
class HoldRecordTest : public CardPlaybackTest
{
};

TEST_F(HoldRecordTest, AfterRunningDryEveryFrameReachesTheCardOnceAndInOrder)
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
  for (int i = 0; i < 500 && !CardLogMentions(m_dir, "xrun"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polls the card's log
  ASSERT_TRUE(CardLogMentions(m_dir, "xrun")) << "the card runs dry while held";
  ASSERT_TRUE(SetScale(0x10000));
  std::vector<uint8_t> tail(audio.begin() + 12 * chunk, audio.end());
  Send(tail, chunk, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.Count("xrun"), 1u);
  EXPECT_GE(cap.count("alsa error"), 1u) << "the underrun is logged";
  EXPECT_EQ(m_record.HeardFrames(), 48000u);
  EXPECT_EQ(FirstMismatch(m_record, audio, 200), -1) << "every frame once and in order";
}

} // namespace
