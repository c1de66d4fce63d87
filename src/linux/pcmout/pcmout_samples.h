#pragma once
// Sample formats of the PCM modes the component accepts and of the devices it
// plays on, and the resampler's working format between them. The resampler
// works in native signed 16 bits when neither side is wider, in native signed
// 32 bits otherwise (a float device included), so that it converts rates and
// channels but never sample formats. Input is decoded into that format and
// the resampler's output is encoded into the device's format, unless they
// already match.
#include <alsa/asoundlib.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct pcmout_sample_path
{
  snd_pcm_format_t fmt;     ///< the stream's format
  snd_pcm_format_t dev_fmt; ///< the device's format
  unsigned in_bytes;        ///< bytes of one input sample (3 for 24-bit)
  unsigned work_bytes;      ///< bytes of one resampler sample (2 or 4)
  unsigned dev_bytes;       ///< bytes of one device sample (4 for S24_LE, 3 for S24_3LE)
  AVSampleFormat work_fmt;  ///< resampler input, planar for a non-interleaved stream
  AVSampleFormat out_fmt;   ///< resampler output: work_fmt's type, planar for a
                            ///< non-interleaved device
  bool decode;              ///< input must be converted before resampling
  bool encode;              ///< output must be converted before writing
};

/// The path from a stream format and access to a device's; false when
/// either format cannot be converted.
bool pcmout_sample_path_for(snd_pcm_format_t fmt, bool interleaved, snd_pcm_format_t dev_fmt,
                            bool dev_interleaved, pcmout_sample_path *path);

/// The path for a device that takes the stream's own format and access.
inline bool pcmout_sample_path_for(snd_pcm_format_t fmt, bool interleaved,
                                   pcmout_sample_path *path)
{
  return pcmout_sample_path_for(fmt, interleaved, fmt, interleaved, path);
}

/// Whether a device format can be written (linear 8 to 32 bits, companded,
/// native float).
bool pcmout_device_format_ok(snd_pcm_format_t fmt);

/// Converts `samples` input samples into the resampler's format.
void pcmout_decode(const pcmout_sample_path &path, const uint8_t *in, size_t samples, void *out);

/// Converts `samples` resampler samples into the device's format.
void pcmout_encode(const pcmout_sample_path &path, const void *in, size_t samples, uint8_t *out);
