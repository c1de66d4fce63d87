// The playback worker: opens the ALSA device, takes audio buffers from the
// play queue while the clock runs, reports the media time being heard to the
// clock, resamples (converting the rate and stretching by the clock's scale),
// writes to the device, and returns each buffer. Also the audio port's
// buffer and flush handlers.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "linux/pcmout/pcmout_run.h"

namespace {

/// Flags that keep a buffer from being played: decode-only, corrupt, codec
/// configuration.
constexpr OMX_U32 kSkipFlags =
    OMX_BUFFERFLAG_DECODEONLY | OMX_BUFFERFLAG_DATACORRUPT | OMX_BUFFERFLAG_CODECCONFIG;
/// Longest wait for a buffer with the device not running: a buffer, the
/// clock and the client wake the worker at once; the bound is for noticing
/// an unplugged card.
constexpr long kIdleLookMs = 1000;
/// Flags that start a new timeline.
constexpr OMX_U32 kStartFlags = OMX_BUFFERFLAG_STARTTIME | OMX_BUFFERFLAG_DISCONTINUITY;

// Frames this pass adds or removes to follow the clock's scale (Q16).
// Frames to add to (or remove from) out_len output frames so that they play
// at the clock's speed: out_len / scale in all, so delta = out_len (1 - s) / s.
int pcmout_compensation(size_t out_len, int32_t scale)
{
  scale = pcmout_effective_scale(scale);
  int64_t delta = static_cast<int64_t>(out_len) * (65536 - scale) / scale;
  return static_cast<int>(delta);
}

// Writes what the resampler still holds back (its filter's look-ahead), so
// that the last frames of a stream are heard before the drain, then resets
// it for a stream that may follow. False when the device failed for good.
bool pcmout_flush_tail(OMX_ALSASINK *sink, pcmout_run &run)
{
  // The direct path holds nothing back.
  if (!run.filtering)
    return true;
  uint8_t *out_planes[PCMOUT_MAX_CHANNELS];
  unsigned nplanes = run.dev_interleaved ? 1 : run.dev_channels;
  for (unsigned c = 0; c < nplanes; c++)
    out_planes[c] = run.resample_buf + c * run.out_capacity * run.path.work_bytes;
  bool ok = true;
  for (;;) {
    int out = swr_convert(run.resampler, out_planes, static_cast<int>(run.out_capacity),
                          nullptr, 0);
    if (out <= 0)
      break;
    pthread_mutex_lock(&sink->gcomp.mutex);
    sink->pcm_delay += out;
    pthread_mutex_unlock(&sink->gcomp.mutex);
    if (!pcmout_emit(sink, run, out_planes, static_cast<size_t>(out))) {
      ok = false;
      break;
    }
  }
  // A flushed resampler pads its filter with silence; it takes no more input.
  swr_init(run.resampler);
  run.filtering = false;
  run.history_frames = 0;
  run.discard = 0;
  run.lead_in = 0;
  return ok;
}

// Whether this buffer goes out as it is: the device took the stream's rate,
// the clock runs at normal speed, and the channels need no gain (they may be
// put in the device's order and access).
bool pcmout_direct(const pcmout_run &run, int32_t scale)
{
  return run.route.size() == run.dev_channels && run.rate == run.in_sample_rate &&
         pcmout_effective_scale(scale) == 0x10000;
}

// Start of plane c of n frames of resampler-format samples at frame pos.
uint8_t *pcmout_plane_at(const pcmout_run &run, uint8_t *base, size_t capacity, unsigned c,
                         size_t pos)
{
  size_t frame = run.interleaved ? run.channels * run.path.work_bytes : run.path.work_bytes;
  return base + (run.interleaved ? 0 : c * capacity * run.path.work_bytes) + pos * frame;
}

// Start of plane c of the resampler's output (laid out as the device's
// channels and access) at frame pos.
uint8_t *pcmout_out_plane_at(const pcmout_run &run, unsigned c, size_t pos)
{
  size_t frame = run.dev_interleaved ? run.dev_channels * run.path.work_bytes : run.path.work_bytes;
  return run.resample_buf + (run.dev_interleaved ? 0 : c * run.out_capacity * run.path.work_bytes) +
         pos * frame;
}

// Puts n frames on the device's channels in its access, unchanged, in the
// resampler's output buffer.
void pcmout_route(pcmout_run &run, const uint8_t *const *in_planes, size_t n)
{
  const size_t b = run.path.work_bytes;
  for (unsigned d = 0; d < run.dev_channels; d++) {
    unsigned s = run.route[d];
    const uint8_t *src = run.interleaved ? in_planes[0] + s * b : in_planes[s];
    size_t src_step = run.interleaved ? run.channels * b : b;
    uint8_t *dst = pcmout_out_plane_at(run, d, 0) + (run.dev_interleaved ? d * b : 0);
    size_t dst_step = run.dev_interleaved ? run.dev_channels * b : b;
    for (size_t i = 0; i < n; i++, src += src_step, dst += dst_step)
      memcpy(dst, src, b);
  }
}

// Keeps the last PCMOUT_HISTORY_FRAMES frames played directly.
void pcmout_keep_history(pcmout_run &run, const uint8_t *const *planes, size_t n)
{
  const size_t cap = PCMOUT_HISTORY_FRAMES;
  size_t frame = run.interleaved ? run.channels * run.path.work_bytes : run.path.work_bytes;
  unsigned nplanes = run.interleaved ? 1 : run.channels;
  size_t take = n < cap ? n : cap;
  size_t keep = run.history_frames + take > cap ? cap - take : run.history_frames;
  for (unsigned c = 0; c < nplanes; c++) {
    uint8_t *h = pcmout_plane_at(run, run.history, cap, c, 0);
    memmove(h, h + (run.history_frames - keep) * frame, keep * frame);
    memcpy(h + keep * frame, planes[c] + (n - take) * frame, take * frame);
  }
  run.history_frames = keep + take;
}

// From the direct path to the filtered one: the resampler starts from the
// frames last played, whose output is dropped, so that its filter runs on
// the signal as it was and not on silence (which would click).
void pcmout_prime(pcmout_run &run)
{
  swr_init(run.resampler);
  swr_set_compensation(run.resampler, 0, 0);
  run.filtering = true;
  run.discard = 0;
  run.lead_in = 0;
  if (run.history_frames == 0)
    return;
  const uint8_t *in_planes[PCMOUT_MAX_CHANNELS];
  uint8_t *out_planes[PCMOUT_MAX_CHANNELS];
  unsigned nplanes = run.interleaved ? 1 : run.channels;
  for (unsigned c = 0; c < nplanes; c++) {
    in_planes[c] = pcmout_plane_at(run, run.history, PCMOUT_HISTORY_FRAMES, c, 0);
    out_planes[c] = pcmout_out_plane_at(run, c, 0);
  }
  int out = swr_convert(run.resampler, out_planes, static_cast<int>(run.out_capacity), in_planes,
                        static_cast<int>(run.history_frames));
  // At one rate and no stretch, one output frame per input frame: what it
  // holds back of the history comes out first later, and is dropped then.
  // A stretch would change how many frames that is, so the next input
  // frames pass unstretched until the history is out.
  size_t primed = out < 0 ? 0 : static_cast<size_t>(out);
  run.discard = run.history_frames > primed ? run.history_frames - primed : 0;
  run.lead_in = run.discard > 0 ? PCMOUT_HISTORY_FRAMES : 0;
}

// Spreads the stretch the clock's scale asks for over the rest of a buffer,
// frames [pos, in_len) of its input.
void pcmout_stretch(pcmout_run &run, size_t pos, size_t in_len, int32_t scale)
{
  // libswresample counts the compensation in output frames: this input
  // would come out as `nominal` frames at the device's rate, and comes out
  // as nominal + delta, over which all of delta is applied.
  size_t nominal = static_cast<size_t>(static_cast<uint64_t>(in_len - pos) * run.rate /
                                       run.in_sample_rate);
  int delta = pcmout_compensation(nominal, scale);
  long distance = static_cast<long>(nominal) + delta;
  swr_set_compensation(run.resampler, delta, static_cast<int>(distance > 0 ? distance : 1));
}

// From the filtered path to the direct one: what the resampler holds is the
// end of the filtered audio. It comes out with the start of this buffer as
// its look-ahead (not silence), and only the frames it held are written;
// this buffer then goes out whole, as it is. False when the device failed.
bool pcmout_finish_filtering(OMX_ALSASINK *sink, pcmout_run &run, const uint8_t **in_planes,
                             size_t n)
{
  int64_t held = swr_get_delay(run.resampler, run.rate) - static_cast<int64_t>(run.discard);
  swr_set_compensation(run.resampler, 0, 0);
  uint8_t *out_planes[PCMOUT_MAX_CHANNELS];
  unsigned nplanes = run.interleaved ? 1 : run.channels;
  for (unsigned c = 0; c < nplanes; c++)
    out_planes[c] = pcmout_out_plane_at(run, c, 0);
  int out = swr_convert(run.resampler, out_planes, static_cast<int>(run.out_capacity), in_planes,
                        static_cast<int>(n));
  size_t got = out < 0 ? 0 : static_cast<size_t>(out);
  size_t drop = run.discard < got ? run.discard : got;
  size_t len = held > 0 ? static_cast<size_t>(held) : 0;
  if (len > got - drop)
    len = got - drop;
  for (unsigned c = 0; c < nplanes; c++)
    out_planes[c] = pcmout_out_plane_at(run, c, drop);
  swr_init(run.resampler);
  run.filtering = false;
  run.discard = 0;
  run.lead_in = 0;
  run.history_frames = 0;
  pthread_mutex_lock(&sink->gcomp.mutex);
  sink->pcm_delay += static_cast<snd_pcm_sframes_t>(len);
  pthread_mutex_unlock(&sink->gcomp.mutex);
  return len == 0 || pcmout_emit(sink, run, out_planes, len);
}

// Plays one buffer: as it is when nothing needs converting, else through the
// resampler (converting the rate, stretching by the scale). False when the
// device failed for good.
bool pcmout_play(OMX_ALSASINK *sink, pcmout_run &run, OMX_BUFFERHEADERTYPE *buf, int32_t scale)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  const uint8_t *in = buf->pBuffer + buf->nOffset;
  // A remainder of bytes short of a frame is dropped.
  size_t in_len = buf->nFilledLen / run.frame_size;
  size_t plane_stride = in_len * run.path.in_bytes; // non-interleaved input planes
  bool direct = pcmout_direct(run, scale);
  if (!direct && !run.filtering)
    pcmout_prime(run);
  run.interrupted = false;

  if (!direct && run.lead_in == 0)
    pcmout_stretch(run, 0, in_len, scale);

  unsigned nplanes = run.interleaved ? 1 : run.channels;
  unsigned out_nplanes = run.dev_interleaved ? 1 : run.dev_channels;
  bool accounted = false;
  size_t pos = 0;
  do {
    size_t n = in_len - pos < run.chunk_frames ? in_len - pos : run.chunk_frames;
    if (!direct && run.lead_in > 0 && n > run.lead_in)
      n = run.lead_in;
    const uint8_t *in_planes[PCMOUT_MAX_CHANNELS];
    uint8_t *out_planes[PCMOUT_MAX_CHANNELS];
    size_t samples = run.interleaved ? n * run.channels : n;
    for (unsigned c = 0; c < nplanes; c++) {
      const uint8_t *src = run.interleaved ? in + pos * run.frame_size
                                           : in + c * plane_stride + pos * run.path.in_bytes;
      if (run.path.decode) {
        uint8_t *dst = run.decode_buf + c * run.chunk_frames * run.path.work_bytes;
        pcmout_decode(run.path, src, samples, dst);
        src = dst;
      }
      in_planes[c] = src;
    }
    for (unsigned c = 0; c < out_nplanes; c++)
      out_planes[c] = pcmout_out_plane_at(run, c, 0);
    if (direct && run.filtering && !pcmout_finish_filtering(sink, run, in_planes, n))
      return false;

    size_t out_len;
    if (direct) {
      if (run.route_is_copy) {
        for (unsigned c = 0; c < nplanes; c++)
          out_planes[c] = const_cast<uint8_t *>(in_planes[c]);
      } else {
        pcmout_route(run, in_planes, n);
      }
      out_len = n;
      pcmout_keep_history(run, in_planes, n);
    } else {
      int out = swr_convert(run.resampler, out_planes, static_cast<int>(run.out_capacity),
                            in_planes, static_cast<int>(n));
      out_len = out < 0 ? 0 : static_cast<size_t>(out);
      size_t drop = run.discard < out_len ? run.discard : out_len;
      run.discard -= drop;
      out_len -= drop;
      for (unsigned c = 0; c < out_nplanes; c++)
        out_planes[c] = pcmout_out_plane_at(run, c, drop);
      if (run.lead_in > 0) {
        run.lead_in -= n;
        if (run.lead_in == 0)
          pcmout_stretch(run, pos + n, in_len, scale);
      }
    }

    pthread_mutex_lock(&comp->mutex);
    if (!accounted) {
      sink->play_queue_size -= buf->nFilledLen;
      accounted = true;
    }
    // A latency query during the write counts the frames being written.
    sink->pcm_delay += static_cast<snd_pcm_sframes_t>(out_len);
    pthread_mutex_unlock(&comp->mutex);

    if (!pcmout_emit(sink, run, out_planes, out_len))
      return false;
    // A flush or a stop dropped the rest of this buffer.
    if (run.interrupted)
      break;
    pos += n;
  } while (pos < in_len);
  return true;
}

