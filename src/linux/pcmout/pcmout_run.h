#pragma once
// What one run of the playback worker holds, from its start to its stop: the
// device, the resampler and their buffers, and the set-up of each.
#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libswresample/swresample.h>
}

#include "linux/pcmout/alsasink.h"
#include "linux/pcmout/pcmout_samples.h"

/// What lives for one run of the worker, from its start to its stop.
struct pcmout_run
{
  snd_pcm_t *dev = nullptr;
  SwrContext *resampler = nullptr;
  pcmout_sample_path path{};
  unsigned channels = 0;
  bool interleaved = true;
  size_t frame_size = 0;      ///< bytes of one input frame
  size_t in_sample_rate = 0;  ///< rate of the incoming samples
  unsigned rate = 0;          ///< rate the device accepted; unit of every delay
  size_t chunk_frames = 0;    ///< input frames converted at a time
  size_t out_capacity = 0;    ///< resampler output frames per conversion
  uint8_t *resample_buf = nullptr; ///< resampler output, out_capacity frames
  uint8_t *decode_buf = nullptr;   ///< input in the resampler's format, if needed
  uint8_t *device_buf = nullptr;   ///< output in the device's format, if needed
  OMX_TIME_CONFIG_TIMESTAMPTYPE tst{};
  snd_pcm_uframes_t period = 0; ///< device period, frames (0 until the first write)
  bool stopping = false; ///< the component left Executing during a write: write no more
};

/// Closes the device, frees the resampler and the buffers, and clears `run`.
void pcmout_release_run(pcmout_run &run);

/// Opens and configures the device for the stream; 0 or a negative ALSA error.
int pcmout_open_device(OMX_ALSASINK *sink, pcmout_run &run, const char *device_name,
                       const OMX_AUDIO_PARAM_PCMMODETYPE &pcm, snd_pcm_format_t format);

/// The resampler and the buffers of one run; false when they cannot be had.
bool pcmout_make_resampler(pcmout_run &run, snd_pcm_format_t format, size_t port_buffer_size);

/// Waits on the play condition for up to `ms` (mutex held): a new buffer, a
/// scale that leaves 0 or a transition wakes it sooner.
void pcmout_wait(OMX_ALSASINK *sink, long ms);

/// How the drain at the end of a stream ended.
enum class pcmout_drained
{
  kDrained,   ///< every frame written was played
  kAbandoned, ///< the component left Executing: what the device held is dropped
  kStalled,   ///< the device stopped playing: what it held is dropped
  kFailed,    ///< the device answered with an error (suspended, gone)
};

/// Lets the device play out what it holds without blocking on it: waits in
/// bounded steps, gives up at once when the component leaves Executing, and
/// when the device stops moving for longer than its buffer's time and a
/// margin. Called without the mutex.
pcmout_drained pcmout_drain(OMX_ALSASINK *sink, pcmout_run &run);
