#pragma once
// Where each channel plays: the stream's positions (the PCM mode's channel
// mapping, or the usual layout for its count), the device's (its channel map,
// chosen among those it offers), and the gains that carry one to the other.
#include <alsa/asoundlib.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "linux/pcmout/alsasink.h"

/// The position of each stream channel: the client's mapping when it names
/// every channel, each once; else the usual layout for the count. A count
/// with no usual layout gives AV_CHAN_NONE for every channel.
std::vector<AVChannel> pcmout_stream_positions(const OMX_AUDIO_PARAM_PCMMODETYPE &pcm);

/// The usual layout for `channels` (AV_CHAN_NONE throughout if there is none).
std::vector<AVChannel> pcmout_default_positions(unsigned channels);

/// The positions of an ALSA channel map: AV_CHAN_NONE for one of no known
/// position, and for one stated twice after its first.
std::vector<AVChannel> pcmout_map_positions(const snd_pcm_chmap_t &map);

/// Chooses among the device's maps of `channels` channels the one that holds
/// `want` best (a map whose positions may be moved is put in want's order),
/// sets it, and returns the positions the device then states: AV_CHAN_NONE
/// for a channel of no known position (or one stated twice). Empty when the
/// device states no map.
std::vector<AVChannel> pcmout_device_positions(snd_pcm_t *dev, unsigned channels,
                                               const std::vector<AVChannel> &want);

/// The gains, `out.size()` rows of `in.size()`, that play each stream channel
/// on the device channel of its position; a position the device lacks is
/// mixed into the nearest ones, and no row adds up to more than 1. Returns the
/// stream channels that found no position and were put on the device channel
/// of their index (or dropped, beyond the device's count), to be logged.
std::vector<unsigned> pcmout_mix_matrix(const std::vector<AVChannel> &in,
                                        const std::vector<AVChannel> &out,
                                        std::vector<double> *matrix);

/// Whether the gains take channel i to channel i alone and unchanged.
bool pcmout_mix_is_identity(const std::vector<double> &matrix, size_t in, size_t out);

/// When the gains only move channels (each device channel takes one stream
/// channel whole, each stream channel goes to one), the stream channel of
/// each device channel; else empty.
std::vector<unsigned> pcmout_mix_route(const std::vector<double> &matrix, size_t in, size_t out);

/// "FL FR FC" for the log; "?" for a channel of no known position.
std::string pcmout_positions_text(const std::vector<AVChannel> &pos);
