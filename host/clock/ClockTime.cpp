// Media time: scale, clock state, references, and what the clock's buffers carry.
#include <climits>

#include "clock/ClockComponent.h"

namespace hostclock
{

// Computes the media time at a given wall time without changing the clock; the caller holds the
// mutex. While not Running the reference itself is the answer, whatever wall is.
int64_t media_at(const Clock &c, int64_t wall)
{
  if (c.clock_state != OMX_TIME_ClockStateRunning)
    return c.media_ref;
  // Elapsed times the Q16 scale, split so that the product stays in 64 bits
  // for any sane time; a reference at the ends of the range (a client's
  // timestamp may be anything) saturates instead of overflowing.
  int64_t elapsed = wall - c.wall_ref;
  // For a scale of 0x18000 (1.5), whole is 1 and frac 0x8000: one second elapsed gives 1000000
  // plus 32768000000 >> 16 = 500000, so 1500000. For -0x8000 (-0.5), the shift rounds down to
  // whole -1 with frac 0x8000, giving -1000000 + 500000 = -500000.
  int64_t whole = c.scale >> 16;
  int64_t frac = c.scale & 0xffff;
  int64_t a, b, media;
  // The limit follows the direction of travel: elapsed time and scale of equal sign push media
  // time up, to INT64_MAX, and opposite signs push it down, to INT64_MIN.
  if (__builtin_mul_overflow(elapsed, whole, &a) || __builtin_mul_overflow(elapsed, frac, &b) ||
      __builtin_add_overflow(c.media_ref, a, &media) ||
      __builtin_add_overflow(media, b >> 16, &media))
    return (elapsed < 0) == (c.scale < 0) ? INT64_MAX : INT64_MIN;
  return media;
}

void fill_media_time(const Clock &c, OMX_BUFFERHEADERTYPE *hdr)
{
  // One wall reading serves both times, so the pair describes a single instant and a receiver can
  // extrapolate from it with xScale. Two readings would put the delay between them into the
  // result.
  int64_t wall = HostClock_WallTime();
  int64_t media = media_at(c, wall);
  OMX_TIME_MEDIATIMETYPE t;
  init(t);
  t.nClientPrivate = 0;
  // Only the latest reason is kept. If the scale and then the state change before delivery, one
  // buffer goes out marked as a state change, yet it carries the new scale as well.
  t.eUpdateType = c.gen_reason;
  t.nMediaTimestamp = to_ticks(media);
  t.nOffset = to_ticks(0);
  t.nWallTimeAtMediaTime = to_ticks(wall);
  t.xScale = c.scale;
  t.eState = c.clock_state;
  // The buffer needs room for the whole structure, which is why set_parameter refuses a smaller
  // nBufferSize.
  std::memcpy(hdr->pBuffer, &t, sizeof t);
  hdr->nOffset = 0;
  hdr->nFilledLen = sizeof t;
  hdr->nFlags = 0;
  hdr->nTimeStamp = to_ticks(media);
}

namespace
{

/// Restarts the reference at the current media time, before the scale or the
/// state changes, so that the media time does not jump.
void rebase(Clock &c)
{
  // After 2 s at normal speed from reference 0, doubling the scale without this step would make
  // media time leap from 2 s to 4 s. Rebasing moves the reference to 2 s, and the new scale counts
  // only from there.
  int64_t wall = HostClock_WallTime();
  c.media_ref = media_at(c, wall);
  c.wall_ref = wall;
}

/// A change every holder of a buffer must hear of.
void bump(Clock &c, OMX_TIME_UPDATETYPE why)
{
  // Raising gen makes pending find every buffer whose sent value is lower, and the notification
  // lets the thread test for that. The caller holds the mutex.
  c.gen++;
  c.gen_reason = why;
  c.wake.notify_all();
}

void record(Clock &c, OMX_INDEXTYPE index, const OMX_TIME_CONFIG_TIMESTAMPTYPE &ts, int64_t wall)
{
  HostClockReference r{index, ts.nPortIndex, from_ticks(ts.nTimestamp), wall};
  // Grows only until full, then overwrites the oldest.
  if (c.refs.size() < HOSTCLOCK_REFERENCES_KEPT)
    c.refs.push_back(r);
  else
    c.refs[c.ref_counts.total % HOSTCLOCK_REFERENCES_KEPT] = r;
  // Counted after the slot is chosen: the reference that arrives with total at 4096 goes to slot
  // 0, the oldest, and the next to slot 1. HostClock_References relies on this to find the oldest
  // entry.
  c.ref_counts.total++;
  if (index == OMX_IndexConfigTimeClientStartTime)
    c.ref_counts.start_times++;
  else
    c.ref_counts.audio++;
  // Wakes HostClock_WaitReferences, which waits on its own condition variable, not on the
  // thread's.
  c.changed.notify_all();
}

void start_running(Clock &c, int64_t start)
{
  c.clock_state = OMX_TIME_ClockStateRunning;
  c.start_time = start;
  // With the reference at start and the wall time at now, media_at yields start at this instant
  // and advances from there.
  c.media_ref = start;
  c.wall_ref = HostClock_WallTime();
  bump(c, OMX_TIME_UpdateClockStateChanged);
}

OMX_ERRORTYPE set_clock_state(Clock &c, const OMX_TIME_CONFIG_CLOCKSTATETYPE &s)
{
  switch (s.eState) {
  case OMX_TIME_ClockStateRunning:
    // Running again restarts from the new start time without a state change.
    c.start_offset = from_ticks(s.nOffset);
    // gen stays as it is on this path, so the peers are sent no buffer for the new start time.
    if (c.clock_state == OMX_TIME_ClockStateRunning) {
      c.start_time = c.media_ref = from_ticks(s.nStartTime);
      c.wall_ref = HostClock_WallTime();
      return OMX_ErrorNone;
    }
    start_running(c, from_ticks(s.nStartTime));
    return OMX_ErrorNone;
  case OMX_TIME_ClockStateWaitingForStartTime:
    // Must come before clock_state changes: once the state is no longer Running, media_at returns
    // the old reference and the time run since would be lost.
    rebase(c);
    c.wait_mask = s.nWaitMask;
    // Each request to wait begins a fresh collection, even when already waiting. INT64_MAX lets
    // the first reported time become the minimum.
    c.started_mask = 0;
    c.start_min = INT64_MAX;
    c.start_offset = from_ticks(s.nOffset);
    if (c.clock_state != s.eState) {
      c.clock_state = s.eState;
      bump(c, OMX_TIME_UpdateClockStateChanged);
    }
    return OMX_ErrorNone;
  case OMX_TIME_ClockStateStopped:
    rebase(c);
    // Stopping a stopped clock raises no new generation, so the peers are not sent the same state
    // twice.
    if (c.clock_state != s.eState) {
      c.clock_state = s.eState;
      bump(c, OMX_TIME_UpdateClockStateChanged);
    }
    return OMX_ErrorNone;
  default:
    return OMX_ErrorBadParameter;
  }
}

/// A client's start time: while waiting, the clock starts at the earliest one
/// once every port of the wait mask has reported.
void client_start_time(Clock &c, const OMX_TIME_CONFIG_TIMESTAMPTYPE &ts)
{
  if (c.clock_state != OMX_TIME_ClockStateWaitingForStartTime)
    return;
  // The shift is 0 to 3 because set_config has checked the port. With a wait mask of 3, port 80
  // reporting 500 sets bit 0 and port 81 reporting 200 sets bit 1; the mask is then complete and
  // the clock starts at 200.
  OMX_U32 bit = OMX_U32(1) << (ts.nPortIndex - HOSTCLOCK_PORT_BASE);
  if (!(c.wait_mask & bit))
    return;
  c.started_mask |= bit;
  int64_t t = from_ticks(ts.nTimestamp);
  // A port that reports twice sets the same bit again, but its second time can still lower the
  // minimum.
  if (t < c.start_min)
    c.start_min = t;
  if ((c.started_mask & c.wait_mask) == c.wait_mask)
    start_running(c, c.start_min);
}

} // namespace

OMX_ERRORTYPE get_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  switch (static_cast<int>(index)) {
  case OMX_IndexConfigTimeScale: {
    auto *p = static_cast<OMX_TIME_CONFIG_SCALETYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    p->xScale = c->scale;
    return OMX_ErrorNone;
  }
  case OMX_IndexConfigTimeClockState: {
    auto *p = static_cast<OMX_TIME_CONFIG_CLOCKSTATETYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    p->eState = c->clock_state;
    p->nStartTime = to_ticks(c->start_time);
    p->nOffset = to_ticks(c->start_offset);
    p->nWaitMask = c->wait_mask;
    return OMX_ErrorNone;
  }
  case OMX_IndexConfigTimeCurrentMediaTime:
  case OMX_IndexConfigTimeCurrentWallTime: {
    auto *p = static_cast<OMX_TIME_CONFIG_TIMESTAMPTYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    // Both indices share one reading; media time is derived from it on request, with no stored
    // value to refresh.
    int64_t wall = HostClock_WallTime();
    p->nTimestamp =
        to_ticks(index == OMX_IndexConfigTimeCurrentWallTime ? wall : media_at(*c, wall));
    return OMX_ErrorNone;
  }
  default:
    return OMX_ErrorUnsupportedIndex;
  }
}

