// Channel positions of the stream and the device, the device's map, and the
// mixing gains between them. libswresample builds the gains for layouts in
// its own order; they are then reordered into the stream's and the device's.
#include "linux/pcmout/pcmout_layout.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

AVChannel pcmout_from_omx(OMX_AUDIO_CHANNELTYPE c)
{
  switch (omx_enum_value(c)) {
  case OMX_AUDIO_ChannelLF: return AV_CHAN_FRONT_LEFT;
  case OMX_AUDIO_ChannelRF: return AV_CHAN_FRONT_RIGHT;
  case OMX_AUDIO_ChannelCF: return AV_CHAN_FRONT_CENTER;
  case OMX_AUDIO_ChannelLS: return AV_CHAN_SIDE_LEFT;
  case OMX_AUDIO_ChannelRS: return AV_CHAN_SIDE_RIGHT;
  case OMX_AUDIO_ChannelLFE: return AV_CHAN_LOW_FREQUENCY;
  case OMX_AUDIO_ChannelCS: return AV_CHAN_BACK_CENTER;
  case OMX_AUDIO_ChannelLR: return AV_CHAN_BACK_LEFT;
  case OMX_AUDIO_ChannelRR: return AV_CHAN_BACK_RIGHT;
  default: return AV_CHAN_NONE;
  }
}

AVChannel pcmout_from_alsa(unsigned pos)
{
  switch (pos & SND_CHMAP_POSITION_MASK) {
  case SND_CHMAP_MONO: return AV_CHAN_FRONT_CENTER;
  case SND_CHMAP_FL: return AV_CHAN_FRONT_LEFT;
  case SND_CHMAP_FR: return AV_CHAN_FRONT_RIGHT;
  case SND_CHMAP_RL: return AV_CHAN_BACK_LEFT;
  case SND_CHMAP_RR: return AV_CHAN_BACK_RIGHT;
  case SND_CHMAP_FC: return AV_CHAN_FRONT_CENTER;
  case SND_CHMAP_LFE: return AV_CHAN_LOW_FREQUENCY;
  case SND_CHMAP_SL: return AV_CHAN_SIDE_LEFT;
  case SND_CHMAP_SR: return AV_CHAN_SIDE_RIGHT;
  case SND_CHMAP_RC: return AV_CHAN_BACK_CENTER;
  case SND_CHMAP_FLC: return AV_CHAN_FRONT_LEFT_OF_CENTER;
  case SND_CHMAP_FRC: return AV_CHAN_FRONT_RIGHT_OF_CENTER;
  case SND_CHMAP_FLW: return AV_CHAN_WIDE_LEFT;
  case SND_CHMAP_FRW: return AV_CHAN_WIDE_RIGHT;
  case SND_CHMAP_FLH: return AV_CHAN_TOP_FRONT_LEFT;
  case SND_CHMAP_FCH: return AV_CHAN_TOP_FRONT_CENTER;
  case SND_CHMAP_FRH: return AV_CHAN_TOP_FRONT_RIGHT;
  case SND_CHMAP_TC: return AV_CHAN_TOP_CENTER;
  case SND_CHMAP_TFL: return AV_CHAN_TOP_FRONT_LEFT;
  case SND_CHMAP_TFR: return AV_CHAN_TOP_FRONT_RIGHT;
  case SND_CHMAP_TFC: return AV_CHAN_TOP_FRONT_CENTER;
  case SND_CHMAP_TRL: return AV_CHAN_TOP_BACK_LEFT;
  case SND_CHMAP_TRR: return AV_CHAN_TOP_BACK_RIGHT;
  case SND_CHMAP_TRC: return AV_CHAN_TOP_BACK_CENTER;
  case SND_CHMAP_TSL: return AV_CHAN_TOP_SIDE_LEFT;
  case SND_CHMAP_TSR: return AV_CHAN_TOP_SIDE_RIGHT;
  case SND_CHMAP_LLFE: return AV_CHAN_LOW_FREQUENCY;
  case SND_CHMAP_RLFE: return AV_CHAN_LOW_FREQUENCY_2;
  case SND_CHMAP_BC: return AV_CHAN_BOTTOM_FRONT_CENTER;
  default: return AV_CHAN_NONE;
  }
}


/// The position a device may use for one it lacks at no cost: the surround
/// pair is at the sides or at the back, as the speakers stand.
AVChannel pcmout_stand_in(AVChannel c)
{
  switch (c) {
  case AV_CHAN_SIDE_LEFT: return AV_CHAN_BACK_LEFT;
  case AV_CHAN_SIDE_RIGHT: return AV_CHAN_BACK_RIGHT;
  case AV_CHAN_BACK_LEFT: return AV_CHAN_SIDE_LEFT;
  case AV_CHAN_BACK_RIGHT: return AV_CHAN_SIDE_RIGHT;
  default: return AV_CHAN_NONE;
  }
}

