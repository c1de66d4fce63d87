// A virtual sound card for tests and benchmarks, as an ALSA external PCM
// ("type testcard"). It consumes frames at the real-time pace of its rate,
// like a card's DMA, so blocking writes, delays and underruns behave as on
// hardware; it can refuse every rate but a fixed one, disconnect itself a set
// time after it first started, and record what it played together with the
// monotonic time at which each frame was heard.
//
// Definition options (see testcard.conf.in for the PCM names):
//   rate N         only this rate (0 or absent: 8000 to 192000)
//   rates "A B"    only these rates (a string of numbers or a list)
//   channels_min N at least N channels (default 1)
//   channels_max N at most N channels (default 8)
//   channels "2 8" only these channel counts (instead of the range)
//   formats "S16_LE S32_LE"  only these formats (ALSA's names; default every
//                  one the render component may hand a device)
//   access "RW_INTERLEAVED"  only these access types (default both)
//   chmaps [ "FL FR" "FL FR LFE FC RL RR" ]  the channel maps it states, one
//                  or more per channel count (default none: the card has no map)
//   chmap_type T   fixed (default), var (positions may be set in any order)
//                  or paired (pairs of positions may be set in any order)
//   pause B        the card can pause (default true); if false it states so
//                  and has no pause callback
//   drift X        plays X times faster than its nominal rate (1.001: a
//                  crystal 1000 ppm fast), as a card's clock drifts
//   refuse_open B  opening fails with -EBUSY, as a card held by another program
//   refuse_hw_params B  every hardware configuration is refused (-EINVAL)
//   gone_ms N      the card disconnects N ms after its first start (0: never)
//   gone_frame N   the card disconnects once record frame N is due (0: never)
//   suspend_frame N  the card suspends (-ESTRPIPE) once record frame N is due
//   resumable B    a suspended card resumes (default true); if false it never
//                  does: it stays SUSPENDED, writes and prepare fail -ESTRPIPE
//   stall_frame N  the card stops consuming at record frame N, without an
//                  error: writes block and the state stays RUNNING
//   drop_frame N   once record frame N is due the card reports an underrun
//                  though it still holds what it was given, as a sound
//                  server's plugin does when the server fell behind; its
//                  delay still counts those frames, and the prepare that
//                  recovers it drops them, never heard
//   record "PATH"  append the frames to PATH.raw and the timeline to PATH.log
//                  (relative paths are the program's current directory; ""
//                  records nothing)
//
// The timeline (PATH.log) has one event a line; "rec" counts frames of
// PATH.raw:
//   hw rate=R channels=C format=F access=A buffer=B period=P [chmap=FL,FR]
//   chmap map=FL,FR    the application set this map: device channel i plays
//                      position i from now on
//   start rec=K ns=T   frame K of the record is heard at monotonic time T,
//                      frame K+i at T + i/R seconds (until the next stop)
//   stop rec=E ns=T    played up to frame E (exclusive); later frames of the
//                      record before the next start were dropped, never heard
//   xrun rec=E ns=T    underrun: everything up to E was heard, then nothing
//                      (after drop_frame, the frames up to the next start
//                      were dropped, never heard)
//   gone rec=E ns=T    disconnected; heard up to E
//   suspend rec=E ns=T suspended; heard up to E (a resume starts again at E)
//   stall rec=E ns=T   stopped consuming at E (for good)
//   pause rec=E ns=T   paused at E; the next start goes on from E, a stop
//                      (logged too) drops what it held
// The hw line also gives drift=X when the card is not exact; frames then
// follow one another every 1/(R*X) s.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testcard_chmap.h"

