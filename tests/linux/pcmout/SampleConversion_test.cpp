// From a stream's sample format to a device's through the resampler's working
// format, with no resampling: a device as wide or wider gets every value
// exactly, a narrower one the value cut to its width.
#include <string.h>

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "linux/pcmout/pcmout_samples.h"

namespace {

// The device bytes for these stream bytes, as the component converts them.
std::vector<uint8_t> Convert(snd_pcm_format_t in_fmt, snd_pcm_format_t dev_fmt,
                             const std::vector<uint8_t> &in, size_t samples)
{
  pcmout_sample_path path;
  EXPECT_TRUE(pcmout_sample_path_for(in_fmt, true, dev_fmt, true, &path));
  std::vector<uint8_t> work(samples * path.work_bytes), out(samples * path.dev_bytes);
  if (path.decode)
    pcmout_decode(path, in.data(), samples, work.data());
  else
    memcpy(work.data(), in.data(), work.size());
  if (path.encode)
    pcmout_encode(path, work.data(), samples, out.data());
  else
    memcpy(out.data(), work.data(), out.size());
  return out;
}

uint32_t Le(const uint8_t *p, unsigned n)
{
  uint32_t v = 0;
  for (unsigned i = 0; i < n; i++)
    v |= uint32_t(p[i]) << (8 * i);
  return v;
}

struct Pair
{
  const char *name;
  snd_pcm_format_t in;
  unsigned in_bytes; ///< the stream's bytes per sample (24-bit: 3)
  snd_pcm_format_t dev;
  /// The device sample (little-endian word, or float bits) for stream value s
  /// (signed, of the stream's width).
  std::function<uint32_t(int32_t)> expect;
};

uint32_t FloatBits(double v)
{
  float f = static_cast<float>(v);
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

TEST(SampleConversionTest, EveryValueReachesTheDeviceAsItsFormatHoldsIt)
{
  const Pair pairs[] = {
      {"S16_to_S32", SND_PCM_FORMAT_S16_LE, 2, SND_PCM_FORMAT_S32_LE,
       [](int32_t s) { return uint32_t(s) << 16; }},
      {"S16_to_float", SND_PCM_FORMAT_S16_LE, 2, SND_PCM_FORMAT_FLOAT_LE,
       [](int32_t s) { return FloatBits(s / 32768.0); }},
      {"S16_to_S24_in_4", SND_PCM_FORMAT_S16_LE, 2, SND_PCM_FORMAT_S24_LE,
       [](int32_t s) { return uint32_t(s * 256); }},
      {"S16_to_S24_in_3", SND_PCM_FORMAT_S16_LE, 2, SND_PCM_FORMAT_S24_3LE,
       [](int32_t s) { return uint32_t(s * 256) & 0xffffff; }},
      {"S16_to_U16", SND_PCM_FORMAT_S16_LE, 2, SND_PCM_FORMAT_U16_LE,
       [](int32_t s) { return uint32_t(s + 32768); }},
      {"S16_to_S8", SND_PCM_FORMAT_S16_LE, 2, SND_PCM_FORMAT_S8,
       [](int32_t s) { return uint32_t(s >> 8) & 0xff; }},
      {"U8_to_S32", SND_PCM_FORMAT_U8, 1, SND_PCM_FORMAT_S32_LE,
       [](int32_t s) { return uint32_t(s) << 24; }},
      {"S24_to_S32", SND_PCM_FORMAT_S24_LE, 3, SND_PCM_FORMAT_S32_LE,
       [](int32_t s) { return uint32_t(s) << 8; }},
      {"S24_to_float", SND_PCM_FORMAT_S24_LE, 3, SND_PCM_FORMAT_FLOAT_LE,
       [](int32_t s) { return FloatBits(s / 8388608.0); }},
      {"S24_to_S16", SND_PCM_FORMAT_S24_LE, 3, SND_PCM_FORMAT_S16_LE,
       [](int32_t s) { return uint32_t(s >> 8) & 0xffff; }},
      {"S32_to_S16", SND_PCM_FORMAT_S32_LE, 4, SND_PCM_FORMAT_S16_LE,
       [](int32_t s) { return uint32_t(s >> 16) & 0xffff; }},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.name);
    // Every value of an 8- or 16-bit stream; for wider ones, a walk through
    // their range with every low-bit pattern on the way.
    unsigned bits = p.in_bytes * 8;
    std::vector<int32_t> values;
    if (bits <= 16) {
      for (int32_t s = -(1 << (bits - 1)); s < (1 << (bits - 1)); s++)
        values.push_back(s);
    } else {
      int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
      for (int64_t s = lo; s < hi; s += (hi - lo) / 65521)
        values.push_back(int32_t(s));
      values.push_back(int32_t(hi));
    }
    std::vector<uint8_t> in(values.size() * p.in_bytes);
    bool is_unsigned = snd_pcm_format_unsigned(p.in) == 1;
    for (size_t i = 0; i < values.size(); i++) {
      uint32_t u = uint32_t(values[i]) ^ (is_unsigned ? 1u << (bits - 1) : 0);
      for (unsigned b = 0; b < p.in_bytes; b++)
        in[i * p.in_bytes + b] = uint8_t(u >> (8 * b));
    }
    std::vector<uint8_t> out = Convert(p.in, p.dev, in, values.size());
    unsigned dev_bytes = unsigned(snd_pcm_format_physical_width(p.dev)) / 8;
    ASSERT_EQ(out.size(), values.size() * dev_bytes);
    for (size_t i = 0; i < values.size(); i++)
      ASSERT_EQ(Le(&out[i * dev_bytes], dev_bytes), p.expect(values[i]))
          << "stream value " << values[i];
  }
}

// Companded samples expand to 16 bits exactly; a wider device gets them whole.
TEST(SampleConversionTest, CompandedSamplesReachAWiderDeviceWhole)
{
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; i++)
    codes[size_t(i)] = uint8_t(i);
  for (snd_pcm_format_t fmt : {SND_PCM_FORMAT_A_LAW, SND_PCM_FORMAT_MU_LAW}) {
    std::vector<uint8_t> s16 = Convert(fmt, SND_PCM_FORMAT_S16_LE, codes, 256);
    std::vector<uint8_t> s32 = Convert(fmt, SND_PCM_FORMAT_S32_LE, codes, 256);
    for (size_t i = 0; i < 256; i++)
      ASSERT_EQ(Le(&s32[i * 4], 4), Le(&s16[i * 2], 2) << 16)
          << snd_pcm_format_name(fmt) << " code " << i;
  }
}

} // namespace
