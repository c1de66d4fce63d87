#pragma once
// Sample formats of the PCM modes the component accepts, and the resampler's
// working format for each. The resampler works in native signed 16 bits for
// 8- and 16-bit and companded modes, in native signed 32 bits for 24- and
// 32-bit modes. Input is decoded into that format and the resampler's output
// is encoded into the device's format, unless they already match.
#include <alsa/asoundlib.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct pcmout_sample_path
{
  snd_pcm_format_t fmt;     ///< the stream's (and the device's) format
  unsigned in_bytes;        ///< bytes of one input sample (3 for 24-bit)
  unsigned work_bytes;      ///< bytes of one resampler sample (2 or 4)
  unsigned dev_bytes;       ///< bytes of one device sample (4 for 24-bit)
  AVSampleFormat work_fmt;  ///< resampler format, planar for non-interleaved
  bool decode;              ///< input must be converted before resampling
  bool encode;              ///< output must be converted before writing
};

/// The path for one format; false for a format the component cannot play.
bool pcmout_sample_path_for(snd_pcm_format_t fmt, bool interleaved, pcmout_sample_path *path);

/// Converts `samples` input samples into the resampler's format.
void pcmout_decode(const pcmout_sample_path &path, const uint8_t *in, size_t samples, void *out);

/// Converts `samples` resampler samples into the device's format.
void pcmout_encode(const pcmout_sample_path &path, const void *in, size_t samples, uint8_t *out);