namespace {

int64_t testcard_now_ns()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/// One open of the card. io comes first: ALSA hands callbacks the ioplug.
struct testcard
{
  snd_pcm_ioplug_t io;
  // From the definition.
  unsigned fixed_rate = 0;   ///< 0: any rate in the range
  std::vector<unsigned> rates;   ///< if not empty, only these rates
  unsigned channels_min = 1;
  unsigned channels_max = 8;
  std::vector<unsigned> channel_list; ///< if not empty, only these counts
  std::vector<unsigned> formats; ///< if not empty, only these formats
  std::vector<unsigned> access;  ///< if not empty, only these access types
  testcard_chmaps chmaps;
  bool can_pause = true;
  double drift = 1.0;        ///< actual rate / nominal rate
  bool refuse_open = false;
  bool refuse_hw_params = false;
  int64_t gone_ns = 0;       ///< disconnect this long after the first start; 0 never
  uint64_t gone_frame = 0;    ///< disconnect at this record frame; 0 never
  uint64_t suspend_frame = 0; ///< suspend at this record frame; 0 never
  bool resumable = true;
  uint64_t stall_frame = 0;   ///< stop consuming at this record frame; 0 never
  uint64_t drop_frame = 0;    ///< report an underrun while holding frames, here; 0 never
  std::string record;        ///< path prefix of the record, empty for none
  // Set by hw_params.
  size_t frame_bytes = 0;              ///< bytes of one recorded (interleaved) frame
  snd_pcm_uframes_t boundary = 0;      ///< where the reported position wraps
  std::vector<unsigned char> scratch;  ///< one transfer made interleaved
  // The stream since the last prepare, in frames.
  uint64_t written = 0;  ///< frames taken from the application
  uint64_t heard = 0;    ///< frames played out, at most written
  bool started = false;  ///< consuming since start_ns
  bool paused = false;   ///< stopped by a pause, holding what it was given
  int64_t start_ns = 0;  ///< when frame `heard_at_start` was heard
  uint64_t heard_at_start = 0;
  uint64_t rec_at_prepare = 0; ///< record frame of the stream's frame 0
  // Whole life.
  int64_t first_start_ns = 0; ///< 0 until the first start
  bool gone = false;
  bool suspended = false;      ///< until resumed (for good if not resumable)
  bool suspend_done = false;   ///< suspends once
  bool stalled = false;        ///< for good
  bool drop_done = false;      ///< reports the false underrun once
  bool dropping = false;       ///< in that underrun, until the next prepare
  uint64_t rec_frames = 0; ///< frames in the record
  int timer_fd = -1;       ///< ticks once a period, like a card's interrupt
  FILE *raw = nullptr;
  FILE *log = nullptr;
};

testcard *testcard_of(snd_pcm_ioplug_t *io)
{
  return static_cast<testcard *>(io->private_data);
}

void testcard_log(testcard *card, const char *what, uint64_t rec, int64_t ns)
{
  if (!card->log)
    return;
  fprintf(card->log, "%s rec=%llu ns=%lld\n", what, static_cast<unsigned long long>(rec),
          static_cast<long long>(ns));
  fflush(card->log);
}

/// A fault due at record frame `frame`: everything before it was heard, the
/// card stops consuming there and takes `state`.
void testcard_stop_at(testcard *card, uint64_t frame, const char *what, snd_pcm_state_t state,
                      int64_t now)
{
  card->heard = frame - card->rec_at_prepare;
  card->started = false;
  if (card->raw)
    fflush(card->raw);
  testcard_log(card, what, frame, now);
  snd_pcm_ioplug_set_state(&card->io, state);
}

/// Brings `heard` up to now; false once the card has gone.
bool testcard_update(testcard *card)
{
  if (card->gone)
    return false;
  int64_t now = testcard_now_ns();
  if (card->gone_ns && card->first_start_ns && now - card->first_start_ns >= card->gone_ns) {
    if (card->started) {
      uint64_t at = card->heard_at_start +
                    static_cast<uint64_t>(
                        static_cast<double>(card->gone_ns -
                                            (card->start_ns - card->first_start_ns)) *
                        1e-9 * card->io.rate * card->drift);
      card->heard = at < card->written ? at : card->written;
    }
    card->gone = true;
    card->started = false;
    if (card->raw)
      fflush(card->raw);
    testcard_log(card, "gone", card->rec_at_prepare + card->heard, now);
    snd_pcm_ioplug_set_state(&card->io, SND_PCM_STATE_DISCONNECTED);
    return false;
  }
  if (card->started && !card->stalled) {
    uint64_t played = static_cast<uint64_t>(static_cast<double>(now - card->start_ns) * 1e-9 *
                                            card->io.rate * card->drift);
    uint64_t at = card->heard_at_start + played;
    card->heard = at < card->written ? at : card->written;
    // Faults due at a record frame, the earliest first.
    uint64_t rec = card->rec_at_prepare + card->heard;
    uint64_t heard_before = card->rec_at_prepare + card->heard_at_start;
    auto due = [&](uint64_t frame) { return frame && frame > heard_before && rec >= frame; };
    if (due(card->gone_frame)) {
      card->gone = true;
      testcard_stop_at(card, card->gone_frame, "gone", SND_PCM_STATE_DISCONNECTED, now);
      return false;
    }
    if (!card->suspend_done && due(card->suspend_frame)) {
      card->suspend_done = true;
      card->suspended = true;
      testcard_stop_at(card, card->suspend_frame, "suspend", SND_PCM_STATE_SUSPENDED, now);
      return true;
    }
    if (!card->drop_done && due(card->drop_frame)) {
      card->drop_done = true;
      card->dropping = true;
      testcard_stop_at(card, card->drop_frame, "xrun", SND_PCM_STATE_XRUN, now);
      return true;
    }
    if (due(card->stall_frame)) {
      card->heard = card->stall_frame - card->rec_at_prepare;
      card->stalled = true;
      // A stalled DMA raises no more period interrupts.
      struct itimerspec off = {};
      timerfd_settime(card->timer_fd, 0, &off, nullptr);
      if (card->raw)
        fflush(card->raw);
      testcard_log(card, "stall", card->stall_frame, now);
    }
  }
  return true;
}

int testcard_start(snd_pcm_ioplug_t *io)
{
  testcard *card = testcard_of(io);
  if (!testcard_update(card))
    return -ENODEV;
  if (card->suspended)
    return -ESTRPIPE;
  card->start_ns = testcard_now_ns();
  if (!card->first_start_ns)
    card->first_start_ns = card->start_ns;
  card->heard_at_start = card->heard;
  card->started = true;
  card->paused = false;
  // Period interrupts from now on, in phase with the stream.
  int64_t period_ns = static_cast<int64_t>(static_cast<double>(io->period_size) * 1e9 /
                                           (io->rate * card->drift));
  struct itimerspec its = {};
  its.it_interval.tv_sec = static_cast<time_t>(period_ns / 1000000000);
  its.it_interval.tv_nsec = static_cast<long>(period_ns % 1000000000);
  its.it_value = its.it_interval;
  timerfd_settime(card->timer_fd, 0, &its, nullptr);
  if (card->raw)
    fflush(card->raw);
  testcard_log(card, "start", card->rec_at_prepare + card->heard, card->start_ns);
  return 0;
}

int testcard_stop(snd_pcm_ioplug_t *io)
{
  testcard *card = testcard_of(io);
  // A paused card that is stopped drops what it held: that is logged too.
  if (testcard_update(card) && (card->started || card->paused)) {
    card->started = false;
    card->paused = false;
    if (card->raw)
      fflush(card->raw);
    testcard_log(card, "stop", card->rec_at_prepare + card->heard, testcard_now_ns());
  }
  return 0;
}

/// Brings the card up to now; true if its buffer has just run dry (an
/// underrun, as the card's DMA would report it).
bool testcard_ran_dry(testcard *card)
{
  if (testcard_update(card) && card->started && !card->stalled &&
      card->heard >= card->written && card->io.state == SND_PCM_STATE_RUNNING) {
    card->started = false;
    if (card->raw)
      fflush(card->raw);
    testcard_log(card, "xrun", card->rec_at_prepare + card->heard, testcard_now_ns());
    return true;
  }
  return false;
}

snd_pcm_sframes_t testcard_pointer(snd_pcm_ioplug_t *io)
{
  testcard *card = testcard_of(io);
  if (testcard_ran_dry(card) || card->dropping)
    return -EPIPE;
  // After a disconnect the position stands; the state already says why.
  return static_cast<snd_pcm_sframes_t>(card->heard % card->boundary);
}

snd_pcm_sframes_t testcard_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                    snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
  testcard *card = testcard_of(io);
  if (!testcard_update(card))
    return -ENODEV;
  if (card->suspended)
    return -ESTRPIPE;
  if (card->raw) {
    // Recorded interleaved whatever the access, in the stream's format.
    size_t sample_bytes = card->frame_bytes / io->channels;
    if (card->scratch.size() < size * card->frame_bytes)
      card->scratch.resize(size * card->frame_bytes);
    for (unsigned c = 0; c < io->channels; c++) {
      const snd_pcm_channel_area_t &a = areas[c];
      const unsigned char *base = static_cast<const unsigned char *>(a.addr);
      for (snd_pcm_uframes_t i = 0; i < size; i++) {
        const unsigned char *src = base + (a.first + (offset + i) * a.step) / 8;
        memcpy(&card->scratch[i * card->frame_bytes + c * sample_bytes], src, sample_bytes);
      }
    }
    fwrite(card->scratch.data(), card->frame_bytes, size, card->raw);
  }
  card->written += size;
  card->rec_frames += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int testcard_prepare(snd_pcm_ioplug_t *io)
{
  testcard *card = testcard_of(io);
  if (!testcard_update(card))
    return -ENODEV;
  if (card->suspended) {
    if (!card->resumable)
      return -ESTRPIPE;
    // Prepared instead of resumed: what the buffer held is dropped.
    card->suspended = false;
  }
  if (card->started || card->paused) {
    card->started = false;
    card->paused = false;
    testcard_log(card, "stop", card->rec_at_prepare + card->heard, testcard_now_ns());
  }
  card->dropping = false;
  card->written = 0;
  card->heard = 0;
  card->rec_at_prepare = card->rec_frames;
  return 0;
}

int testcard_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *)
{
  testcard *card = testcard_of(io);
  if (card->refuse_hw_params)
    return -EINVAL;
  card->frame_bytes = static_cast<size_t>(snd_pcm_format_physical_width(io->format)) / 8 *
                      io->channels;
  // The boundary ALSA itself computes from the buffer size.
  card->boundary = io->buffer_size;
  while (card->boundary * 2 <= LONG_MAX - io->buffer_size)
    card->boundary *= 2;
  if (card->log) {
    fprintf(card->log, "hw rate=%u channels=%u format=%s access=%s buffer=%lu period=%lu",
            io->rate, io->channels, snd_pcm_format_name(io->format),
            snd_pcm_access_name(io->access), static_cast<unsigned long>(io->buffer_size),
            static_cast<unsigned long>(io->period_size));
    if (card->drift != 1.0)
      fprintf(card->log, " drift=%.9g", card->drift);
    std::vector<unsigned> map = testcard_chmap_in_use(card->chmaps, io->channels);
    if (!map.empty())
      fprintf(card->log, " chmap=%s", testcard_chmap_text(map).c_str());
    fputc('\n', card->log);
    fflush(card->log);
  }
  return 0;
}