// Tells the clock the start time (on a new timeline) and the media time being
// heard now. Called with the mutex held; released around the clock's calls.
void pcmout_report_clock(OMX_ALSASINK *sink, pcmout_run &run, OMX_BUFFERHEADERTYPE *buf)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  GOMX_PORT *clock_port = &sink->port_data[1];
  OMX_COMPONENTTYPE *clock = static_cast<OMX_COMPONENTTYPE *>(clock_port->tunnel_comp);

  int64_t pts = omx_ticks_to_s64(buf->nTimeStamp);
  run.tst.nPortIndex = clock_port->tunnel_port;
  run.tst.nTimestamp = buf->nTimeStamp;
  if (buf->nFlags & OMX_BUFFERFLAG_STARTTIME)
    pcmout_reset_resampler(run); // drops what an earlier timeline left inside
  bool new_start = (buf->nFlags & kStartFlags) != 0;
  if (new_start) {
    GOMX_LOG(2, comp, nullptr, "STARTTIME nTimeStamp=%llx\n",
             static_cast<unsigned long long>(pts));
    sink->starttime = pts;
  }
  // What is still in the device and the resampler is heard before this
  // buffer; it holds that much media time at the clock's speed. Clamped: a
  // client's timestamp may lie anywhere in the 64-bit range.
  int64_t scale = pcmout_effective_scale(sink->timescale);
  pts = omx_ticks_sub(pts, static_cast<int64_t>(sink->pcm_delay) * 1000000 * scale /
                               (static_cast<int64_t>(run.rate) << 16));
  int64_t starttime = sink->starttime;

  pthread_mutex_unlock(&comp->mutex);
  // A peer on the clock port that is no clock may have no SetConfig at all.
  if (!clock->SetConfig) {
    pthread_mutex_lock(&comp->mutex);
    return;
  }
  if (new_start)
    clock->SetConfig(clock, OMX_IndexConfigTimeClientStartTime, &run.tst);
  if (pts >= starttime) {
    run.tst.nTimestamp = omx_ticks_from_s64(pts);
    clock->SetConfig(clock, OMX_IndexConfigTimeCurrentAudioReference, &run.tst);
  }
  pthread_mutex_lock(&comp->mutex);
}