/// How well a map holds the stream: its positions first, stand-ins next,
/// the same order last.
long pcmout_map_score(const std::vector<AVChannel> &map, const std::vector<AVChannel> &want)
{
  long exact = 0, near = 0, in_place = 0;
  for (size_t i = 0; i < want.size(); i++) {
    if (want[i] == AV_CHAN_NONE)
      continue;
    bool found = false, stand_in = false;
    for (AVChannel m : map) {
      found = found || m == want[i];
      stand_in = stand_in || m == pcmout_stand_in(want[i]);
    }
    exact += found;
    near += !found && stand_in;
    in_place += i < map.size() && map[i] == want[i];
  }
  return exact * 10000 + near * 100 + in_place;
}

/// A map whose positions may be moved freely, in the stream's order where
/// it has the stream's positions, the rest after them as they were.
void pcmout_arrange(snd_pcm_chmap_t *map, const std::vector<AVChannel> &want)
{
  std::vector<unsigned> from(map->pos, map->pos + map->channels);
  std::vector<bool> used(from.size(), false);
  std::vector<unsigned> to(from.size(), SND_CHMAP_UNKNOWN);
  std::vector<bool> filled(from.size(), false);
  for (size_t i = 0; i < want.size() && i < to.size(); i++)
    for (size_t j = 0; j < from.size(); j++)
      if (!used[j] && want[i] != AV_CHAN_NONE && pcmout_from_alsa(from[j]) == want[i]) {
        to[i] = from[j];
        used[j] = filled[i] = true;
        break;
      }
  size_t next = 0;
  for (size_t j = 0; j < from.size(); j++) {
    if (used[j])
      continue;
    while (filled[next])
      next++;
    to[next] = from[j];
    filled[next] = true;
  }
  for (size_t i = 0; i < to.size(); i++)
    map->pos[i] = to[i];
}

uint64_t pcmout_mask(const std::vector<AVChannel> &pos)
{
  uint64_t mask = 0;
  for (AVChannel c : pos)
    if (c != AV_CHAN_NONE && c < 64)
      mask |= 1ULL << c;
  return mask;
}

/// Index of c among the bits of mask, counted from the lowest.
int pcmout_rank(uint64_t mask, AVChannel c)
{
  return __builtin_popcountll(mask & ((1ULL << c) - 1));
}

} // namespace

std::vector<AVChannel> pcmout_map_positions(const snd_pcm_chmap_t &map)
{
  std::vector<AVChannel> pos;
  uint64_t seen = 0;
  for (unsigned i = 0; i < map.channels; i++) {
    AVChannel c = pcmout_from_alsa(map.pos[i]);
    if (c != AV_CHAN_NONE && c < 64 && !(seen & (1ULL << c))) {
      seen |= 1ULL << c;
      pos.push_back(c);
    } else {
      pos.push_back(AV_CHAN_NONE);
    }
  }
  return pos;
}

std::vector<AVChannel> pcmout_default_positions(unsigned channels)
{
  std::vector<AVChannel> pos(channels, AV_CHAN_NONE);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, static_cast<int>(channels));
  if (layout.order == AV_CHANNEL_ORDER_NATIVE)
    for (unsigned i = 0; i < channels; i++)
      pos[i] = av_channel_layout_channel_from_index(&layout, i);
  av_channel_layout_uninit(&layout);
  return pos;
}

std::vector<AVChannel> pcmout_stream_positions(const OMX_AUDIO_PARAM_PCMMODETYPE &pcm)
{
  unsigned channels = static_cast<unsigned>(pcm.nChannels);
  std::vector<AVChannel> pos;
  uint64_t seen = 0;
  for (unsigned i = 0; i < channels && i < OMX_AUDIO_MAXCHANNELS; i++) {
    AVChannel c = pcmout_from_omx(pcm.eChannelMapping[i]);
    if (c == AV_CHAN_NONE || (seen & (1ULL << c)))
      break;
    seen |= 1ULL << c;
    pos.push_back(c);
  }
  // All left at ChannelNone, or a mapping that does not name each channel
  // once: the usual layout for the count.
  if (pos.size() != channels)
    return pcmout_default_positions(channels);
  return pos;
}

std::vector<AVChannel> pcmout_device_positions(snd_pcm_t *dev, unsigned channels,
                                               const std::vector<AVChannel> &want)
{
  snd_pcm_chmap_query_t **maps = snd_pcm_query_chmaps(dev);
  const snd_pcm_chmap_query_t *best = nullptr;
  long best_score = -1;
  for (snd_pcm_chmap_query_t **q = maps; q && *q; q++) {
    if ((*q)->map.channels != channels)
      continue;
    long score = pcmout_map_score(pcmout_map_positions((*q)->map), want);
    if (score > best_score) {
      best = *q;
      best_score = score;
    }
  }
  if (best) {
    size_t bytes = sizeof(snd_pcm_chmap_t) + channels * sizeof(unsigned);
    std::unique_ptr<snd_pcm_chmap_t, void (*)(void *)> map(
        static_cast<snd_pcm_chmap_t *>(malloc(bytes)), free);
    if (map) {
      memcpy(map.get(), &best->map, bytes);
      if (best->type == SND_CHMAP_TYPE_VAR)
        pcmout_arrange(map.get(), want);
      // A device that refuses still states the map it uses, read below.
      snd_pcm_set_chmap(dev, map.get());
    }
  }
  if (maps)
    snd_pcm_free_chmaps(maps);

  std::vector<AVChannel> pos;
  snd_pcm_chmap_t *in_use = snd_pcm_get_chmap(dev);
  if (in_use && in_use->channels == channels)
    pos = pcmout_map_positions(*in_use);
  free(in_use);
  // A map of no known position says nothing.
  if (pcmout_mask(pos) == 0)
    pos.clear();
  return pos;
}

