// A device that refuses the stream's sample format, channel count or access
// still plays it: the component takes the least lossy format the device
// offers, the nearest count and the access it has, and what comes out is
// what went in.
#include <cmath>

#include "CardFixture.h"
#include "HostLog.h"

namespace {

struct FormatCase
{
  const char *name;
  OMX_U32 bits;
  OMX_NUMERICALDATATYPE num;
  OMX_AUDIO_PCMMODETYPE mode;
  bool interleaved;
  const char *device;
  const char *dev_format; ///< what the device must be opened with
  double max_error;       ///< per sample, full scale 1.0: the resampler's and the narrower side's
};

void PrintTo(const FormatCase &c, std::ostream *os)
{
  *os << c.name;
}

class DeviceFormatTest : public CardPlaybackTest, public ::testing::WithParamInterface<FormatCase>
{
};

double AlawValue(uint8_t a)
{
  a ^= 0x55;
  int exponent = (a >> 4) & 7, mantissa = a & 15;
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return ((a & 0x80) ? magnitude : -magnitude) / 32768.0;
}

// One stream sample of value v (full scale 1.0) in this mode, little-endian.
void PutSample(const FormatCase &c, double v, uint8_t *p)
{
  if (c.mode == OMX_AUDIO_PCMModeALaw) {
    uint8_t best = 0; // the code nearest v
    for (int code = 0; code < 256; code++)
      if (std::fabs(AlawValue(uint8_t(code)) - v) < std::fabs(AlawValue(best) - v))
        best = uint8_t(code);
    p[0] = best;
    return;
  }
  unsigned n = c.bits / 8;
  int64_t s = std::llround(v * std::ldexp(1.0, int(c.bits) - 1));
  s = std::min<int64_t>(s, (int64_t(1) << (c.bits - 1)) - 1);
  uint64_t u = static_cast<uint64_t>(s);
  if (c.num == OMX_NumericalDataUnsigned)
    u += uint64_t(1) << (c.bits - 1);
  for (unsigned i = 0; i < n; i++)
    p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// The value the stream's sample stands for.
double GetSample(const FormatCase &c, const uint8_t *p)
{
  if (c.mode == OMX_AUDIO_PCMModeALaw)
    return AlawValue(p[0]);
  unsigned n = c.bits / 8;
  uint64_t u = 0;
  for (unsigned i = 0; i < n; i++)
    u |= uint64_t(p[i]) << (8 * i);
  int64_t s = c.num == OMX_NumericalDataUnsigned
                  ? int64_t(u) - (int64_t(1) << (c.bits - 1))
                  : int64_t(u << (64 - c.bits)) >> (64 - c.bits);
  return std::ldexp(double(s), 1 - int(c.bits));
}

TEST_P(DeviceFormatTest, PlaysInWhatTheDeviceTakesAndEverySampleComesOutAsSent)
{
  const FormatCase &c = GetParam();
  const unsigned ch = 2;
  const double freq[ch] = {1000, 1370}; // a swap or a slip shows
  const size_t frames_per_buffer = 1024, buffers = 24;
  const unsigned in_bytes = c.bits / 8;
  std::vector<uint8_t> stream;
  std::vector<double> sent[ch];
  for (size_t b = 0; b < buffers; b++) {
    std::vector<uint8_t> buf(frames_per_buffer * ch * in_bytes);
    for (size_t f = 0; f < frames_per_buffer; f++)
      for (unsigned k = 0; k < ch; k++) {
        double t = double(b * frames_per_buffer + f) / 48000.0;
        size_t index = c.interleaved ? f * ch + k : k * frames_per_buffer + f;
        PutSample(c, 0.5 * std::sin(2 * M_PI * freq[k] * t), &buf[index * in_bytes]);
        sent[k].push_back(GetSample(c, &buf[index * in_bytes]));
      }
    stream.insert(stream.end(), buf.begin(), buf.end());
  }

  hostlog::Capture log;
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, ch, c.bits, c.num, OMX_EndianLittle, c.interleaved, c.mode));
  ASSERT_TRUE(SetScale(0x10000));
  Send(stream, frames_per_buffer * ch * in_bytes, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.format, c.dev_format);
  EXPECT_EQ(m_record.channels, ch);
  EXPECT_EQ(m_record.access, "RW_INTERLEAVED");
  EXPECT_EQ(log.count("device takes", 2), 1u) << "the choice is told once";
  ASSERT_EQ(m_record.frames, buffers * frames_per_buffer) << "every frame, once";
  for (unsigned k = 0; k < ch; k++) {
    std::vector<double> out = m_record.Channel(k);
    ASSERT_EQ(out.size(), m_record.frames);
    double worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < out.size(); i++)
      if (std::fabs(out[i] - sent[k][i]) > worst) {
        worst = std::fabs(out[i] - sent[k][i]);
        worst_at = i;
      }
    std::printf("%s channel %u: worst error %.2e at frame %zu\n", c.name, k, worst, worst_at);
    EXPECT_LE(worst, c.max_error) << "channel " << k << " frame " << worst_at;
  }
}

// At the device's own rate nothing is filtered: a wider device gets every
// sample exactly, a narrower one rounded to its own step.
const FormatCase kFormats[] = {
    {"S16_on_S32_only", 16, OMX_NumericalDataSigned, OMX_AUDIO_PCMModeLinear, true, "cards32",
     "S32_LE", 0},
    {"S16_planar_on_S32_interleaved_only", 16, OMX_NumericalDataSigned, OMX_AUDIO_PCMModeLinear,
     false, "cards32", "S32_LE", 0},
    {"S16_planar_on_S16_interleaved_only", 16, OMX_NumericalDataSigned, OMX_AUDIO_PCMModeLinear,
     false, "cards16", "S16_LE", 0},
    {"U8_on_S32_only", 8, OMX_NumericalDataUnsigned, OMX_AUDIO_PCMModeLinear, true, "cards32",
     "S32_LE", 0},
    {"ALaw_on_S32_only", 8, OMX_NumericalDataUnsigned, OMX_AUDIO_PCMModeALaw, true, "cards32",
     "S32_LE", 0},
    {"S24_on_float_only", 24, OMX_NumericalDataSigned, OMX_AUDIO_PCMModeLinear, true,
     "cardfloat", "FLOAT_LE", 0},
    {"S32_on_S16_only", 32, OMX_NumericalDataSigned, OMX_AUDIO_PCMModeLinear, true, "cards16",
     "S16_LE", 1.0 / 32768},
};

INSTANTIATE_TEST_SUITE_P(StreamAndDevice, DeviceFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace
