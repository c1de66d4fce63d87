// The clock port: the scale taken from media-time buffers, marks, and the
// worker woken only when playback may start.
#include <string.h>
#include <time.h>

#include <thread>

#include "HostLog.h"
#include "PlaybackFixture.h"
#include "linux/pcmout/alsasink.h"

namespace {

// Puts clock buffers into the sink's port 1 and checks the time scale it keeps, when the buffer
// comes back, which mark events the client sees and when the play condition is signalled. The
// fixture tests go through the client: they fill the shared m_clock header, send it with
// EmptyThisBuffer and read the scale back under the component mutex. The last test needs no
// started playback: it calls the clock port's buffer function directly with a header on its own
// stack, holding the mutex while a second thread waits on the condition.
class ClockPortTest : public PlaybackTest
{
protected:
  OMX_ALSASINK *Sink() { return pcmoutsink_from_handle(m_client.handle()); }
  int32_t Scale()
  {
    pthread_mutex_lock(&Sink()->gcomp.mutex);
    int32_t s = Sink()->timescale;
    pthread_mutex_unlock(&Sink()->gcomp.mutex);
    return s;
  }
  /// Fills the clock buffer with a media-time record of this size and
  /// version step, sends it and says whether it came back before the call
  /// returned.
  OMX_ERRORTYPE SendClock(OMX_S32 scale, OMX_U32 size, OMX_U8 step, bool *returned)
  {
    auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(m_clock->pBuffer);
    memset(mt, 0, sizeof *mt);
    omx_init(*mt);
    // These two overwrite what omx_init filled in, so they must come after it.
    mt->nSize = size;
    mt->nVersion.s.nStep = step;
    mt->xScale = scale;
    mt->eState = OMX_TIME_ClockStateStopped;
    // The filled length stays the whole record even when nSize says 40, so a refused record is
    // refused for its own header fields and not for a short buffer.
    m_clock->nFilledLen = sizeof *mt;
    m_clock->nFlags = 0x10;
    // The log prints flags and time stamp in hex: 0x10 shows as 10 and 0x123456789 as 123456789.
    // The stamp needs 33 bits, so one cut to 32 would show.
    m_clock->nTimeStamp = omx_ticks_from_s64(0x123456789LL);
    // Compared again right after the call with no wait between, so a buffer that comes back later
    // counts as not returned.
    size_t before = m_client.ReturnedCount();
    OMX_ERRORTYPE err = m_client.omx()->EmptyThisBuffer(m_client.handle(), m_clock);
    *returned = m_client.ReturnedCount() == before + 1;
    if (*returned)
      m_client.WaitReturned();
    return err;
  }
};

} // namespace

TEST_F(ClockPortTest, ScaleIsTakenFromWellFormedRecordsOnly)
{
  ASSERT_TRUE(Start(48000, 2));
  char full[160], shortform[160];
  snprintf(full, sizeof full,
           "[%p port 1]: pcmout_read_clock: %p: clock %u bytes, flags=10, "
           "nTimeStamp=123456789, eState=%d, xScale=8000\n",
           m_client.handle(), static_cast<void *>(m_clock),
           unsigned(sizeof(OMX_TIME_MEDIATIMETYPE)), int(OMX_TIME_ClockStateStopped));
  // A refused record is logged without its state and scale. The byte count is still the full
  // record size in the 40-byte case, as it does not follow nSize.
  snprintf(shortform, sizeof shortform,
           "[%p port 1]: pcmout_read_clock: %p: clock %u bytes, flags=10, "
           "nTimeStamp=123456789\n",
           m_client.handle(), static_cast<void *>(m_clock),
           unsigned(sizeof(OMX_TIME_MEDIATIMETYPE)));
  struct
  {
    const char *what;
    OMX_S32 scale;
    OMX_U32 size;
    OMX_U8 step;
    // The rows build on each other: the first sets 0x8000, and the two malformed ones carry
    // 0x10000 but must leave 0x8000 in place.
    int32_t scale_after;
    const char *line;
  } cases[] = {
      {"well formed, clock stopped", 0x8000, sizeof(OMX_TIME_MEDIATIMETYPE), 0, 0x8000, full},
      {"40 bytes", 0x10000, 40, 0, 0x8000, shortform},
      {"version 1.1.2.1", 0x10000, sizeof(OMX_TIME_MEDIATIMETYPE), 1, 0x8000, shortform},
  };
  for (const auto &c : cases) {
    // A new capture for each row, so the count of 1 below covers this one buffer.
    hostlog::Capture cap;
    bool returned = false;
    EXPECT_EQ(SendClock(c.scale, c.size, c.step, &returned), OMX_ErrorNone) << c.what;
    EXPECT_TRUE(returned) << c.what << ": the buffer comes straight back";
    EXPECT_EQ(Scale(), c.scale_after) << c.what;
    EXPECT_EQ(cap.count(c.line, 0), 1u) << c.what;
  }
}