// The device or the resampler could not be had, or the device failed for
// good: the component becomes Invalid and the client hears of it.
void pcmout_fail(OMX_ALSASINK *sink, pcmout_run &run)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  pthread_mutex_lock(&comp->mutex);
  gomx_set_state(comp, OMX_StateInvalid);
  __gomx_event(comp, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorInvalidState), 0, nullptr);
  pthread_mutex_unlock(&comp->mutex);
  pcmout_release_run(run);
  GOMX_LOG(2, comp, nullptr, "worker stopped\n");
}

// The device failed for good during the loop (mutex held): the buffer in
// hand, if any, goes back before the component gives up.
void pcmout_give_up(OMX_ALSASINK *sink, pcmout_run &run, OMX_BUFFERHEADERTYPE *buf)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  if (buf)
    __gomx_empty_buffer_done(comp, buf);
  pthread_mutex_unlock(&comp->mutex);
  GOMX_LOG(2, comp, nullptr, "ALSA error: %s\n", "the device cannot be recovered");
  pcmout_fail(sink, run);
}

} // namespace

void pcmout_wait(OMX_ALSASINK *sink, long ms)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_nsec += ms * 1000000L;
  while (ts.tv_nsec > 999999999) {
    ts.tv_nsec -= 1000000000;
    ts.tv_sec += 1;
  }
  pthread_cond_timedwait(&sink->cond_play, &sink->gcomp.mutex, &ts);
}

