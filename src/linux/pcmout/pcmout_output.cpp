// The device side of the playback worker: writes in bounded waits, and what
// the clock and the client ask of the device meanwhile. A clock scale of 0
// pauses the device (or, on one that cannot pause, drops what it holds and
// keeps it to be written again), a flush of the audio port drops what it
// holds: both are heard at once rather than a device buffer later.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "linux/pcmout/pcmout_run.h"

namespace {

/// Longest wait for room in the device. The clock's scale, a flush and a
/// transition wake the wait at once; the bound is for what does not.
constexpr int kRoomWaitMs = 100;
/// Longest a held worker sleeps before it looks at the device: a sound
/// server's plugin tells that its server has gone only when asked. Anything
/// the component asks for wakes it at once, and so does an unplugged card.
constexpr int kHeldLookMs = 1000;
/// Poll descriptors of a device we wait on; ALSA's own plugins use one or two.
constexpr int kMaxPollFds = 15;
/// Write errors in a row after which the device is given up, even if each
/// recovery claimed success.
constexpr int kMaxWriteErrors = 16;

size_t pcmout_plane_frame_bytes(const pcmout_run &run)
{
  return run.dev_interleaved ? run.dev_channels * run.path.dev_bytes : run.path.dev_bytes;
}

unsigned pcmout_planes(const pcmout_run &run)
{
  return run.dev_interleaved ? 1 : run.dev_channels;
}

// The error a device in this state answers a write with.
int pcmout_state_error(snd_pcm_t *dev)
{
  switch (snd_pcm_state(dev)) {
  case SND_PCM_STATE_XRUN:
    return -EPIPE;
  case SND_PCM_STATE_SUSPENDED:
    return -ESTRPIPE;
  case SND_PCM_STATE_DISCONNECTED:
    return -ENODEV;
  default:
    return -EIO;
  }
}

// What a failed device still holds, which the prepare of its recovery drops
// unheard: a sound server's plugin reports an underrun while its server
// still has audio queued, and answers its delay. A card that ran dry, or one
// suspended, answers no delay: it held nothing, or its resume keeps it.
snd_pcm_sframes_t pcmout_held_at_error(const pcmout_run &run)
{
  snd_pcm_sframes_t held = 0;
  if (snd_pcm_delay(run.dev, &held) < 0 || held < 0)
    return 0;
  return static_cast<size_t>(held) < run.ring_frames ? held
                                                    : static_cast<snd_pcm_sframes_t>(run.ring_frames);
}

// The device's poll descriptors into fds: how many, or -1 if it has none we
// can add ours to.
int pcmout_device_fds(pcmout_run &run, struct pollfd *fds)
{
  int n = snd_pcm_poll_descriptors_count(run.dev);
  if (n <= 0 || n > kMaxPollFds || snd_pcm_poll_descriptors(run.dev, fds, n) != n)
    return -1;
  return n;
}

// Polls fds[0, n) and the component's wake-up eventfd (put at fds[n]) for up
// to ms; the eventfd is read empty when it fired. poll's result.
int pcmout_poll_with_wake(OMX_ALSASINK *sink, struct pollfd *fds, int n, int ms)
{
  fds[n].fd = sink->wake_fd;
  fds[n].events = POLLIN;
  fds[n].revents = 0;
  int r = poll(fds, static_cast<nfds_t>(n + 1), ms);
  if (r > 0 && (fds[n].revents & POLLIN)) {
    uint64_t count;
    ssize_t got = read(sink->wake_fd, &count, sizeof count);
    (void)got;
  }
  return r;
}

// Waits up to ms for room in the device or for the component's wake-up,
// whichever comes first: 0, or the device's error.
int pcmout_wait_room(OMX_ALSASINK *sink, pcmout_run &run, int ms)
{
  struct pollfd fds[kMaxPollFds + 1];
  int n = pcmout_device_fds(run, fds);
  if (n < 0) {
    // No descriptors to add ours to: shorter waits keep the component heard.
    int r = snd_pcm_wait(run.dev, ms < 20 ? ms : 20);
    return r < 0 ? r : 0;
  }
  if (pcmout_poll_with_wake(sink, fds, n, ms) < 0)
    return errno == EINTR ? 0 : -errno;
  unsigned short revents = 0;
  if (snd_pcm_poll_descriptors_revents(run.dev, fds, static_cast<unsigned>(n), &revents) < 0)
    return 0;
  return (revents & (POLLERR | POLLNVAL)) ? pcmout_state_error(run.dev) : 0;
}

// Sleeps while held, up to ms, until the component wakes the worker or (with
// watch_device) the device shows an error. The device's room is not waited
// for: a paused card with room would answer at once, again and again. True
// when the device's descriptors reported something.
bool pcmout_wait_held(OMX_ALSASINK *sink, pcmout_run &run, bool watch_device, int ms)
{
  struct pollfd fds[kMaxPollFds + 1];
  int n = watch_device ? pcmout_device_fds(run, fds) : 0;
  if (n < 0)
    n = 0;
  for (int i = 0; i < n; i++)
    fds[i].events = 0; // errors and hang-ups are reported all the same
  if (pcmout_poll_with_wake(sink, fds, n, ms) <= 0)
    return false;
  for (int i = 0; i < n; i++)
    if (fds[i].revents != 0)
      return true;
  return false;
}

// Whether a held device has gone. The position query is what lets a plugin
// notice it has gone. A paused sound server's plugin answers only the delay
// query, with -EIO once its server has gone (and may before it first starts,
// too).
bool pcmout_held_device_gone(pcmout_run &run)
{
  bool gone = snd_pcm_avail_update(run.dev) == -ENODEV;
  snd_pcm_state_t dev_state = snd_pcm_state(run.dev);
  snd_pcm_sframes_t delay = 0;
  return gone || dev_state == SND_PCM_STATE_DISCONNECTED ||
         (dev_state == SND_PCM_STATE_PAUSED && snd_pcm_delay(run.dev, &delay) == -EIO);
}

// Appends what was written to the ring of the last buffer_size frames (a
// device that cannot pause gets them back at resume).
void pcmout_ring_add(pcmout_run &run, uint8_t *const *planes, size_t offset, size_t frames)
{
  if (!run.ring || run.ring_frames == 0)
    return;
  size_t fb = pcmout_plane_frame_bytes(run);
  if (frames > run.ring_frames) {
    offset += frames - run.ring_frames;
    frames = run.ring_frames;
  }
  for (unsigned p = 0; p < pcmout_planes(run); p++) {
    uint8_t *ring = run.ring + p * run.ring_frames * fb;
    size_t pos = run.ring_pos;
    size_t left = frames;
    const uint8_t *src = planes[p] + offset * fb;
    while (left > 0) {
      size_t n = run.ring_frames - pos < left ? run.ring_frames - pos : left;
      memcpy(ring + pos * fb, src, n * fb);
      src += n * fb;
      left -= n;
      pos = (pos + n) % run.ring_frames;
    }
  }
  run.ring_pos = (run.ring_pos + frames) % run.ring_frames;
  run.ring_fill = run.ring_fill + frames > run.ring_frames ? run.ring_frames : run.ring_fill + frames;
}

// Writes frames [done, count) of planes, waiting for room. False when the
// device failed for good; sets run.interrupted when a flush or a stop cut it
// short.
bool pcmout_write_frames(OMX_ALSASINK *sink, pcmout_run &run, uint8_t *const *planes,
                         size_t count, bool keep)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  size_t fb = pcmout_plane_frame_bytes(run);
  size_t done = 0;
  int errors = 0;
  void *ptrs[PCMOUT_MAX_CHANNELS];
  while (done < count) {
    // What the clock and the client asked meanwhile comes first: a pause
    // holds here until the clock runs again, a flush or a stop drops the rest.
    if (!pcmout_follow_requests(sink, run))
      return false;
    if (run.interrupted)
      return true;
    // Never more than the device has room for, and the wait for room is
    // bounded. A device that is not running (suspended, run dry, gone)
    // answers the write at once with its error.
    size_t want = count - done;
    snd_pcm_sframes_t n = snd_pcm_avail_update(run.dev);
    if (n >= 0 && snd_pcm_state(run.dev) != SND_PCM_STATE_RUNNING)
      n = static_cast<snd_pcm_sframes_t>(want);
    if (n >= 0 && static_cast<size_t>(n) < (want < run.period ? want : run.period)) {
      n = pcmout_wait_room(sink, run, kRoomWaitMs);
      if (n >= 0)
        continue;
    } else if (n >= 0) {
      size_t len = static_cast<size_t>(n) < want ? static_cast<size_t>(n) : want;
      if (run.dev_interleaved) {
        n = snd_pcm_writei(run.dev, planes[0] + done * fb, len);
      } else {
        for (unsigned c = 0; c < run.dev_channels; c++)
          ptrs[c] = planes[c] + done * fb;
        n = snd_pcm_writen(run.dev, ptrs, len);
      }
    }
    if (n < 0) {
      GOMX_LOG(2, comp, nullptr, "alsa error: %ld: %s\n", static_cast<long>(n),
               snd_strerror(static_cast<int>(n)));
      snd_pcm_sframes_t held = pcmout_held_at_error(run);
      if (snd_pcm_recover(run.dev, static_cast<int>(n), 1) < 0 || ++errors > kMaxWriteErrors)
        return false;
      if (held > 0)
        GOMX_LOG(2, comp, nullptr, "recovery dropped %ld frames the device held (%lld us)\n",
                 static_cast<long>(held),
                 static_cast<long long>(held) * 1000000 / static_cast<long long>(run.rate));
      n = 0;
    } else {
      errors = 0;
    }
    if (keep && n > 0)
      pcmout_ring_add(run, planes, done, static_cast<size_t>(n));
    done += static_cast<size_t>(n);
  }
  return true;
}