OMX_ERRORTYPE set_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->state == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  switch (static_cast<int>(index)) {
  case OMX_IndexConfigTimeScale: {
    auto *p = static_cast<const OMX_TIME_CONFIG_SCALETYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    if (p->xScale != c->scale) {
      // rebase computes with the old scale, so it has to run before the new one is stored.
      rebase(*c);
      c->scale = p->xScale;
      bump(*c, OMX_TIME_UpdateScaleChanged);
    }
    return OMX_ErrorNone;
  }
  case OMX_IndexConfigTimeClockState: {
    auto *p = static_cast<const OMX_TIME_CONFIG_CLOCKSTATETYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    return set_clock_state(*c, *p);
  }
  case OMX_IndexConfigTimeClientStartTime:
  case OMX_IndexConfigTimeCurrentAudioReference: {
    auto *p = static_cast<const OMX_TIME_CONFIG_TIMESTAMPTYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    // Checked before recording, so a bad port leaves no entry in the ring and client_start_time
    // can shift by the port number.
    if (!port_of(*c, p->nPortIndex))
      return OMX_ErrorBadPortIndex;
    int64_t wall = HostClock_WallTime();
    record(*c, index, *p, wall);
    if (index == OMX_IndexConfigTimeClientStartTime) {
      client_start_time(*c, *p);
    } else {
      // Audio is the master: media time continues from what is being heard.
      c->media_ref = from_ticks(p->nTimestamp);
      // Uses the arrival time taken above, the same one that was recorded. The clock's state is
      // not tested: when it is not Running, the frozen media time simply takes the reported value.
      c->wall_ref = wall;
    }
    return OMX_ErrorNone;
  }
  default:
    return OMX_ErrorUnsupportedIndex;
  }
}

} // namespace hostclock

