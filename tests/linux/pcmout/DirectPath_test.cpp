// At the device's own rate and normal speed the samples go out as they are,
// bit for bit. A speed change moves the audio through the resampler and back:
// no click at either switch, and the direct stretches stay exact.
#include <cmath>
#include <random>

#include "CardFixture.h"

namespace {

// Stereo S16 white noise over the whole range: a filter alters nearly every
// sample of it, so any filtering shows.
std::vector<uint8_t> NoiseS16(size_t frames, unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<uint8_t> bytes(frames * 4);
  for (size_t i = 0; i < frames * 2; i++) {
    auto s = static_cast<uint16_t>(dist(gen));
    bytes[2 * i] = static_cast<uint8_t>(s);
    bytes[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  return bytes;
}

// The largest difference (LSB) between the record and the input, frame by
// frame over both channels; -1 if their lengths differ.
double MaxDifference(const testcard::Record &record, const std::vector<uint8_t> &input)
{
  std::vector<double> in = S16ToDouble(input);
  std::vector<double> left = record.ChannelS16(0), right = record.ChannelS16(1);
  if (left.size() * 2 != in.size())
    return -1;
  double worst = 0;
  for (size_t i = 0; i < left.size(); i++)
    worst = std::max({worst, std::fabs(left[i] - in[2 * i]), std::fabs(right[i] - in[2 * i + 1])});
  return worst;
}

struct ExactCase
{
  const char *name;
  unsigned rate;
  const char *device;
};

class DirectExactTest : public CardPlaybackTest, public ::testing::WithParamInterface<ExactCase>
{
};

TEST_P(DirectExactTest, NoiseAtTheDeviceRateComesOutBitForBit)
{
  const ExactCase c = GetParam();
  std::vector<uint8_t> audio = NoiseS16(c.rate, 7); // one second
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(Start(c.rate, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(audio, 8192, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());
  double worst = MaxDifference(m_record, audio);
  printf("direct %s: %zu frames, max difference %.0f LSB\n", c.name,
         static_cast<size_t>(m_record.frames), worst);
  EXPECT_EQ(worst, 0.0) << "every frame once, unchanged";
  EXPECT_EQ(FirstMismatch(m_record, audio, 0), -1);
}

const ExactCase kExact[] = {
    {"48k", 48000, "card:48000"},
    {"44k1", 44100, "card:44100"},
};

INSTANTIATE_TEST_SUITE_P(Rates, DirectExactTest, ::testing::ValuesIn(kExact),
                         [](const ::testing::TestParamInfo<ExactCase> &i) {
                           return std::string(i.param.name);
                         });

class DirectSwitchTest : public CardPlaybackTest
{
};

// Half a second direct, half a second played at 1.25 (filtered), the rest
// direct again. The scale changes between buffers, once the component has
// all that came before, so each stretch is known.
TEST_F(DirectSwitchTest, SpeedChangeAndBackMakesNoClickAndTheDirectStretchesStayExact)
{
  const unsigned rate = 48000;
  const size_t part = rate / 2, chunk = 4096;
  const double freq = 440, amplitude = 0.5;
  std::vector<int16_t> sine = SineS16(3 * part, 2, freq, rate, amplitude);
  std::vector<uint8_t> audio(reinterpret_cast<uint8_t *>(sine.data()),
                             reinterpret_cast<uint8_t *>(sine.data() + sine.size()));
  auto piece = [&](size_t from, size_t to) {
    return std::vector<uint8_t>(audio.begin() + from * 4, audio.begin() + to * 4);
  };
  ASSERT_EQ(m_client.SetDevice("card:48000"), OMX_ErrorNone);
  ASSERT_TRUE(Start(rate, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(piece(0, part), chunk);
  ASSERT_TRUE(WaitAllBack());
  ASSERT_TRUE(SetScale(0x14000));
  Send(piece(part, 2 * part), chunk);
  ASSERT_TRUE(WaitAllBack());
  ASSERT_TRUE(SetScale(0x10000));
  Send(piece(2 * part, 3 * part), chunk, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());
  ASSERT_EQ(m_record.Count("xrun"), 0u) << "the test relies on playback without a gap";

  // The steepest step of the tone itself, at the faster speed.
  double natural = 2 * M_PI * freq * 1.25 / rate * amplitude * 32767;
  std::vector<double> left = m_record.ChannelS16(0);
  double steepest = 0;
  size_t at = 0;
  for (size_t i = 1; i < left.size(); i++)
    if (std::fabs(left[i] - left[i - 1]) > steepest) {
      steepest = std::fabs(left[i] - left[i - 1]);
      at = i;
    }
  printf("direct/filtered switch: largest sample step %.0f LSB at frame %zu (the tone's own "
         "steepest at 1.25: %.0f)\n",
         steepest, at, natural);
  EXPECT_LE(steepest, 1.05 * natural) << "a click at frame " << at;

  // Before the first switch and after the second the frames are the input's
  // own, each once: the first stretch from the start, the last to the end.
  std::vector<double> in = S16ToDouble(audio);
  size_t head = part - 64, tail = part - 2048; // clear of the filter's edges
  ASSERT_GE(left.size(), head + tail);
  long head_miss = -1, tail_miss = -1;
  for (size_t i = 0; i < head && head_miss < 0; i++)
    if (left[i] != in[2 * i])
      head_miss = static_cast<long>(i);
  for (size_t i = 0; i < tail && tail_miss < 0; i++)
    if (left[left.size() - 1 - i] != in[in.size() - 2 - 2 * i])
      tail_miss = static_cast<long>(i);
  EXPECT_EQ(head_miss, -1) << "the first direct stretch differs at frame " << head_miss;
  EXPECT_EQ(tail_miss, -1) << "the last direct stretch differs " << tail_miss
                           << " frames before the end";
  // The middle half second plays in 0.4 s, give or take what the stretch
  // leaves out: its first 64 frames pass unstretched (while the filter gives
  // out what it was primed with), and each buffer's stretch is whole frames.
  double expected = part + part / 1.25 + part;
  double slack = 64 * (1 - 1 / 1.25) + double(part * 4 / chunk) + 2;
  printf("direct/filtered switch: %zu frames heard, %.0f expected\n", left.size(), expected);
  EXPECT_NEAR(double(left.size()), expected, slack);
}

} // namespace
