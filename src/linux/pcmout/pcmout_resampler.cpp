// The resampler of one run and the buffers around it.
#include <stdlib.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "linux/pcmout/pcmout_run.h"

// The resampler and the buffers of one run; false when they cannot be had.
bool pcmout_make_resampler(pcmout_run &run, snd_pcm_format_t format, size_t port_buffer_size)
{
  // Channel pointers live in fixed arrays of PCMOUT_MAX_CHANNELS.
  if (run.path.fmt != format || run.frame_size == 0 || run.in_sample_rate == 0 ||
      run.channels == 0 || run.channels > PCMOUT_MAX_CHANNELS || run.dev_channels == 0 ||
      run.dev_channels > PCMOUT_MAX_CHANNELS ||
      (run.remix && run.mix.size() != size_t(run.channels) * run.dev_channels))
    return false;

  // The layouts only give the counts: the mix, when there is one, is the
  // run's own (libswresample here mixes only layouts in its own order).
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, static_cast<int>(run.channels));
  av_channel_layout_default(&out_layout, static_cast<int>(run.dev_channels));
  int err = swr_alloc_set_opts2(&run.resampler, &out_layout, run.path.out_fmt,
                                static_cast<int>(run.rate), &in_layout, run.path.work_fmt,
                                static_cast<int>(run.in_sample_rate), 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (err < 0 || !run.resampler)
    return false;
  av_opt_set_double(run.resampler, "cutoff", 0.985, 0);
  av_opt_set_int(run.resampler, "filter_size", 64, 0);
  if (run.remix && swr_set_matrix(run.resampler, run.mix.data(), static_cast<int>(run.channels)) < 0)
    return false;
  if (swr_init(run.resampler) < 0)
    return false;

  // Room for a chunk stretched to twice its length at the output rate, plus
  // what the filter holds back, so that output never piles up inside it.
  run.chunk_frames = port_buffer_size / run.frame_size;
  if (run.chunk_frames == 0)
    run.chunk_frames = 1;
  size_t min_capacity = 2 * port_buffer_size / run.frame_size;
  size_t stretched = (2 * run.chunk_frames * run.rate + run.in_sample_rate - 1) /
                         run.in_sample_rate + 256;
  run.out_capacity = min_capacity > stretched ? min_capacity : stretched;

  run.resample_buf = static_cast<uint8_t *>(
      malloc(run.out_capacity * run.dev_channels * run.path.work_bytes));
  if (!run.resample_buf)
    return false;
  if (run.path.decode) {
    run.decode_buf = static_cast<uint8_t *>(
        malloc(run.chunk_frames * run.channels * run.path.work_bytes));
    if (!run.decode_buf)
      return false;
  }
  run.history = static_cast<uint8_t *>(
      malloc(PCMOUT_HISTORY_FRAMES * run.channels * run.path.work_bytes));
  if (!run.history)
    return false;
  if (run.path.encode) {
    run.device_buf = static_cast<uint8_t *>(
        malloc(run.out_capacity * run.dev_channels * run.path.dev_bytes));
    if (!run.device_buf)
      return false;
  }
  return true;
}


void pcmout_reset_resampler(pcmout_run &run)
{
  if (run.filtering)
    swr_init(run.resampler);
  run.filtering = false;
  run.history_frames = 0;
  run.discard = 0;
  run.lead_in = 0;
}

int64_t pcmout_resampler_delay(const pcmout_run &run)
{
  if (!run.filtering)
    return 0;
  int64_t held = swr_get_delay(run.resampler, run.rate) - static_cast<int64_t>(run.discard);
  return held > 0 ? held : 0;
}
