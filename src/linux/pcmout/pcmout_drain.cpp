// The drain at the end of a stream, in bounded steps. A blocking drain on a
// device that stops consuming halfway (a frozen sound server, a stalled USB
// or Bluetooth link) never returns, and with it the transition that joins
// the worker and the teardown.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "linux/pcmout/pcmout_run.h"

namespace {

/// Longest step between two looks at the device and the wanted state.
constexpr long kStepMs = 20;
/// Beyond the buffer's time, how long a device may play nothing before it
/// counts as stalled (a sound server's latency can stand still a while).
constexpr int64_t kStallMarginNs = 500 * 1000000LL;

/// Silence after the last frame for a sound server behind the device, in
/// 1/kServerPadPerSecond of a second.
constexpr unsigned kServerPadPerSecond = 50;

// Whether the device is a sound server's plugin, as the ALSA configuration
// defines it: a server may resample behind the device, and its filter keeps
// the last frames back until more come; a drain does not flush it.
bool pcmout_behind_a_server(snd_pcm_t *dev)
{
  snd_config_t *def = nullptr;
  if (!snd_config || snd_config_search_definition(snd_config, "pcm", snd_pcm_name(dev), &def) < 0)
    return false;
  snd_config_t *node = nullptr;
  const char *type = nullptr;
  bool server = snd_config_search(def, "type", &node) >= 0 &&
                snd_config_get_string(node, &type) >= 0 &&
                (strcmp(type, "pulse") == 0 || strcmp(type, "pipewire") == 0);
  snd_config_delete(def);
  return server;
}

// Silence after the stream's last frame pushes out what such a filter holds.
// Non-blocking: the frames written, or -EAGAIN while the device has no room.
snd_pcm_sframes_t pcmout_pad_silence(const pcmout_run &run, snd_pcm_uframes_t frames)
{
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_format_t format;
  if (snd_pcm_hw_params_current(run.dev, hw) < 0 || snd_pcm_hw_params_get_format(hw, &format) < 0)
    return -EINVAL;
  const size_t sample_bytes = static_cast<size_t>(snd_pcm_format_physical_width(format)) / 8;
  const size_t samples = static_cast<size_t>(frames) * run.dev_channels;
  std::vector<uint8_t> silence(samples * sample_bytes);
  snd_pcm_format_set_silence(format, silence.data(), static_cast<unsigned>(samples));
  if (run.dev_interleaved)
    return snd_pcm_writei(run.dev, silence.data(), frames);
  std::vector<void *> planes(run.dev_channels);
  for (size_t c = 0; c < planes.size(); c++)
    planes[c] = silence.data() + c * frames * sample_bytes;
  return snd_pcm_writen(run.dev, planes.data(), frames);
}

int64_t pcmout_now_ns()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

pcmout_drained pcmout_drain(OMX_ALSASINK *sink, pcmout_run &run)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  snd_pcm_uframes_t buffer_size = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_get_params(run.dev, &buffer_size, &period);
  const int64_t stall_ns =
      static_cast<int64_t>(buffer_size) * 1000000000LL / run.rate + kStallMarginNs;

  // A non-blocking drain answers -EAGAIN while frames are left and 0 once
  // the device has played them; asked again at each step.
  snd_pcm_nonblock(run.dev, 1);
  pcmout_drained result;
  snd_pcm_sframes_t last_delay = -1;
  int64_t moved_ns = pcmout_now_ns();
  snd_pcm_uframes_t pad =
      pcmout_behind_a_server(run.dev) ? run.rate / kServerPadPerSecond : 0;
  for (;;) {
    if (pad > 0) {
      snd_pcm_sframes_t n = pcmout_pad_silence(run, pad);
      pad = n >= 0 ? pad - static_cast<snd_pcm_uframes_t>(n) : n == -EAGAIN ? pad : 0;
    }
    int err = pad > 0 ? -EAGAIN : snd_pcm_drain(run.dev);
    if (err == 0) {
      result = pcmout_drained::kDrained;
      break;
    }
    if (err != -EAGAIN) {
      result = pcmout_drained::kFailed;
      break;
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(run.dev, &delay) < 0)
      delay = 0;
    int64_t now = pcmout_now_ns();
    if (delay != last_delay) {
      last_delay = delay;
      moved_ns = now;
    } else if (now - moved_ns > stall_ns) {
      result = pcmout_drained::kStalled;
      break;
    }
    // What is left tells how long to wait, within [1, kStepMs] ms.
    long left_ms = delay > 0 ? static_cast<long>(delay * 1000 / run.rate) : 0;
    long step = left_ms < 1 ? 1 : left_ms > kStepMs ? kStepMs : left_ms;
    pthread_mutex_lock(&comp->mutex);
    bool leaving = comp->wanted_state != OMX_StateExecuting;
    if (!leaving) {
      pcmout_wait(sink, step);
      leaving = comp->wanted_state != OMX_StateExecuting;
    }
    pthread_mutex_unlock(&comp->mutex);
    if (leaving) {
      result = pcmout_drained::kAbandoned;
      break;
    }
  }
  snd_pcm_nonblock(run.dev, 0);
  if (result == pcmout_drained::kAbandoned || result == pcmout_drained::kStalled)
    snd_pcm_drop(run.dev);
  return result;
}