int testcard_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                          unsigned short *revents)
{
  testcard *card = testcard_of(io);
  uint64_t ticks;
  if (nfds >= 1 && (pfd[0].revents & POLLIN))
    while (read(card->timer_fd, &ticks, sizeof ticks) == sizeof ticks) {
    }
  if (!testcard_update(card) || card->suspended || card->dropping) {
    // The waiting write wakes and reads the reason from the state.
    *revents = POLLOUT | POLLERR;
    return 0;
  }
  uint64_t queued = card->written - card->heard;
  uint64_t room = io->buffer_size > queued ? io->buffer_size - queued : 0;
  *revents = room >= io->period_size ? POLLOUT : 0;
  return 0;
}

int testcard_resume(snd_pcm_ioplug_t *io)
{
  testcard *card = testcard_of(io);
  if (!testcard_update(card))
    return -ENODEV;
  if (!card->suspended)
    return 0;
  // Stays suspended. (libasound's ioplug layer reports every resume as
  // done whatever this returns, so recovery claims success and the next
  // write fails again with -ESTRPIPE.)
  if (!card->resumable)
    return -ENOSYS;
  // Playing on from where it stopped: nothing that was queued is lost.
  card->suspended = false;
  snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
  return testcard_start(io);
}

/// Frames written and not yet heard, up to this moment.
int testcard_delay(snd_pcm_ioplug_t *io, snd_pcm_sframes_t *delayp)
{
  testcard *card = testcard_of(io);
  if (testcard_ran_dry(card)) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
    return -EPIPE;
  }
  if (card->gone)
    return -ENODEV;
  if (card->suspended)
    return -ESTRPIPE;
  // In the false underrun the frames it holds still count, as a server's
  // latency does.
  *delayp = static_cast<snd_pcm_sframes_t>(card->written - card->heard);
  return 0;
}

