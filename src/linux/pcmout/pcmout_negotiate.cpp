// Choosing what a device takes when it refuses the stream's own access,
// sample format or channel count.
#include "linux/pcmout/pcmout_negotiate.h"

#include <algorithm>
#include <vector>

#include "linux/pcmout/pcmout_samples.h"

namespace {

/// Bits of precision a format keeps: a companded sample has about 13, and
/// decodes into 16 bits without loss.
int pcmout_precision(snd_pcm_format_t fmt)
{
  if (fmt == SND_PCM_FORMAT_A_LAW || fmt == SND_PCM_FORMAT_MU_LAW)
    return 13;
  if (snd_pcm_format_float(fmt) == 1)
    return 24;
  return snd_pcm_format_width(fmt);
}

/// Lower is better among formats of one precision: native order first,
/// signed first, the full container first (as drivers prefer S24_LE).
int pcmout_variant_rank(snd_pcm_format_t fmt)
{
  int rank = 0;
  if (snd_pcm_format_cpu_endian(fmt) == 0)
    rank += 1;
  if (snd_pcm_format_unsigned(fmt) == 1)
    rank += 2;
  if (snd_pcm_format_physical_width(fmt) == 24)
    rank += 4;
  return rank;
}

const snd_pcm_format_t kDeviceFormats[] = {
    SND_PCM_FORMAT_S8,      SND_PCM_FORMAT_U8,      SND_PCM_FORMAT_S16_LE,  SND_PCM_FORMAT_S16_BE,
    SND_PCM_FORMAT_U16_LE,  SND_PCM_FORMAT_U16_BE,  SND_PCM_FORMAT_S24_LE,  SND_PCM_FORMAT_S24_BE,
    SND_PCM_FORMAT_U24_LE,  SND_PCM_FORMAT_U24_BE,  SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_3BE,
    SND_PCM_FORMAT_U24_3LE, SND_PCM_FORMAT_U24_3BE, SND_PCM_FORMAT_S32_LE,  SND_PCM_FORMAT_S32_BE,
    SND_PCM_FORMAT_U32_LE,  SND_PCM_FORMAT_U32_BE,  SND_PCM_FORMAT_FLOAT,   SND_PCM_FORMAT_A_LAW,
    SND_PCM_FORMAT_MU_LAW,
};

} // namespace

bool pcmout_choose_access(snd_pcm_t *dev, snd_pcm_hw_params_t *hw, bool interleaved,
                          bool *dev_interleaved)
{
  for (bool want : {interleaved, !interleaved}) {
    snd_pcm_access_t access =
        want ? SND_PCM_ACCESS_RW_INTERLEAVED : SND_PCM_ACCESS_RW_NONINTERLEAVED;
    if (snd_pcm_hw_params_test_access(dev, hw, access) == 0 &&
        snd_pcm_hw_params_set_access(dev, hw, access) == 0) {
      *dev_interleaved = want;
      return true;
    }
  }
  return false;
}

bool pcmout_choose_format(snd_pcm_t *dev, snd_pcm_hw_params_t *hw, snd_pcm_format_t fmt,
                          snd_pcm_format_t *dev_fmt)
{
  // A companded stream is as precise as the 16 bits it decodes into.
  int need = fmt == SND_PCM_FORMAT_A_LAW || fmt == SND_PCM_FORMAT_MU_LAW ? 16
                                                                          : pcmout_precision(fmt);
  struct candidate
  {
    int group; // 0 the stream's own, 1 as precise or more, 2 float, 3 less precise
    int order; // within the group
    snd_pcm_format_t fmt;
  };
  std::vector<candidate> list;
  for (snd_pcm_format_t f : kDeviceFormats) {
    if (!pcmout_device_format_ok(f))
      continue;
    int p = pcmout_precision(f);
    int variant = pcmout_variant_rank(f);
    if (f == fmt)
      list.push_back({0, 0, f});
    else if (snd_pcm_format_float(f) == 1)
      list.push_back({2, 0, f});
    else if (p >= need)
      list.push_back({1, p * 16 + variant, f});
    else
      list.push_back({3, -p * 16 + variant, f});
  }
  std::stable_sort(list.begin(), list.end(), [](const candidate &a, const candidate &b) {
    return a.group != b.group ? a.group < b.group : a.order < b.order;
  });
  for (const candidate &c : list)
    if (snd_pcm_hw_params_test_format(dev, hw, c.fmt) == 0 &&
        snd_pcm_hw_params_set_format(dev, hw, c.fmt) == 0) {
      *dev_fmt = c.fmt;
      return true;
    }
  return false;
}

bool pcmout_choose_channels(snd_pcm_t *dev, snd_pcm_hw_params_t *hw, unsigned channels,
                            unsigned max_channels, unsigned *dev_channels)
{
  unsigned lo = 0, hi = 0;
  if (snd_pcm_hw_params_get_channels_min(hw, &lo) < 0 ||
      snd_pcm_hw_params_get_channels_max(hw, &hi) < 0)
    return false;
  lo = std::max(lo, 1u);
  hi = std::min(hi, max_channels);
  for (unsigned d = 0; d <= std::max(hi, channels); d++) {
    for (long n : {long(channels) + long(d), long(channels) - long(d)}) {
      if (n < long(lo) || n > long(hi))
        continue;
      unsigned c = static_cast<unsigned>(n);
      if (snd_pcm_hw_params_test_channels(dev, hw, c) == 0 &&
          snd_pcm_hw_params_set_channels(dev, hw, c) == 0) {
        *dev_channels = c;
        return true;
      }
    }
  }
  return false;
}