void *pcmoutsink_worker(void *ptr)
{
  OMX_ALSASINK *sink = static_cast<OMX_ALSASINK *>(ptr);
  GOMX_COMPONENT *comp = &sink->gcomp;
  pthread_setname_np(pthread_self(), "pcmout-play");
  GOMX_LOG(2, comp, nullptr, "worker started\n");

  // The mode and the device name are the client's; the worker only reads
  // them, so a later run starts from the stream's own rate again.
  pcmout_run run;
  char device_name[sizeof sink->device_name];
  pthread_mutex_lock(&comp->mutex);
  memcpy(device_name, sink->device_name, sizeof device_name);
  OMX_AUDIO_PARAM_PCMMODETYPE pcm = sink->pcm;
  snd_pcm_format_t format = sink->pcm_format;
  pthread_mutex_unlock(&comp->mutex);
  int err = pcmout_open_device(sink, run, device_name, pcm, format);
  if (err < 0) {
    GOMX_LOG(2, comp, nullptr, "ALSA error: %s\n", snd_strerror(err));
    pcmout_fail(sink, run);
    return nullptr;
  }
  if (!pcmout_make_resampler(run, format, sink->port_data[0].def.nBufferSize) ||
      !pcmout_make_output(run)) {
    pcmout_fail(sink, run);
    return nullptr;
  }
  omx_init(run.tst);
  GOMX_LOG(2, comp, nullptr, "sample_rate %d, frame_size %d\n", static_cast<int>(run.rate),
           static_cast<int>(run.frame_size));

  pthread_mutex_lock(&comp->mutex);
  run.device_flushes = sink->device_flushes;
  while (comp->wanted_state == OMX_StateExecuting) {
    // A pause, a resume or a flush asked for since the last look; held, the
    // worker sleeps there until the clock runs again.
    if (sink->timescale == 0 || run.paused || sink->device_flushes != run.device_flushes) {
      pthread_mutex_unlock(&comp->mutex);
      run.interrupted = false;
      bool ok = pcmout_follow_requests(sink, run);
      pthread_mutex_lock(&comp->mutex);
      if (!ok) {
        pcmout_give_up(sink, run, nullptr);
        return nullptr;
      }
      continue;
    }
    sink->pcm_state = snd_pcm_state(run.dev);
    // An unplugged card does not come back: the client hears of it now, not
    // at the next write, which may be long in coming.
    if (sink->pcm_state == SND_PCM_STATE_DISCONNECTED) {
      pcmout_give_up(sink, run, nullptr);
      return nullptr;
    }
    snd_pcm_sframes_t delay = 0;
    snd_pcm_delay(run.dev, &delay);
    sink->pcm_delay = delay + static_cast<snd_pcm_sframes_t>(pcmout_resampler_delay(run));

    int32_t scale = sink->timescale;
    auto *buf = scale != 0 ? static_cast<OMX_BUFFERHEADERTYPE *>(gomxq_dequeue(&sink->playq))
                           : nullptr;
    if (!buf) {
      // A running device is followed, for the latency the client may ask;
      // one that is not (run dry, not started) has nothing to follow.
      pcmout_wait(sink, sink->pcm_state == SND_PCM_STATE_RUNNING ? 10 : kIdleLookMs);
      continue;
    }

    bool skip = (buf->nFlags & kSkipFlags) != 0;
    // Audio that is not played has no place on the clock's timeline.
    if (sink->port_data[1].tunnel_comp && !skip && !(buf->nFlags & OMX_BUFFERFLAG_TIME_UNKNOWN))
      pcmout_report_clock(sink, run, buf);

    if (skip) {
      GOMX_LOG(0, comp, nullptr, "skipping: %d bytes, flags %x\n",
               static_cast<int>(buf->nFilledLen), static_cast<unsigned>(buf->nFlags));
      sink->play_queue_size -= buf->nFilledLen;
    } else {
      pthread_mutex_unlock(&comp->mutex);
      bool ok = pcmout_play(sink, run, buf, scale);
      pthread_mutex_lock(&comp->mutex);
      if (!ok) {
        pcmout_give_up(sink, run, buf);
        return nullptr;
      }
    }

    __gomx_process_mark(comp, buf);
    if (buf->nFlags & OMX_BUFFERFLAG_EOS) {
      GOMX_LOG(0, comp, nullptr, "end-of-stream\n");
      pthread_mutex_unlock(&comp->mutex);
      // The client hears of the end only once the last sample was played.
      bool ok = pcmout_flush_tail(sink, run);
      pcmout_drained drained = ok ? pcmout_drain(sink, run) : pcmout_drained::kFailed;
      if (drained == pcmout_drained::kStalled) {
        GOMX_LOG(2, comp, nullptr, "ALSA error: %s\n", "the device stopped playing during the drain");
        ok = false;
      } else if (ok && drained != pcmout_drained::kAbandoned) {
        // A device that cannot be prepared again is gone, and so was the end
        // of the stream.
        ok = snd_pcm_prepare(run.dev) == 0;
      }
      pthread_mutex_lock(&comp->mutex);
      if (!ok) {
        pcmout_give_up(sink, run, buf);
        return nullptr;
      }
      if (drained == pcmout_drained::kAbandoned) {
        // Leaving Executing: the end was not heard, so it is not reported.
        __gomx_empty_buffer_done(comp, buf);
        break;
      }
      sink->pcm_state = SND_PCM_STATE_PREPARED;
      sink->pcm_delay = 0;
      __gomx_event(comp, OMX_EventBufferFlag, 0, buf->nFlags, nullptr);
    }
    __gomx_empty_buffer_done(comp, buf);
  }
  // Leaving for Idle, the client gets back what was never played: a client
  // that then frees its buffers must not leave freed headers in the queue.
  if (comp->wanted_state == OMX_StateIdle)
    pcmoutsink_audio_flush(comp, &sink->port_data[0]);
  pthread_mutex_unlock(&comp->mutex);

  // No drain: what is still in the device is dropped.
  pcmout_release_run(run);
  GOMX_LOG(2, comp, nullptr, "worker stopped\n");
  return nullptr;
}