int testcard_close(snd_pcm_ioplug_t *io)
{
  testcard *card = testcard_of(io);
  if (card->timer_fd >= 0)
    close(card->timer_fd);
  if (card->raw)
    fclose(card->raw);
  if (card->log) {
    fputs("close\n", card->log);
    fclose(card->log);
  }
  delete card;
  return 0;
}

/// Stops consuming where it is; going on later starts again from there.
int testcard_pause(snd_pcm_ioplug_t *io, int enable)
{
  testcard *card = testcard_of(io);
  if (!testcard_update(card))
    return -ENODEV;
  if (!enable)
    return testcard_start(io);
  if (card->started) {
    card->started = false;
    card->paused = true;
    struct itimerspec off = {};
    timerfd_settime(card->timer_fd, 0, &off, nullptr);
    if (card->raw)
      fflush(card->raw);
    testcard_log(card, "pause", card->rec_at_prepare + card->heard, testcard_now_ns());
  }
  return 0;
}

snd_pcm_chmap_query_t **testcard_query_chmaps(snd_pcm_ioplug_t *io)
{
  return testcard_chmap_query(testcard_of(io)->chmaps);
}

snd_pcm_chmap_t *testcard_get_chmap(snd_pcm_ioplug_t *io)
{
  std::vector<unsigned> map = testcard_chmap_in_use(testcard_of(io)->chmaps, io->channels);
  if (map.empty())
    return nullptr;
  auto *m = static_cast<snd_pcm_chmap_t *>(malloc(sizeof(snd_pcm_chmap_t) +
                                                   map.size() * sizeof(unsigned)));
  if (!m)
    return nullptr;
  m->channels = static_cast<unsigned>(map.size());
  memcpy(m->pos, map.data(), map.size() * sizeof(unsigned));
  return m;
}

