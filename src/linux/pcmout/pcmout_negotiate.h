#pragma once
// What a device takes: its access, sample format and channel count, each
// chosen as near the stream's as the device allows and set in `hw`.
#include <alsa/asoundlib.h>

/// The stream's access if the device takes it, else the other; false when
/// the device takes neither.
bool pcmout_choose_access(snd_pcm_t *dev, snd_pcm_hw_params_t *hw, bool interleaved,
                          bool *dev_interleaved);

/// The least lossy format the device takes for a stream in `fmt`: the
/// stream's own, then linear formats as wide or wider (the narrowest first),
/// then float, then narrower ones (the widest first). False when the device
/// takes none the component can write.
bool pcmout_choose_format(snd_pcm_t *dev, snd_pcm_hw_params_t *hw, snd_pcm_format_t fmt,
                          snd_pcm_format_t *dev_fmt);

/// The stream's count if the device takes it, else the nearest it takes (the
/// larger of two as near: an upmix loses nothing), at most `max_channels`.
bool pcmout_choose_channels(snd_pcm_t *dev, snd_pcm_hw_params_t *hw, unsigned channels,
                            unsigned max_channels, unsigned *dev_channels);
