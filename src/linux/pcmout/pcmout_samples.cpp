// Conversions between the stream's sample formats and the resampler's.
// Byte order is handled byte by byte, so they do not depend on the host's.
#include "linux/pcmout/pcmout_samples.h"

namespace {

int16_t alaw_to_s16(uint8_t a)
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

int16_t ulaw_to_s16(uint8_t u)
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

// Reads an n-byte sample as an unsigned word, most significant byte first
// for big-endian formats.
uint32_t read_word(const uint8_t *p, unsigned n, bool big)
{
  uint32_t v = 0;
  for (unsigned i = 0; i < n; i++)
    v |= uint32_t(p[big ? n - 1 - i : i]) << (8 * i);
  return v;
}

void write_word(uint8_t *p, unsigned n, bool big, uint32_t v)
{
  for (unsigned i = 0; i < n; i++)
    p[big ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

bool pcmout_sample_path_for(snd_pcm_format_t fmt, bool interleaved, pcmout_sample_path *path)
{
  int width = snd_pcm_format_width(fmt);
  int phys = snd_pcm_format_physical_width(fmt);
  if (width != 8 && width != 16 && width != 24 && width != 32)
    return false;
  path->fmt = fmt;
  path->in_bytes = static_cast<unsigned>(width / 8);
  path->dev_bytes = static_cast<unsigned>(phys / 8);
  bool wide = width > 16;
  path->work_bytes = wide ? 4 : 2;
  if (interleaved)
    path->work_fmt = wide ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  else
    path->work_fmt = wide ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  bool native = fmt == SND_PCM_FORMAT_S16_LE || fmt == SND_PCM_FORMAT_S32_LE;
#else
  bool native = fmt == SND_PCM_FORMAT_S16_BE || fmt == SND_PCM_FORMAT_S32_BE;
#endif
  path->decode = !native;
  path->encode = !native;
  return true;
}

void pcmout_decode(const pcmout_sample_path &path, const uint8_t *in, size_t samples, void *out)
{
  snd_pcm_format_t fmt = path.fmt;
  if (fmt == SND_PCM_FORMAT_A_LAW || fmt == SND_PCM_FORMAT_MU_LAW) {
    int16_t *o = static_cast<int16_t *>(out);
    for (size_t i = 0; i < samples; i++)
      o[i] = fmt == SND_PCM_FORMAT_A_LAW ? alaw_to_s16(in[i]) : ulaw_to_s16(in[i]);
    return;
  }
  unsigned n = path.in_bytes;
  bool big = snd_pcm_format_big_endian(fmt) == 1;
  bool is_unsigned = snd_pcm_format_unsigned(fmt) == 1;
  uint32_t sign = 1u << (8 * n - 1);
  // Left-justify into the working width: 8 -> 16 bits, 24 -> 32 bits.
  unsigned shift = 8 * (path.work_bytes - n);
  for (size_t i = 0; i < samples; i++, in += n) {
    uint32_t v = read_word(in, n, big);
    if (is_unsigned)
      v ^= sign;
    v <<= shift;
    if (path.work_bytes == 2)
      static_cast<int16_t *>(out)[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
    else
      static_cast<int32_t *>(out)[i] = static_cast<int32_t>(v);
  }
}

void pcmout_encode(const pcmout_sample_path &path, const void *in, size_t samples, uint8_t *out)
{
  snd_pcm_format_t fmt = path.fmt;
  if (fmt == SND_PCM_FORMAT_A_LAW || fmt == SND_PCM_FORMAT_MU_LAW) {
    const int16_t *s = static_cast<const int16_t *>(in);
    for (size_t i = 0; i < samples; i++)
      out[i] = fmt == SND_PCM_FORMAT_A_LAW ? s16_to_alaw(s[i]) : s16_to_ulaw(s[i]);
    return;
  }
  unsigned width = path.in_bytes * 8;
  unsigned n = path.dev_bytes; // 24-bit samples sit in the low bytes of 4
  bool big = snd_pcm_format_big_endian(fmt) == 1;
  bool is_unsigned = snd_pcm_format_unsigned(fmt) == 1;
  unsigned shift = 8 * path.work_bytes - width;
  uint32_t mask = width == 32 ? 0xffffffffu : (1u << width) - 1;
  uint32_t sign = 1u << (width - 1);
  for (size_t i = 0; i < samples; i++, out += n) {
    int32_t w = path.work_bytes == 2 ? static_cast<const int16_t *>(in)[i]
                                     : static_cast<const int32_t *>(in)[i];
    uint32_t v = static_cast<uint32_t>(w >> shift) & mask;
    if (is_unsigned)
      v ^= sign;
    else if (width == 24 && (v & sign))
      v |= 0xff000000u; // signed 24 in a 32-bit container is sign-extended
    write_word(out, n, big, v);
  }
}