int testcard_set_chmap(snd_pcm_ioplug_t *io, const snd_pcm_chmap_t *map)
{
  testcard *card = testcard_of(io);
  // As a driver: a map for the channel count configured, once there is one.
  if (map && io->channels && map->channels != io->channels)
    return -EINVAL;
  int err = testcard_chmap_set(card->chmaps, map);
  if (err == 0 && card->log) {
    fprintf(card->log, "chmap map=%s\n", testcard_chmap_text(card->chmaps.current).c_str());
    fflush(card->log);
  }
  return err;
}

const snd_pcm_ioplug_callback_t testcard_callbacks = {
    .start = testcard_start,
    .stop = testcard_stop,
    .pointer = testcard_pointer,
    .transfer = testcard_transfer,
    .close = testcard_close,
    .hw_params = testcard_hw_params,
    .hw_free = nullptr,
    .sw_params = nullptr,
    .prepare = testcard_prepare,
    .drain = nullptr,
    .pause = testcard_pause,
    .resume = testcard_resume,
    .poll_descriptors_count = nullptr,
    .poll_descriptors = nullptr,
    .poll_revents = testcard_poll_revents,
    .dump = nullptr,
    .delay = testcard_delay,
    .query_chmaps = testcard_query_chmaps,
    .get_chmap = testcard_get_chmap,
    .set_chmap = testcard_set_chmap,
};

/// The same for a card that cannot pause: libasound states
/// SND_PCM_INFO_PAUSE only when there is a pause callback.
const snd_pcm_ioplug_callback_t testcard_callbacks_nopause = [] {
  snd_pcm_ioplug_callback_t c = testcard_callbacks;
  c.pause = nullptr;
  return c;
}();

// Every format the render component may hand a device.
const unsigned testcard_formats[] = {
    SND_PCM_FORMAT_S8,     SND_PCM_FORMAT_U8,     SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE,
    SND_PCM_FORMAT_U16_LE, SND_PCM_FORMAT_U16_BE, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE,
    SND_PCM_FORMAT_U24_LE, SND_PCM_FORMAT_U24_BE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE,
    SND_PCM_FORMAT_U32_LE, SND_PCM_FORMAT_U32_BE, SND_PCM_FORMAT_A_LAW,  SND_PCM_FORMAT_MU_LAW,
};

int testcard_constrain(testcard *card)
{
  static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                    SND_PCM_ACCESS_RW_NONINTERLEAVED};
  snd_pcm_ioplug_t *io = &card->io;
  int err;
  int rates_err = 0;
  if (!card->rates.empty())
    rates_err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE,
                                              static_cast<unsigned>(card->rates.size()),
                                              card->rates.data());
  else if (card->fixed_rate)
    rates_err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, card->fixed_rate,
                                                card->fixed_rate);
  else
    rates_err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if ((err = card->access.empty()
                 ? snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)
                 : snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS,
                                                 static_cast<unsigned>(card->access.size()),
                                                 card->access.data())) < 0 ||
      (err = card->formats.empty()
                 ? snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT,
                                                 sizeof testcard_formats /
                                                     sizeof testcard_formats[0],
                                                 testcard_formats)
                 : snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT,
                                                 static_cast<unsigned>(card->formats.size()),
                                                 card->formats.data())) < 0 ||
      (err = card->channel_list.empty()
                 ? snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS,
                                                   card->channels_min, card->channels_max)
                 : snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_CHANNELS,
                                                 static_cast<unsigned>(card->channel_list.size()),
                                                 card->channel_list.data())) < 0 ||
      (err = rates_err) < 0 ||
      // Sizes a DMA engine would allow: up to 1 MiB, at least two periods.
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256,
                                             1024 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                             512 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
    return err;
  return 0;
}