// Pauses the device for a clock scale of 0. One that cannot pause drops what
// it holds; the frames not yet heard are kept to be written first at resume,
// so nothing is lost and nothing repeated.
void pcmout_pause_device(OMX_ALSASINK *sink, pcmout_run &run)
{
  run.paused = true;
  // Not started (or run dry, or stopped): nothing is heard, nothing to hold.
  if (snd_pcm_state(run.dev) != SND_PCM_STATE_RUNNING)
    return;
  if (run.can_pause && snd_pcm_pause(run.dev, 1) == 0) {
    run.device_paused = true;
    return;
  }
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(run.dev, &delay) < 0 || delay < 0)
    delay = 0;
  // Dropped straight after the look at its delay: what it plays between
  // the two is heard twice, never lost.
  snd_pcm_drop(run.dev);
  size_t keep = static_cast<size_t>(delay) < run.ring_fill ? static_cast<size_t>(delay)
                                                           : run.ring_fill;
  size_t fb = pcmout_plane_frame_bytes(run);
  for (unsigned p = 0; p < pcmout_planes(run) && run.resume_buf; p++) {
    const uint8_t *ring = run.ring + p * run.ring_frames * fb;
    uint8_t *dst = run.resume_buf + p * run.ring_frames * fb;
    size_t start = (run.ring_pos + run.ring_frames - keep) % run.ring_frames;
    for (size_t i = 0; i < keep; i++)
      memcpy(dst + i * fb, ring + ((start + i) % run.ring_frames) * fb, fb);
  }
  run.resume_frames = run.resume_buf ? keep : 0;
  snd_pcm_prepare(run.dev);
  run.ring_fill = 0;
  (void)sink;
}