TEST_F(ClockPortTest, MarkForTheComponentIsReportedBeforeTheBufferReturns)
{
  ASSERT_TRUE(Start(48000, 2));
  int mark_data = 0;
  size_t events_at_return = 0;
  // Notes how many events the client had when the buffer came back. Had the buffer gone first,
  // this would be one less than the final count compared below.
  m_client.on_return = [&](OMX_BUFFERHEADERTYPE *) { events_at_return = m_client.Events().size(); };

  m_clock->hMarkTargetComponent = m_client.handle();
  m_clock->pMarkData = &mark_data;
  bool returned = false;
  ASSERT_EQ(SendClock(0x10000, sizeof(OMX_TIME_MEDIATIMETYPE), 0, &returned), OMX_ErrorNone);
  ASSERT_TRUE(returned);
  std::vector<RenderEvent> events = m_client.Events();
  ASSERT_EQ(events.back().event, OMX_EventMark);
  EXPECT_EQ(events.back().data1, 0u);
  EXPECT_EQ(events.back().data2, 0u);
  EXPECT_EQ(events.back().data, &mark_data);
  EXPECT_EQ(events_at_return, events.size());
  EXPECT_EQ(m_clock->hMarkTargetComponent, nullptr);
  EXPECT_EQ(m_clock->pMarkData, nullptr);

  // A mark for another component travels on untouched.
  int other = 0;
  m_clock->hMarkTargetComponent = &other;
  m_clock->pMarkData = &mark_data;
  ASSERT_EQ(SendClock(0x10000, sizeof(OMX_TIME_MEDIATIMETYPE), 0, &returned), OMX_ErrorNone);
  EXPECT_EQ(m_client.Events().size(), events.size());
  EXPECT_EQ(m_clock->hMarkTargetComponent, &other);
  EXPECT_EQ(m_clock->pMarkData, &mark_data);
  // The callback holds a reference to a local of this test, so it must be gone before the fixture
  // returns more buffers in teardown.
  m_client.on_return = nullptr;
}

// The worker is woken when the scale leaves 0, and only then. Watched
// directly on the play condition of a component with no worker.
TEST(ClockPortWake, PlayConditionIsSignalledOnlyWhenTheScaleLeavesOrReachesZero)
{
  RenderClient c;
  ASSERT_TRUE(c.Create());
  OMX_ALSASINK *sink = pcmoutsink_from_handle(c.handle());
  GOMX_COMPONENT *comp = &sink->gcomp;
  OMX_BUFFERHEADERTYPE hdr;
  memset(&hdr, 0, sizeof hdr);
  OMX_TIME_MEDIATIMETYPE mt;
  hdr.pBuffer = reinterpret_cast<OMX_U8 *>(&mt);
  hdr.nAllocLen = sizeof mt;
  hdr.nInputPortIndex = 1;
  hdr.pAppPrivate = &c;

  // A signal is due when exactly one side is 0: 0 to 0x10000 and 0xfd70 to 0 wake the waiter,
  // while 0x10000 to 0xfd70 and 0 to 0 do not.
  struct
  {
    OMX_S32 from, to;
    bool wakes;
  } cases[] = {{0, 0x10000, true}, {0x10000, 0xfd70, false}, {0xfd70, 0, true}, {0, 0, false}};
  for (const auto &k : cases) {
    sink->timescale = k.from;
    memset(&mt, 0, sizeof mt);
    omx_init(mt);
    mt.xScale = k.to;

    bool waiting = false;
    int result = -1;
    std::thread waiter([&] {
      pthread_mutex_lock(&comp->mutex);
      waiting = true;
      struct timespec until;
      // The deadline is only meaningful if cond_play was set up with the monotonic clock too, as
      // the wait measures it by the condition's own clock.
      clock_gettime(CLOCK_MONOTONIC, &until);
      // Where a signal is due, 10 s is only the limit and the wait normally ends at once; where
      // none is due, the full 200 ms have to pass.
      until.tv_sec += k.wakes ? 10 : 0;
      until.tv_nsec += k.wakes ? 0 : 200000000;
      // The wait rejects nanoseconds of a full second or more: 900000000 + 200000000 becomes one
      // more second and 100000000.
      if (until.tv_nsec >= 1000000000) {
        until.tv_nsec -= 1000000000;
        until.tv_sec++;
      }
      result = pthread_cond_timedwait(&sink->cond_play, &comp->mutex, &until);
      pthread_mutex_unlock(&comp->mutex);
    });
    // Once the mutex is ours with the flag set, the waiter is in its wait.
    for (;;) {
      pthread_mutex_lock(&comp->mutex);
      // Leaves the loop with the mutex still held, which the call below relies on; it is released
      // after that call, and only then can the waiter return.
      if (waiting)
        break;
      pthread_mutex_unlock(&comp->mutex);
      std::this_thread::yield();
    }
    EXPECT_EQ(pcmoutsink_clock_do_buffer(comp, &sink->port_data[1], &hdr), OMX_ErrorNone);
    pthread_mutex_unlock(&comp->mutex);
    // The join must come before result is read, as the waiter writes it.
    waiter.join();
    EXPECT_EQ(result == 0, k.wakes) << std::hex << k.from << " -> " << k.to;
    EXPECT_EQ(sink->timescale, k.to);
    EXPECT_NE(c.WaitReturned(1), nullptr) << "returned to the client";
  }
}
