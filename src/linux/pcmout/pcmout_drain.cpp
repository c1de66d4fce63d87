// The drain at the end of a stream, in bounded steps. A blocking drain on a
// device that stops consuming halfway (a frozen sound server, a stalled USB
// or Bluetooth link) never returns, and with it the transition that joins
// the worker and the teardown.
#include <errno.h>
#include <time.h>

#include "linux/pcmout/pcmout_run.h"

namespace {

/// Longest step between two looks at the device and the wanted state.
constexpr long kStepMs = 20;
/// Beyond the buffer's time, how long a device may play nothing before it
/// counts as stalled (a sound server's latency can stand still a while).
constexpr int64_t kStallMarginNs = 500 * 1000000LL;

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
  for (;;) {
    int err = snd_pcm_drain(run.dev);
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
