// The device's buffer and periods follow the rate the device took, not the
// stream's rate, and a stream of another rate is converted to the device's.
#include "CardFixture.h"

namespace {

struct RateCase
{
  OMX_U32 rate;          ///< the stream's
  const char *device;    ///< "card:48000" takes 48 kHz only; "card" any rate
  unsigned device_rate;  ///< what the device ends up with
};

class DeviceRateTest : public CardPlaybackTest, public ::testing::WithParamInterface<RateCase>
{
};

TEST_P(DeviceRateTest, BufferIsAFifthOfASecondOfTheDeviceAndTheToneKeepsItsPitch)
{
  const RateCase c = GetParam();
  const size_t frames = c.rate * 3 / 10;
  std::vector<int16_t> tone = SineS16(frames, 2, 440, c.rate);
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t *>(tone.data()),
                             reinterpret_cast<uint8_t *>(tone.data() + tone.size()));
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(Start(c.rate, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(bytes, 4096, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.rate, c.device_rate);
  EXPECT_EQ(m_record.buffer, c.device_rate / 5) << "200 ms of the device's frames";
  EXPECT_LE(m_record.period, c.device_rate / 15) << "periods of at most a third of the buffer";
  EXPECT_GE(m_record.period, c.device_rate / 25);
  EXPECT_EQ(m_record.Count("xrun"), 0u);
  double expected = double(frames) * c.device_rate / c.rate;
  EXPECT_NEAR(double(m_record.HeardFrames()), expected, 2.0);
  // 440 Hz at the device's rate: converted, not replayed at the wrong speed.
  std::vector<double> left = m_record.ChannelS16(0);
  size_t margin = c.device_rate / 50;
  ASSERT_GT(left.size(), 4 * margin);
  EXPECT_GT(SineSnrDb(left, 1, 0, 440, c.device_rate, margin, left.size() - margin), 40.0);
}

const RateCase kRates[] = {
    {8000, "card:48000", 48000},  {22050, "card:48000", 48000}, {44100, "card:48000", 48000},
    {48000, "card:48000", 48000}, {96000, "card:48000", 48000}, {44100, "card", 44100},
    {8000, "card", 8000},
};

INSTANTIATE_TEST_SUITE_P(StreamAndDevice, DeviceRateTest, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase> &i) {
                           return std::to_string(i.param.rate) + "_on_" +
                                  std::to_string(i.param.device_rate);
                         });

} // namespace