// The clock runs again: the device goes on where it stopped.
bool pcmout_resume_device(OMX_ALSASINK *sink, pcmout_run &run)
{
  run.paused = false;
  if (run.device_paused) {
    run.device_paused = false;
    if (snd_pcm_state(run.dev) == SND_PCM_STATE_PAUSED && snd_pcm_pause(run.dev, 0) == 0)
      return true;
    // Suspended or stopped meanwhile: what it held is lost; the write
    // recovers the device.
    return true;
  }
  size_t frames = run.resume_frames;
  run.resume_frames = 0;
  if (frames == 0)
    return true;
  uint8_t *planes[PCMOUT_MAX_CHANNELS];
  size_t fb = pcmout_plane_frame_bytes(run);
  for (unsigned p = 0; p < pcmout_planes(run); p++)
    planes[p] = run.resume_buf + p * run.ring_frames * fb;
  return pcmout_write_frames(sink, run, planes, frames, !run.can_pause);
}

// Drops what the device holds and what waits to be written again.
void pcmout_drop_device(pcmout_run &run)
{
  snd_pcm_drop(run.dev);
  snd_pcm_prepare(run.dev);
  run.device_paused = false;
  run.resume_frames = 0;
  run.ring_fill = 0;
}

} // namespace

bool pcmout_follow_requests(OMX_ALSASINK *sink, pcmout_run &run)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  // Cleared when the device's descriptors report something while it is
  // still there: a plugin's descriptor need not be quiet while held.
  bool watch_device = true;
  pthread_mutex_lock(&comp->mutex);
  for (;;) {
    if (comp->wanted_state != OMX_StateExecuting) {
      run.stopping = true;
      run.interrupted = true;
      break;
    }
    if (sink->device_flushes != run.device_flushes) {
      run.device_flushes = sink->device_flushes;
      pthread_mutex_unlock(&comp->mutex);
      pcmout_drop_device(run);
      pcmout_reset_resampler(run);
      pthread_mutex_lock(&comp->mutex);
      run.interrupted = true;
      sink->pcm_delay = 0;
      continue;
    }
    bool hold = sink->timescale == 0;
    if (hold && !run.paused) {
      pthread_mutex_unlock(&comp->mutex);
      pcmout_pause_device(sink, run);
      pthread_mutex_lock(&comp->mutex);
      continue;
    }
    if (!hold && run.paused) {
      pthread_mutex_unlock(&comp->mutex);
      bool ok = pcmout_resume_device(sink, run);
      pthread_mutex_lock(&comp->mutex);
      if (!ok) {
        pthread_mutex_unlock(&comp->mutex);
        return false;
      }
      continue;
    }
    if (!hold || run.interrupted)
      break;
    // Held: the worker sleeps until the clock runs again (or a flush or a
    // stop). An unplugged card does not come back: the client hears of it
    // now, not when the clock runs again.
    pthread_mutex_unlock(&comp->mutex);
    bool reported = pcmout_wait_held(sink, run, watch_device, kHeldLookMs);
    bool gone = pcmout_held_device_gone(run);
    if (reported && !gone)
      watch_device = false;
    pthread_mutex_lock(&comp->mutex);
    if (gone) {
      pthread_mutex_unlock(&comp->mutex);
      return false;
    }
  }
  pthread_mutex_unlock(&comp->mutex);
  return true;
}