OMX_ERRORTYPE pcmoutsink_audio_do_buffer(GOMX_COMPONENT *comp, GOMX_PORT *,
                                         OMX_BUFFERHEADERTYPE *buf)
{
  OMX_ALSASINK *sink = pcmoutsink_from(comp);
  sink->play_queue_size += buf->nFilledLen;
  gomxq_enqueue(&sink->playq, buf);
  return OMX_ErrorNone;
}

void pcmoutsink_audio_taken(GOMX_COMPONENT *comp, GOMX_PORT *)
{
  // Signalled with the mutex released: woken at once on a single core, the
  // worker would only block on the mutex the client still holds.
  pthread_cond_signal(&pcmoutsink_from(comp)->cond_play);
}

OMX_ERRORTYPE pcmoutsink_audio_flush(GOMX_COMPONENT *comp, GOMX_PORT *)
{
  OMX_ALSASINK *sink = pcmoutsink_from(comp);
  // What the device holds and the rest of the buffer being written are
  // dropped by the worker at its next look (within a room wait).
  sink->device_flushes++;
  pcmout_wake_worker(sink);
  // The buffer the worker is writing is not here; the worker returns it.
  // Only what is queued now: a tunnelled peer may send a returned buffer
  // straight back, and that one is for after the flush. All of it leaves the
  // queue before the first goes back: returning one lets go of the mutex,
  // and the worker must not take the next one to play meanwhile.
  std::vector<OMX_BUFFERHEADERTYPE *> flushed;
  flushed.reserve(sink->playq.num);
  while (auto *buf = static_cast<OMX_BUFFERHEADERTYPE *>(gomxq_dequeue(&sink->playq))) {
    sink->play_queue_size -= buf->nFilledLen;
    flushed.push_back(buf);
  }
  for (OMX_BUFFERHEADERTYPE *buf : flushed)
    __gomx_empty_buffer_done(comp, buf);
  return OMX_ErrorNone;
}