std::vector<unsigned> pcmout_mix_matrix(const std::vector<AVChannel> &in,
                                        const std::vector<AVChannel> &out,
                                        std::vector<double> *matrix)
{
  size_t nin = in.size(), nout = out.size();
  matrix->assign(nin * nout, 0.0);
  auto gain = [&](size_t o, size_t i) -> double & { return (*matrix)[o * nin + i]; };

  uint64_t in_mask = pcmout_mask(in), out_mask = pcmout_mask(out);
  AVChannelLayout in_layout{}, out_layout{};
  std::vector<double> native;
  bool built = false;
  if (in_mask && out_mask && av_channel_layout_from_mask(&in_layout, in_mask) == 0 &&
      av_channel_layout_from_mask(&out_layout, out_mask) == 0) {
    // libswresample scales the whole of its own 64 x 64 matrix when it
    // normalises, whatever the layouts: the gains are given that much room.
    constexpr size_t kStride = 64;
    native.assign(kStride * kStride, 0.0);
    // Every position the device lacks at -3 dB into the nearest it has, the
    // LFE too: nothing is left out of a downmix without a word.
    built = swr_build_matrix2(&in_layout, &out_layout, M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, 1.0, 1.0,
                              native.data(), kStride, AV_MATRIX_ENCODING_NONE, nullptr) == 0;
    if (built)
      for (size_t o = 0; o < nout; o++)
        for (size_t i = 0; i < nin; i++)
          if (out[o] != AV_CHAN_NONE && in[i] != AV_CHAN_NONE)
            gain(o, i) = native[static_cast<size_t>(pcmout_rank(out_mask, out[o])) * kStride +
                                static_cast<size_t>(pcmout_rank(in_mask, in[i]))];
  }
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);

  // A channel that found no speaker this way (no known position, or layouts
  // libswresample cannot mix): the device channel of its position, else of
  // its index.
  std::vector<unsigned> placed_by_index;
  for (size_t i = 0; i < nin; i++) {
    bool heard = false;
    for (size_t o = 0; o < nout; o++)
      heard = heard || gain(o, i) != 0.0;
    if (heard)
      continue;
    size_t target = nout;
    for (size_t o = 0; o < nout && in[i] != AV_CHAN_NONE; o++)
      if (out[o] == in[i])
        target = o;
    if (target == nout) {
      placed_by_index.push_back(static_cast<unsigned>(i));
      target = i;
    }
    if (target < nout)
      gain(target, i) = 1.0;
  }
  // No row over 1, so that nothing clips.
  double peak = 0;
  for (size_t o = 0; o < nout; o++) {
    double sum = 0;
    for (size_t i = 0; i < nin; i++)
      sum += fabs(gain(o, i));
    peak = sum > peak ? sum : peak;
  }
  if (peak > 1.0)
    for (double &g : *matrix)
      g /= peak;
  return placed_by_index;
}

bool pcmout_mix_is_identity(const std::vector<double> &matrix, size_t in, size_t out)
{
  if (in != out || matrix.size() != in * out)
    return false;
  for (size_t o = 0; o < out; o++)
    for (size_t i = 0; i < in; i++)
      if (matrix[o * in + i] != (o == i ? 1.0 : 0.0))
        return false;
  return true;
}

std::vector<unsigned> pcmout_mix_route(const std::vector<double> &matrix, size_t in, size_t out)
{
  std::vector<unsigned> route;
  if (in != out || matrix.size() != in * out)
    return route;
  std::vector<bool> taken(in, false);
  for (size_t o = 0; o < out; o++) {
    size_t from = in;
    for (size_t i = 0; i < in; i++) {
      double g = matrix[o * in + i];
      if (g == 1.0 && from == in && !taken[i])
        from = i;
      else if (g != 0.0)
        return {};
    }
    if (from == in)
      return {};
    taken[from] = true;
    route.push_back(static_cast<unsigned>(from));
  }
  return route;
}

std::string pcmout_positions_text(const std::vector<AVChannel> &pos)
{
  std::string text;
  for (AVChannel c : pos) {
    char name[16] = "?";
    if (c != AV_CHAN_NONE)
      av_channel_name(name, sizeof name, c);
    text += (text.empty() ? "" : " ") + std::string(name);
  }
  return text;
}