/// The entries of a compound field, or the field itself when it is one value.
std::vector<snd_config_t *> testcard_items(snd_config_t *n)
{
  std::vector<snd_config_t *> items;
  if (snd_config_get_type(n) == SND_CONFIG_TYPE_COMPOUND) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, n) items.push_back(snd_config_iterator_entry(i));
  } else {
    items.push_back(n);
  }
  return items;
}

/// The words of a field given as one string ("S16_LE S32_LE") or a list.
bool testcard_words(snd_config_t *n, std::vector<std::string> *out)
{
  for (snd_config_t *item : testcard_items(n)) {
    char *text = nullptr;
    if (snd_config_get_ascii(item, &text) < 0)
      return false;
    std::string word;
    for (const char *p = text;; p++) {
      if (*p && *p != ' ' && *p != ',') {
        word += *p;
        continue;
      }
      if (!word.empty())
        out->push_back(word);
      word.clear();
      if (!*p)
        break;
    }
    free(text);
  }
  return !out->empty();
}

bool testcard_access_value(const std::string &name, unsigned *v)
{
  for (snd_pcm_access_t a : {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED})
    if (name == snd_pcm_access_name(a)) {
      *v = a;
      return true;
    }
  return false;
}

/// The lists: rates, channels, formats, access.
int testcard_read_list(testcard *card, const char *id, snd_config_t *n)
{
  std::vector<std::string> words;
  if (!testcard_words(n, &words)) {
    SNDERR("testcard: %s must name at least one value", id);
    return -EINVAL;
  }
  for (const std::string &w : words) {
    if (!strcmp(id, "rates") || !strcmp(id, "channels")) {
      char *end;
      unsigned long r = strtoul(w.c_str(), &end, 10);
      if (*end || r == 0) {
        SNDERR("testcard: bad %s %s", id, w.c_str());
        return -EINVAL;
      }
      (!strcmp(id, "rates") ? card->rates : card->channel_list).push_back(static_cast<unsigned>(r));
    } else if (!strcmp(id, "formats")) {
      snd_pcm_format_t f = snd_pcm_format_value(w.c_str());
      if (f == SND_PCM_FORMAT_UNKNOWN) {
        SNDERR("testcard: bad format %s", w.c_str());
        return -EINVAL;
      }
      card->formats.push_back(static_cast<unsigned>(f));
    } else {
      unsigned a;
      if (!testcard_access_value(w, &a)) {
        SNDERR("testcard: bad access %s", w.c_str());
        return -EINVAL;
      }
      card->access.push_back(a);
    }
  }
  return 0;
}

/// The channel maps: a list of strings, one map each ("FL FR LFE FC RL RR"),
/// or one string for a single map.
int testcard_read_chmaps(testcard *card, snd_config_t *n)
{
  for (snd_config_t *item : testcard_items(n)) {
    std::vector<std::string> words;
    std::vector<unsigned> map;
    if (!testcard_words(item, &words) || !testcard_chmap_parse(words, &map)) {
      SNDERR("testcard: chmaps must be maps of ALSA's position names");
      return -EINVAL;
    }
    card->chmaps.maps.push_back(map);
  }
  return 0;
}

