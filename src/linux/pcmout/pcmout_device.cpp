// Opening and configuring the ALSA device for one run, and releasing a run.
#include <stdlib.h>

#include "linux/pcmout/pcmout_run.h"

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

// Opens and configures the device; returns 0 or a negative ALSA error.
int pcmout_open_device(OMX_ALSASINK *sink, pcmout_run &run, const char *device_name,
                       const OMX_AUDIO_PARAM_PCMMODETYPE &pcm, snd_pcm_format_t format)
{
  int err = snd_pcm_open(&run.dev, device_name, SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    run.dev = nullptr;
    return err;
  }
  run.in_sample_rate = pcm.nSamplingRate;
  run.rate = static_cast<unsigned>(pcm.nSamplingRate);

  snd_pcm_hw_params_t *hw = static_cast<snd_pcm_hw_params_t *>(calloc(1, snd_pcm_hw_params_sizeof()));
  if (!hw)
    return -ENOMEM;
  snd_pcm_hw_params_any(run.dev, hw);
  snd_pcm_access_t access =
      omx_enum_value(pcm.bInterleaved) ? SND_PCM_ACCESS_RW_INTERLEAVED
                                        : SND_PCM_ACCESS_RW_NONINTERLEAVED;
  if ((err = snd_pcm_hw_params_set_channels(run.dev, hw, static_cast<unsigned>(pcm.nChannels))) ==
          0 &&
      (err = snd_pcm_hw_params_set_access(run.dev, hw, access)) == 0 &&
      (err = snd_pcm_hw_params_set_rate_near(run.dev, hw, &run.rate, nullptr)) == 0) {
    // Device buffer of 200 ms, periods of about 50 ms (at most 67 ms), in
    // frames of the rate the device took: sized from the stream's rate, an
    // 8 kHz stream on a 48 kHz card would get 33 ms and underrun.
    snd_pcm_uframes_t buffer_size = run.rate / 5;
    snd_pcm_uframes_t period_size = buffer_size / 4;
    snd_pcm_uframes_t period_size_max = buffer_size / 3;
    if ((err = snd_pcm_hw_params_set_format(run.dev, hw, format)) == 0 &&
        (err = snd_pcm_hw_params_set_period_size_max(run.dev, hw, &period_size_max, nullptr)) ==
            0 &&
        (err = snd_pcm_hw_params_set_buffer_size_near(run.dev, hw, &buffer_size)) == 0 &&
        (err = snd_pcm_hw_params_set_period_size_near(run.dev, hw, &period_size, nullptr)) == 0)
      err = snd_pcm_hw_params(run.dev, hw);
  }
  free(hw);
  if (err > 0)
    err = -EINVAL;
  if (err < 0)
    return err;

  run.channels = static_cast<unsigned>(pcm.nChannels);
  run.interleaved = omx_enum_value(pcm.bInterleaved) != OMX_FALSE;
  run.frame_size = (static_cast<size_t>(pcm.nChannels) * pcm.nBitPerSample) >> 3;
  pthread_mutex_lock(&sink->gcomp.mutex);
  sink->frame_size = run.frame_size;
  sink->sample_rate = run.rate;
  sink->in_sample_rate = run.in_sample_rate;
  pthread_mutex_unlock(&sink->gcomp.mutex);
  return 0;
}

