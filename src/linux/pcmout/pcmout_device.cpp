// Opening and configuring the ALSA device for one run, and releasing a run.
#include <stdlib.h>

#include "linux/pcmout/pcmout_layout.h"
#include "linux/pcmout/pcmout_negotiate.h"
#include "linux/pcmout/pcmout_run.h"

namespace {

// Access, format, channels, rate and buffer, as near the stream's as the
// device allows; 0 or a negative ALSA error.
int pcmout_configure(pcmout_run &run, const OMX_AUDIO_PARAM_PCMMODETYPE &pcm,
                     snd_pcm_format_t format, snd_pcm_format_t *dev_format)
{
  snd_pcm_hw_params_t *hw = static_cast<snd_pcm_hw_params_t *>(calloc(1, snd_pcm_hw_params_sizeof()));
  if (!hw)
    return -ENOMEM;
  int err = snd_pcm_hw_params_any(run.dev, hw);
  if (err >= 0 &&
      (!pcmout_choose_access(run.dev, hw, omx_enum_value(pcm.bInterleaved) != OMX_FALSE,
                             &run.dev_interleaved) ||
       !pcmout_choose_format(run.dev, hw, format, dev_format) ||
       !pcmout_choose_channels(run.dev, hw, static_cast<unsigned>(pcm.nChannels),
                               PCMOUT_MAX_CHANNELS, &run.dev_channels)))
    err = -EINVAL; // nothing the component can write
  if (err >= 0 && (err = snd_pcm_hw_params_set_rate_near(run.dev, hw, &run.rate, nullptr)) == 0) {
    // Device buffer of 200 ms, periods of about 50 ms (at most 67 ms), in
    // frames of the rate the device took: sized from the stream's rate, an
    // 8 kHz stream on a 48 kHz card would get 33 ms and underrun.
    snd_pcm_uframes_t buffer_size = run.rate / 5;
    snd_pcm_uframes_t period_size = buffer_size / 4;
    snd_pcm_uframes_t period_size_max = buffer_size / 3;
    if ((err = snd_pcm_hw_params_set_period_size_max(run.dev, hw, &period_size_max, nullptr)) ==
            0 &&
        (err = snd_pcm_hw_params_set_buffer_size_near(run.dev, hw, &buffer_size)) == 0 &&
        (err = snd_pcm_hw_params_set_period_size_near(run.dev, hw, &period_size, nullptr)) == 0)
      err = snd_pcm_hw_params(run.dev, hw);
  }
  free(hw);
  return err > 0 ? -EINVAL : err;
}

} // namespace

void pcmout_release_run(pcmout_run &run)
{
  if (run.dev)
    snd_pcm_close(run.dev);
  swr_free(&run.resampler);
  free(run.resample_buf);
  free(run.decode_buf);
  free(run.device_buf);
  free(run.history);
  free(run.ring);
  free(run.resume_buf);
  run = pcmout_run{};
}

int pcmout_open_device(OMX_ALSASINK *sink, pcmout_run &run, const char *device_name,
                       const OMX_AUDIO_PARAM_PCMMODETYPE &pcm, snd_pcm_format_t format)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  int err = snd_pcm_open(&run.dev, device_name, SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    run.dev = nullptr;
    return err;
  }
  run.in_sample_rate = pcm.nSamplingRate;
  run.rate = static_cast<unsigned>(pcm.nSamplingRate);
  run.channels = static_cast<unsigned>(pcm.nChannels);
  run.interleaved = omx_enum_value(pcm.bInterleaved) != OMX_FALSE;
  snd_pcm_format_t dev_format = format;
  if ((err = pcmout_configure(run, pcm, format, &dev_format)) < 0)
    return err;
  if (!pcmout_sample_path_for(format, run.interleaved, dev_format, run.dev_interleaved,
                              &run.path))
    return -EINVAL;

  // Each stream channel onto the device channel of its position. A device
  // that states no map plays the stream's order, or the usual layout for a
  // count of its own.
  std::vector<AVChannel> in_pos = pcmout_stream_positions(pcm);
  std::vector<AVChannel> dev_pos = pcmout_device_positions(run.dev, run.dev_channels, in_pos);
  bool has_map = !dev_pos.empty();
  if (!has_map)
    dev_pos = run.dev_channels == run.channels ? in_pos
                                                : pcmout_default_positions(run.dev_channels);
  std::vector<unsigned> by_index = pcmout_mix_matrix(in_pos, dev_pos, &run.mix);
  run.remix = !pcmout_mix_is_identity(run.mix, run.channels, run.dev_channels);
  run.route = pcmout_mix_route(run.mix, run.channels, run.dev_channels);
  run.route_is_copy = !run.remix && run.dev_interleaved == run.interleaved;
  if (!run.remix)
    run.mix.clear();

  // Said once: what the device took instead of the stream's own.
  if (run.remix || dev_format != format || run.dev_interleaved != run.interleaved) {
    std::string dev_map = has_map ? pcmout_positions_text(dev_pos) : "no map";
    GOMX_LOG(2, comp, nullptr,
             "device takes %s, %u channels (%s), %s; the stream is %s, %u channels (%s), %s\n",
             snd_pcm_format_name(dev_format), run.dev_channels, dev_map.c_str(),
             run.dev_interleaved ? "interleaved" : "non-interleaved", snd_pcm_format_name(format),
             run.channels, pcmout_positions_text(in_pos).c_str(),
             run.interleaved ? "interleaved" : "non-interleaved");
    if (run.remix && !by_index.empty())
      GOMX_LOG(2, comp, nullptr, "%zu stream channels of no known position go by their index\n",
               by_index.size());
  }

  run.frame_size = (static_cast<size_t>(pcm.nChannels) * pcm.nBitPerSample) >> 3;
  pthread_mutex_lock(&sink->gcomp.mutex);
  sink->frame_size = run.frame_size;
  sink->sample_rate = run.rate;
  sink->in_sample_rate = run.in_sample_rate;
  pthread_mutex_unlock(&sink->gcomp.mutex);
  return 0;
}
