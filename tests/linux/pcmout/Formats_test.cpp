// Every PCM mode the component accepts plays the samples it was sent: a sine
// in each mode comes out of the device (in the same mode) whole and clean.
#include <cmath>
#include <ostream>

#include "PlaybackFixture.h"

namespace {

// Plays half-scale sines through the component once for each Mode and measures the signal-to-noise
// ratio of what the device received. PutSample encodes values into the mode's input layout,
// SendOne passes on each buffer, and DeviceSamples decodes the output back to values of full scale
// 1.0. The two share the G.711 expansions but differ for 24-bit samples, which go in as three
// bytes and come out in four. The output is read only after the end of stream and the stop.
struct Mode
{
  const char *name;
  OMX_U32 bits;
  OMX_NUMERICALDATATYPE num;
  OMX_ENDIANTYPE endian;
  bool interleaved;
  OMX_AUDIO_PCMMODETYPE mode;
  double min_snr_db; // what the sample width allows
};

// GoogleTest finds this overload by argument type and prints the name instead of the struct's raw
// bytes.
void PrintTo(const Mode &m, std::ostream *os)
{
  *os << m.name;
}

// Reference G.711 expansions, written independently of the component's.
double AlawValue(uint8_t a)
{
  // A-law sends alternate bits inverted, so they are restored first. There is no zero code: 0xD5
  // becomes 0x80, which expands to +8, and 0x55 to -8.
  a ^= 0x55;
  int exponent = (a >> 4) & 7, mantissa = a & 15;
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return (a & 0x80) ? magnitude : -magnitude;
}

double UlawValue(uint8_t u)
{
  u = static_cast<uint8_t>(~u);
  int exponent = (u >> 4) & 7, mantissa = u & 15;
  // The bias 0x84 is added before the shift and taken off after, so 0xFF gives exactly 0 and 0x80
  // gives (252 << 7) - 132 = 32124.
  int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return (u & 0x80) ? -magnitude : magnitude;
}

// Tries all 256 codes for the nearest expansion, so no separate encoder has to be right. On a tie
// the lower code stays, as the comparison is strict.
uint8_t Compand(double v, double (*expand)(uint8_t))
{
  uint8_t best = 0;
  for (int c = 0; c < 256; c++)
    if (std::fabs(expand(uint8_t(c)) - v) < std::fabs(expand(best) - v))
      best = uint8_t(c);
  return best;
}

// One sample of value v (full scale 1.0) in this mode's input layout.
void PutSample(const Mode &m, double v, uint8_t *p)
{
  if (m.mode == OMX_AUDIO_PCMModeALaw || m.mode == OMX_AUDIO_PCMModeMULaw) {
    auto expand = m.mode == OMX_AUDIO_PCMModeALaw ? AlawValue : UlawValue;
    p[0] = Compand(v * 32767.0, expand);
    return;
  }
  unsigned n = m.bits / 8;
  double full = std::ldexp(1.0, int(m.bits) - 1) - 1;
  int64_t s = std::llround(v * full);
  uint64_t u = static_cast<uint64_t>(s);
  // Offset binary moves the midpoint up: 0.5 at 16 bits rounds to 16384, becomes 49152 (0xC000),
  // and is stored as 00 C0 little-endian or C0 00 big-endian.
  if (m.num == OMX_NumericalDataUnsigned)
    u += uint64_t(1) << (m.bits - 1);
  for (unsigned i = 0; i < n; i++)
    p[m.endian == OMX_EndianBig ? n - 1 - i : i] = static_cast<uint8_t>(u >> (8 * i));
}

// The device's samples (ALSA's format for this mode: 24-bit samples in four
// bytes) as values of full scale 1.0.
std::vector<double> DeviceSamples(const Mode &m, const std::vector<uint8_t> &out)
{
  std::vector<double> v;
  if (m.mode != OMX_AUDIO_PCMModeLinear) {
    auto expand = m.mode == OMX_AUDIO_PCMModeALaw ? AlawValue : UlawValue;
    for (uint8_t b : out)
      v.push_back(expand(b) / 32767.0);
    return v;
  }
  unsigned n = m.bits == 24 ? 4 : m.bits / 8;
  double full = std::ldexp(1.0, int(m.bits) - 1);
  for (size_t pos = 0; pos + n <= out.size(); pos += n) {
    uint64_t u = 0;
    for (unsigned i = 0; i < n; i++)
      u |= uint64_t(out[pos + (m.endian == OMX_EndianBig ? n - 1 - i : i)]) << (8 * i);
    u &= (uint64_t(1) << m.bits) - 1; // a 24-bit sample's container bits are not its value
    // Signed values move to the top of 64 bits and back so that the sign bit is extended: 24-bit
    // 0xFFFFFF becomes -1. Unsigned ones lose their midpoint, so 0x800000 becomes 0.
    int64_t s = m.num == OMX_NumericalDataUnsigned
                    ? int64_t(u) - (int64_t(1) << (m.bits - 1))
                    : int64_t(u << (64 - m.bits)) >> (64 - m.bits);
    v.push_back(double(s) / full);
  }
  return v;
}

class FormatsTest : public PlaybackTest, public ::testing::WithParamInterface<Mode>
{
};

} // namespace

