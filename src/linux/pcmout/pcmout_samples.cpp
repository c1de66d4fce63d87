// Conversions from the stream's sample format to the resampler's, and from the
// resampler's to the device's.
// Byte order is handled byte by byte, so they do not depend on the host's;
// each layout has its own loop, with the byte count and order as constants.
#include "linux/pcmout/pcmout_samples.h"

#include <string.h>

#include <type_traits>

namespace {

constexpr int16_t alaw_to_s16(uint8_t a)
{
  a ^= 0x55;
  int t = (a & 0x0f) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t s16_to_alaw(int16_t s)
{
  int pcm = s >> 3; // 13-bit magnitude domain
  uint8_t mask;
  if (pcm >= 0) {
    mask = 0xd5;
  } else {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  static const int seg_end[8] = {0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff};
  int seg = 0;
  while (seg < 8 && pcm > seg_end[seg])
    seg++;
  if (seg >= 8)
    return static_cast<uint8_t>(0x7f ^ mask);
  int aval = seg << 4;
  aval |= seg < 2 ? (pcm >> 1) & 0x0f : (pcm >> seg) & 0x0f;
  return static_cast<uint8_t>(aval ^ mask);
}

constexpr int16_t ulaw_to_s16(uint8_t u)
{
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0f) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

uint8_t s16_to_ulaw(int16_t s)
{
  const int bias = 0x84, clip = 32635;
  int pcm = s;
  uint8_t mask = 0xff;
  if (pcm < 0) {
    pcm = -pcm;
    mask = 0x7f;
  }
  if (pcm > clip)
    pcm = clip;
  pcm += bias;
  int seg = 0;
  for (int v = pcm >> 7; v > 1 && seg < 7; v >>= 1)
    seg++;
  int uval = (seg << 4) | ((pcm >> (seg + 3)) & 0x0f);
  return static_cast<uint8_t>(uval ^ mask);
}

// Reads an N-byte sample as an unsigned word, most significant byte first
// for big-endian formats. N is a constant, so the loop unrolls.
template <unsigned N, bool Big> inline uint32_t read_word(const uint8_t *p)
{
  uint32_t v = 0;
  for (unsigned i = 0; i < N; i++)
    v |= uint32_t(p[Big ? N - 1 - i : i]) << (8 * i);
  return v;
}

template <unsigned N, bool Big> inline void write_word(uint8_t *p, uint32_t v)
{
  for (unsigned i = 0; i < N; i++)
    p[Big ? N - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// The expansions of the 256 companded codes, made at compile time.
struct companded_table
{
  int16_t value[256];
  constexpr explicit companded_table(bool alaw) : value()
  {
    for (int i = 0; i < 256; i++)
      value[i] = alaw ? alaw_to_s16(static_cast<uint8_t>(i)) : ulaw_to_s16(static_cast<uint8_t>(i));
  }
};
constexpr companded_table alaw_table(true), ulaw_table(false);

// One loop per input layout: N bytes a sample, byte order, signedness, into
// the working type, left-justified.
template <unsigned N, bool Big, bool Unsigned, typename Work>
void decode_linear(const uint8_t *in, size_t samples, void *out)
{
  static_assert(N <= sizeof(Work), "the working type holds the sample");
  constexpr unsigned shift = 8 * (sizeof(Work) - N);
  constexpr uint32_t sign = 1u << (8 * N - 1);
  Work *o = static_cast<Work *>(out);
  for (size_t i = 0; i < samples; i++, in += N) {
    uint32_t v = read_word<N, Big>(in);
    if (Unsigned)
      v ^= sign;
    v <<= shift;
    o[i] = static_cast<Work>(static_cast<typename std::make_unsigned<Work>::type>(v));
  }
}

// The inverse: the W most significant bytes of the working sample into D
// device bytes (D is 4 for 24-bit samples a device takes in the low three
// bytes of four). A narrower device drops the low bytes.
template <unsigned W, unsigned D, bool Big, bool Unsigned, typename Work>
void encode_linear(const void *in, size_t samples, uint8_t *out)
{
  static_assert(W <= sizeof(Work), "the working type holds the sample");
  constexpr unsigned width = 8 * W;
  constexpr unsigned shift = 8 * sizeof(Work) - width;
  constexpr uint32_t mask = width == 32 ? 0xffffffffu : (1u << (width % 32)) - 1;
  constexpr uint32_t sign = 1u << (width - 1);
  const Work *s = static_cast<const Work *>(in);
  for (size_t i = 0; i < samples; i++, out += D) {
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(s[i]) >> shift) & mask;
    if (Unsigned)
      v ^= sign;
    else if (width == 24 && D == 4 && (v & sign))
      v |= 0xff000000u; // signed 24 in a 32-bit container is sign-extended
    write_word<D, Big>(out, v);
  }
}

// Native float of full scale 1.0 from the 32-bit working type.
void encode_float(const void *in, size_t samples, uint8_t *out)
{
  const int32_t *s = static_cast<const int32_t *>(in);
  for (size_t i = 0; i < samples; i++, out += sizeof(float)) {
    float f = static_cast<float>(s[i]) * (1.0f / 2147483648.0f);
    memcpy(out, &f, sizeof f);
  }
}

using decode_fn = void (*)(const uint8_t *, size_t, void *);
using encode_fn = void (*)(const void *, size_t, uint8_t *);

template <unsigned N, typename Work> decode_fn pick_decode(bool big, bool is_unsigned)
{
  if (big)
    return is_unsigned ? decode_linear<N, true, true, Work> : decode_linear<N, true, false, Work>;
  return is_unsigned ? decode_linear<N, false, true, Work> : decode_linear<N, false, false, Work>;
}

template <unsigned W, unsigned D, typename Work> encode_fn pick_encode(bool big, bool is_unsigned)
{
  if (big)
    return is_unsigned ? encode_linear<W, D, true, true, Work>
                       : encode_linear<W, D, true, false, Work>;
  return is_unsigned ? encode_linear<W, D, false, true, Work>
                     : encode_linear<W, D, false, false, Work>;
}

bool pcmout_is_companded(snd_pcm_format_t fmt)
{
  return fmt == SND_PCM_FORMAT_A_LAW || fmt == SND_PCM_FORMAT_MU_LAW;
}

// A linear integer format of 8 to 32 bits in 1 to 4 bytes.
bool pcmout_is_linear(snd_pcm_format_t fmt)
{
  int width = snd_pcm_format_width(fmt);
  int phys = snd_pcm_format_physical_width(fmt);
  return snd_pcm_format_linear(fmt) == 1 && snd_pcm_format_float(fmt) == 0 &&
         (width == 8 || width == 16 || width == 24 || width == 32) && phys >= width && phys <= 32;
}

} // namespace

bool pcmout_device_format_ok(snd_pcm_format_t fmt)
{
  return pcmout_is_linear(fmt) || pcmout_is_companded(fmt) || fmt == SND_PCM_FORMAT_FLOAT;
}

bool pcmout_sample_path_for(snd_pcm_format_t fmt, bool interleaved, snd_pcm_format_t dev_fmt,
                            bool dev_interleaved, pcmout_sample_path *path)
{
  if (!(pcmout_is_linear(fmt) || pcmout_is_companded(fmt)) || !pcmout_device_format_ok(dev_fmt))
    return false;
  // A stream's 24-bit samples come in three bytes, whatever ALSA's format
  // name says about a device's.
  int width = snd_pcm_format_width(fmt);
  int dev_width = snd_pcm_format_width(dev_fmt);
  path->fmt = fmt;
  path->dev_fmt = dev_fmt;
  path->in_bytes = static_cast<unsigned>(width / 8);
  path->dev_bytes = static_cast<unsigned>(snd_pcm_format_physical_width(dev_fmt) / 8);
  bool wide = width > 16 || dev_width > 16;
  path->work_bytes = wide ? 4 : 2;
  AVSampleFormat packed = wide ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  AVSampleFormat planar = wide ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
  path->work_fmt = interleaved ? packed : planar;
  path->out_fmt = dev_interleaved ? packed : planar;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  snd_pcm_format_t native = wide ? SND_PCM_FORMAT_S32_LE : SND_PCM_FORMAT_S16_LE;
#else
  snd_pcm_format_t native = wide ? SND_PCM_FORMAT_S32_BE : SND_PCM_FORMAT_S16_BE;
#endif
  path->decode = fmt != native;
  path->encode = dev_fmt != native;
  return true;
}

void pcmout_decode(const pcmout_sample_path &path, const uint8_t *in, size_t samples, void *out)
{
  snd_pcm_format_t fmt = path.fmt;
  if (pcmout_is_companded(fmt)) {
    const int16_t *table = fmt == SND_PCM_FORMAT_A_LAW ? alaw_table.value : ulaw_table.value;
    if (path.work_bytes == 2) {
      int16_t *o = static_cast<int16_t *>(out);
      for (size_t i = 0; i < samples; i++)
        o[i] = table[in[i]];
    } else {
      int32_t *o = static_cast<int32_t *>(out);
      for (size_t i = 0; i < samples; i++)
        o[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(table[in[i]]))
                                    << 16);
    }
    return;
  }
  bool big = snd_pcm_format_big_endian(fmt) == 1;
  bool is_unsigned = snd_pcm_format_unsigned(fmt) == 1;
  decode_fn f;
  if (path.work_bytes == 2)
    f = path.in_bytes == 1 ? pick_decode<1, int16_t>(big, is_unsigned)
                           : pick_decode<2, int16_t>(big, is_unsigned);
  else
    f = path.in_bytes == 1   ? pick_decode<1, int32_t>(big, is_unsigned)
        : path.in_bytes == 2 ? pick_decode<2, int32_t>(big, is_unsigned)
        : path.in_bytes == 3 ? pick_decode<3, int32_t>(big, is_unsigned)
                             : pick_decode<4, int32_t>(big, is_unsigned);
  f(in, samples, out);
}

void pcmout_encode(const pcmout_sample_path &path, const void *in, size_t samples, uint8_t *out)
{
  snd_pcm_format_t fmt = path.dev_fmt;
  if (fmt == SND_PCM_FORMAT_FLOAT) {
    encode_float(in, samples, out); // a float device always has 32-bit work
    return;
  }
  if (pcmout_is_companded(fmt)) {
    bool alaw = fmt == SND_PCM_FORMAT_A_LAW;
    for (size_t i = 0; i < samples; i++) {
      int16_t s = path.work_bytes == 2 ? static_cast<const int16_t *>(in)[i]
                                       : static_cast<int16_t>(static_cast<const int32_t *>(in)[i] >> 16);
      out[i] = alaw ? s16_to_alaw(s) : s16_to_ulaw(s);
    }
    return;
  }
  bool big = snd_pcm_format_big_endian(fmt) == 1;
  bool is_unsigned = snd_pcm_format_unsigned(fmt) == 1;
  unsigned w = static_cast<unsigned>(snd_pcm_format_width(fmt) / 8);
  unsigned d = path.dev_bytes;
  encode_fn f;
  if (path.work_bytes == 2)
    f = w == 1 ? pick_encode<1, 1, int16_t>(big, is_unsigned)
               : pick_encode<2, 2, int16_t>(big, is_unsigned);
  else
    f = w == 1             ? pick_encode<1, 1, int32_t>(big, is_unsigned)
        : w == 2           ? pick_encode<2, 2, int32_t>(big, is_unsigned)
        : w == 3 && d == 3 ? pick_encode<3, 3, int32_t>(big, is_unsigned)
        : w == 3           ? pick_encode<3, 4, int32_t>(big, is_unsigned)
                           : pick_encode<4, 4, int32_t>(big, is_unsigned);
  f(in, samples, out);
}