using namespace hostclock;

int64_t HostClock_WallTime()
{
  using namespace std::chrono;
  // steady_clock does not jump when the system time is set, so elapsed times stay correct. Its
  // starting point is arbitrary; only differences between readings have meaning.
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<HostClockReference> HostClock_References(OMX_HANDLETYPE hComponent)
{
  Clock *c = clock_of(hComponent);
  if (!c)
    return {};
  std::lock_guard<std::mutex> g(c->mu);
  if (c->refs.size() < HOSTCLOCK_REFERENCES_KEPT)
    return c->refs;
  // Full: the oldest is the slot written next.
  auto oldest = c->refs.begin() +
                static_cast<std::ptrdiff_t>(c->ref_counts.total % HOSTCLOCK_REFERENCES_KEPT);
  // With 5000 received, 5000 % 4096 = 904: slots 904 to 4095 come first, then 0 to 903. With
  // exactly 4096 the oldest is slot 0 and the second part is empty.
  std::vector<HostClockReference> out(oldest, c->refs.end());
  out.insert(out.end(), c->refs.begin(), oldest);
  return out;
}

HostClockReferenceCounts HostClock_ReferenceCounts(OMX_HANDLETYPE hComponent)
{
  Clock *c = clock_of(hComponent);
  if (!c)
    return {};
  std::lock_guard<std::mutex> g(c->mu);
  // Copied under the lock, so total equals start_times plus audio in the result.
  return c->ref_counts;
}

bool HostClock_WaitReferences(OMX_HANDLETYPE hComponent, size_t count,
                              std::chrono::milliseconds timeout)
{
  Clock *c = clock_of(hComponent);
  if (!c)
    return false;
  Lock lk(c->mu);
  // The count is tested before sleeping, so a number already reached returns true at once, and it
  // is tested again on each wake-up. The mutex is free during the wait, so references can still
  // arrive. The clock must not be freed while a caller waits here.
  return c->changed.wait_for(lk, timeout, [&] { return c->ref_counts.total >= count; });
}