TEST_P(FormatsTest, SineInThisModeComesOutClean)
{
  const Mode &m = GetParam();
  const unsigned ch = 2;
  const double freq[ch] = {1000, 1500}; // channels told apart
  const size_t frames_per_buffer = 1024, buffers = 24;
  const unsigned in_bytes = m.bits / 8;
  ASSERT_TRUE(Start(48000, ch, m.bits, m.num, m.endian, m.interleaved, m.mode));
  ASSERT_TRUE(SetScale(0x10000));

  std::vector<uint8_t> buf(frames_per_buffer * ch * in_bytes);
  for (size_t b = 0; b < buffers; b++) {
    for (size_t f = 0; f < frames_per_buffer; f++)
      for (unsigned c = 0; c < ch; c++) {
        // Time runs on across buffers; restarting it in each would break the sine's phase and
        // spoil the ratio.
        double t = double(b * frames_per_buffer + f) / 48000.0;
        double v = 0.5 * std::sin(2 * M_PI * freq[c] * t);
        // Non-interleaved buffers hold one plane per channel.
        size_t index = m.interleaved ? f * ch + c : c * frames_per_buffer + f;
        PutSample(m, v, &buf[index * in_bytes]);
      }
    ASSERT_EQ(SendOne(buf.data(), buf.size(), b + 1 == buffers ? OMX_BUFFERFLAG_EOS : 0),
              OMX_ErrorNone);
  }
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());

  std::vector<double> out = DeviceSamples(m, Output());
  size_t out_frames = out.size() / ch;
  EXPECT_LE(out_frames, buffers * frames_per_buffer);
  // Up to 64 of the 24576 frames may be missing, but none may be added.
  EXPECT_GE(out_frames, buffers * frames_per_buffer - 64);
  for (unsigned c = 0; c < ch; c++) {
    // Leaves out 256 frames at each end, so that edge effects don't count as noise.
    double snr = SineSnrDb(out, ch, c, freq[c], 48000, 256, out_frames - 256);
    std::printf("%s channel %u: %zu frames, SNR %.1f dB\n", m.name, c, out_frames, snr);
    EXPECT_GE(snr, m.min_snr_db) << m.name << " channel " << c;
  }
}

// The floors sit below the ideal for a half-scale sine, about 6 dB per bit less 4: near 44 dB at 8
// bits and 92 at 16. Wider modes keep the 16-bit floor. Names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AllModes, FormatsTest,
    ::testing::Values(
        Mode{"S8", 8, OMX_NumericalDataSigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeLinear, 35},
        Mode{"U8", 8, OMX_NumericalDataUnsigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeLinear, 35},
        Mode{"S16BE", 16, OMX_NumericalDataSigned, OMX_EndianBig, true, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"U16LE", 16, OMX_NumericalDataUnsigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"S16LE_planar", 16, OMX_NumericalDataSigned, OMX_EndianLittle, false, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"S24LE", 24, OMX_NumericalDataSigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"U24BE", 24, OMX_NumericalDataUnsigned, OMX_EndianBig, true, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"S24BE_planar", 24, OMX_NumericalDataSigned, OMX_EndianBig, false, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"S32LE", 32, OMX_NumericalDataSigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"S32BE", 32, OMX_NumericalDataSigned, OMX_EndianBig, true, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"U32LE_planar", 32, OMX_NumericalDataUnsigned, OMX_EndianLittle, false, OMX_AUDIO_PCMModeLinear, 80},
        Mode{"ALaw", 8, OMX_NumericalDataUnsigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeALaw, 30},
        Mode{"MuLaw", 8, OMX_NumericalDataUnsigned, OMX_EndianLittle, true, OMX_AUDIO_PCMModeMULaw, 30}),
    [](const ::testing::TestParamInfo<Mode> &p) { return std::string(p.param.name); });
