#pragma once
// What one run of the playback worker holds, from its start to its stop: the
// device, the resampler and their buffers, and the set-up of each.
#include <stddef.h>
#include <stdint.h>

#include <vector>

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
  unsigned channels = 0;        ///< the stream's
  bool interleaved = true;      ///< the stream's access
  unsigned dev_channels = 0;    ///< channels the device was opened with
  bool dev_interleaved = true;  ///< the device's access
  /// The device's channel count or order differs from the stream's: the
  /// resampler mixes with `mix` (dev_channels rows of `channels` gains).
  bool remix = false;
  std::vector<double> mix;
  /// The stream channel each device channel plays when no gain is needed
  /// (the counts match and the order may differ); empty when it mixes.
  std::vector<unsigned> route;
  bool route_is_copy = false; ///< ... and the samples go out where they are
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

  // The direct path: at the device's own rate and normal speed the samples
  // go out as they are, without the resampler's filter.
  bool filtering = false;        ///< the resampler holds input (the last buffer was filtered)
  uint8_t *history = nullptr;    ///< last input frames played directly, resampler format
  size_t history_frames = 0;     ///< valid frames in history
  size_t discard = 0;            ///< resampler output frames still to drop (primed history)
  size_t lead_in = 0;            ///< input frames still to pass unstretched after priming

  // Pause and flush.
  bool can_pause = false;        ///< the device pauses itself (snd_pcm_pause)
  bool paused = false;           ///< held for a clock scale of 0
  bool device_paused = false;    ///< ... with the device itself paused
  bool interrupted = false;      ///< a flush or a stop cut the buffer in hand short
  unsigned device_flushes = 0;   ///< the sink's flush count this run has acted on
  uint8_t *ring = nullptr;       ///< last ring_frames frames written, device format, per plane
  size_t ring_frames = 0;        ///< the device's buffer size
  size_t ring_pos = 0;           ///< next frame of the ring to write
  size_t ring_fill = 0;          ///< valid frames in the ring
  uint8_t *resume_buf = nullptr; ///< frames dropped at a pause, written first at resume
  size_t resume_frames = 0;      ///< valid frames in resume_buf
};

/// Frames of history kept to prime the resampler when the direct path gives
/// way to the filtered one (the filter's length), so the switch makes no click.
constexpr size_t PCMOUT_HISTORY_FRAMES = 64;

/// Closes the device, frees the resampler and the buffers, and clears `run`.
void pcmout_release_run(pcmout_run &run);

/// Opens and configures the device for the stream, in the stream's access,
/// format and channel count or else the nearest the device takes, with the
/// device's channel map chosen and the mix to it; 0 or a negative ALSA error.
int pcmout_open_device(OMX_ALSASINK *sink, pcmout_run &run, const char *device_name,
                       const OMX_AUDIO_PARAM_PCMMODETYPE &pcm, snd_pcm_format_t format);

/// The resampler and the buffers of one run, from the stream's format to the
/// device's as pcmout_open_device left them; false when they cannot be had.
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

/// Empties the resampler (a new timeline, a flush) and forgets the history.
void pcmout_reset_resampler(pcmout_run &run);

/// Frames the resampler holds that are still to be heard.
int64_t pcmout_resampler_delay(const pcmout_run &run);

/// The ring and resume buffers and whether the device pauses; false without memory.
bool pcmout_make_output(pcmout_run &run);

/// Acts on what the clock and the client asked of the device: pauses or
/// resumes it for the clock's scale (waiting while it is 0, until a flush or
/// a stop), drops what it holds on a flush. Without the mutex. False when
/// the device failed for good.
bool pcmout_follow_requests(OMX_ALSASINK *sink, pcmout_run &run);

/// Writes out_len frames of device samples, waiting for room in bounded
/// steps; false when the device failed in a way recovery cannot clear.
bool pcmout_write(OMX_ALSASINK *sink, pcmout_run &run, uint8_t *const *planes, size_t out_len);

/// Writes out_len frames of resampler-format samples (one plane, or one per
/// channel) in the device's format; false when the device failed for good.
bool pcmout_emit(OMX_ALSASINK *sink, pcmout_run &run, uint8_t *const *out_planes, size_t out_len);