bool pcmout_write(OMX_ALSASINK *sink, pcmout_run &run, uint8_t *const *planes, size_t out_len)
{
  if (run.stopping || run.interrupted)
    return true;
  if (run.period == 0) {
    snd_pcm_uframes_t buffer_size = 0;
    if (snd_pcm_get_params(run.dev, &buffer_size, &run.period) < 0 || run.period == 0)
      run.period = 1;
  }
  // Only a device that cannot pause needs what it holds kept.
  if (!pcmout_write_frames(sink, run, planes, out_len, !run.can_pause))
    return false;
  // A latency query while this buffer goes back must not see the delay from
  // before the write blocked: that is up to a device period too long.
  snd_pcm_sframes_t delay = 0;
  snd_pcm_delay(run.dev, &delay);
  int64_t held = pcmout_resampler_delay(run);
  pthread_mutex_lock(&sink->gcomp.mutex);
  sink->pcm_state = snd_pcm_state(run.dev);
  sink->pcm_delay = delay + static_cast<snd_pcm_sframes_t>(held);
  pthread_mutex_unlock(&sink->gcomp.mutex);
  return true;
}

bool pcmout_emit(OMX_ALSASINK *sink, pcmout_run &run, uint8_t *const *out_planes, size_t out_len)
{
  uint8_t *dev_planes[PCMOUT_MAX_CHANNELS];
  unsigned nplanes = pcmout_planes(run);
  size_t out_samples = run.dev_interleaved ? out_len * run.dev_channels : out_len;
  for (unsigned c = 0; c < nplanes; c++) {
    if (run.path.encode) {
      dev_planes[c] = run.device_buf + c * run.out_capacity * run.path.dev_bytes;
      pcmout_encode(run.path, out_planes[c], out_samples, dev_planes[c]);
    } else {
      dev_planes[c] = out_planes[c];
    }
  }
  return pcmout_write(sink, run, dev_planes, out_len);
}

bool pcmout_make_output(pcmout_run &run)
{
  snd_pcm_uframes_t buffer_size = 0;
  snd_pcm_uframes_t period = 0;
  if (snd_pcm_get_params(run.dev, &buffer_size, &period) < 0 || buffer_size == 0)
    return false;
  snd_pcm_hw_params_t *hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) == 0) {
    run.can_pause = snd_pcm_hw_params_current(run.dev, hw) == 0 && snd_pcm_hw_params_can_pause(hw);
    snd_pcm_hw_params_free(hw);
  }
  run.ring_frames = buffer_size;
  size_t bytes = pcmout_planes(run) * buffer_size * pcmout_plane_frame_bytes(run);
  run.ring = static_cast<uint8_t *>(malloc(bytes));
  run.resume_buf = static_cast<uint8_t *>(malloc(bytes));
  return run.ring && run.resume_buf;
}