int testcard_read_conf(testcard *card, snd_config_t *conf)
{
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf)
  {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0)
      continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
      continue;
    long v;
    if (!strcmp(id, "rate") || !strcmp(id, "channels_min") || !strcmp(id, "channels_max") ||
        !strcmp(id, "gone_ms") || !strcmp(id, "gone_frame") || !strcmp(id, "suspend_frame") ||
        !strcmp(id, "stall_frame") || !strcmp(id, "drop_frame")) {
      if (snd_config_get_integer(n, &v) < 0 || v < 0) {
        SNDERR("testcard: %s must be a non-negative integer", id);
        return -EINVAL;
      }
      if (!strcmp(id, "rate"))
        card->fixed_rate = static_cast<unsigned>(v);
      else if (!strcmp(id, "channels_min"))
        card->channels_min = v > 0 ? static_cast<unsigned>(v) : 1;
      else if (!strcmp(id, "channels_max"))
        card->channels_max = v > 0 ? static_cast<unsigned>(v) : 1;
      else if (!strcmp(id, "gone_ms"))
        card->gone_ns = static_cast<int64_t>(v) * 1000000;
      else if (!strcmp(id, "gone_frame"))
        card->gone_frame = static_cast<uint64_t>(v);
      else if (!strcmp(id, "suspend_frame"))
        card->suspend_frame = static_cast<uint64_t>(v);
      else if (!strcmp(id, "drop_frame"))
        card->drop_frame = static_cast<uint64_t>(v);
      else
        card->stall_frame = static_cast<uint64_t>(v);
      continue;
    }
    if (!strcmp(id, "rates") || !strcmp(id, "channels") || !strcmp(id, "formats") ||
        !strcmp(id, "access")) {
      int err = testcard_read_list(card, id, n);
      if (err < 0)
        return err;
      continue;
    }
    if (!strcmp(id, "chmaps")) {
      int err = testcard_read_chmaps(card, n);
      if (err < 0)
        return err;
      continue;
    }
    if (!strcmp(id, "chmap_type")) {
      const char *s;
      if (snd_config_get_string(n, &s) < 0 || !testcard_chmap_type(s, &card->chmaps.type)) {
        SNDERR("testcard: chmap_type must be fixed, var or paired");
        return -EINVAL;
      }
      continue;
    }
    if (!strcmp(id, "refuse_open") || !strcmp(id, "refuse_hw_params") ||
        !strcmp(id, "resumable") || !strcmp(id, "pause")) {
      int b = snd_config_get_bool(n);
      if (b < 0) {
        SNDERR("testcard: %s must be a boolean", id);
        return -EINVAL;
      }
      (!strcmp(id, "refuse_open")        ? card->refuse_open
       : !strcmp(id, "refuse_hw_params") ? card->refuse_hw_params
       : !strcmp(id, "pause")            ? card->can_pause
                                         : card->resumable) = b != 0;
      continue;
    }
    if (!strcmp(id, "drift")) {
      double d;
      if (snd_config_get_ireal(n, &d) < 0 || !(d > 0.5 && d < 2.0)) {
        SNDERR("testcard: drift must be a number near 1");
        return -EINVAL;
      }
      card->drift = d;
      continue;
    }
    if (!strcmp(id, "record")) {
      const char *s;
      if (snd_config_get_string(n, &s) < 0) {
        SNDERR("testcard: record must be a string");
        return -EINVAL;
      }
      card->record = s;
      continue;
    }
    SNDERR("testcard: unknown field %s", id);
    return -EINVAL;
  }
  return 0;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(testcard)
{
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) {
    SNDERR("testcard: playback only");
    return -EINVAL;
  }
  testcard *card = new testcard();
  int err = testcard_read_conf(card, conf);
  if (err < 0 || card->refuse_open) {
    delete card;
    return err < 0 ? err : -EBUSY;
  }
  card->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (card->timer_fd < 0) {
    err = -errno;
    delete card;
    return err;
  }
  if (!card->record.empty()) {
    card->raw = fopen((card->record + ".raw").c_str(), "wb");
    card->log = fopen((card->record + ".log").c_str(), "w");
    if (!card->raw || !card->log) {
      err = -errno;
      if (card->raw)
        fclose(card->raw);
      if (card->log)
        fclose(card->log);
      close(card->timer_fd);
      delete card;
      return err;
    }
  }

  card->io.version = SND_PCM_IOPLUG_VERSION;
  card->io.name = "Test card";
  card->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  card->io.poll_fd = card->timer_fd;
  card->io.poll_events = POLLIN;
  card->io.mmap_rw = 0;
  card->io.callback = card->can_pause ? &testcard_callbacks : &testcard_callbacks_nopause;
  card->io.private_data = card;
  err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
  if (err < 0) {
    testcard_close(&card->io);
    return err;
  }
  err = testcard_constrain(card);
  if (err < 0) {
    snd_pcm_ioplug_delete(&card->io); // calls testcard_close
    return err;
  }
  *pcmp = card->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(testcard)
}
