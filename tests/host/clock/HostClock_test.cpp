// The host clock on its own, tunnelled to a small input-side test component.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ILCore.h"
#include "clock/HostClock.h"
#include "host/clock/ClockPeer.h"

namespace
{

using std::chrono::milliseconds;
constexpr milliseconds kTimeout(5000);
constexpr OMX_U32 kClockPort = HOSTCLOCK_PORT_BASE + 1;

// Gives a zeroed structure with its size and version filled in. Tests that want a refusal spoil
// single fields afterwards.
template <typename T> T omx()
{
  T t;
  std::memset(&t, 0, sizeof t);
  t.nSize = sizeof t;
  t.nVersion.s.nVersionMajor = 1;
  t.nVersion.s.nVersionMinor = 1;
  t.nVersion.s.nRevision = 2;
  return t;
}

// Splits the value into two 32-bit halves, going through unsigned so that negative times shift
// cleanly: -20 becomes high 0xFFFFFFFF and low 0xFFFFFFEC.
OMX_TICKS ticks(int64_t us)
{
  OMX_TICKS t;
  t.nLowPart = static_cast<uint32_t>(us);
  t.nHighPart = static_cast<uint32_t>(static_cast<uint64_t>(us) >> 32);
  return t;
}

// The reverse of ticks. Each half is made unsigned before joining, so the top bit of the low half
// cannot spread over the high one.
int64_t us(const OMX_TICKS &t)
{
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(t.nHighPart)) << 32 |
                              static_cast<uint32_t>(t.nLowPart));
}

/// The clock's events, with the thread each came on.
struct Events {
  struct Event {
    OMX_EVENTTYPE type;
    OMX_U32 d1, d2;
    std::thread::id thread;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> seen;

  // Called by the clock, with the Events object passed to HostClock_Create as app. It only records
  // and wakes the waiter, so it does not hold up the calling thread.
  static OMX_ERRORTYPE handler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                               OMX_PTR)
  {
    auto *self = static_cast<Events *>(app);
    std::lock_guard<std::mutex> g(self->mu);
    self->seen.push_back({e, d1, d2, std::this_thread::get_id()});
    self->cv.notify_all();
    return OMX_ErrorNone;
  }

  /// Waits for an event of that kind and takes it; gives the thread it came on.
  bool wait(OMX_EVENTTYPE type, OMX_U32 d1, OMX_U32 d2, std::thread::id *thread = nullptr)
  {
    std::unique_lock<std::mutex> lk(mu);
    // Removing the event matters: a test reaches Idle twice, and the second wait must not be met
    // by the first event. Events that do not match stay for later waits, so their order is not
    // checked.
    return cv.wait_for(lk, kTimeout, [&] {
      for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->type == type && it->d1 == d1 && it->d2 == d2) {
          // Copied before the erase, which invalidates the iterator.
          if (thread)
            *thread = it->thread;
          seen.erase(it);
          return true;
        }
      return false;
    });
  }
};

// Holds one clock and one peer. gtest destroys the members after TearDown has freed the clock, so
// events and peer outlive it.
class ClockTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    OMX_CALLBACKTYPE cb{Events::handler, nullptr, nullptr};
    ASSERT_EQ(HostClock_Create(&clock, &cb, &events), OMX_ErrorNone);
    c = static_cast<OMX_COMPONENTTYPE *>(clock);
  }
  void TearDown() override
  {
    EXPECT_EQ(HostClock_Free(clock), OMX_ErrorNone);
  }

  // The preference is set first because tunnel setup passes it on to the peer. A failed ASSERT in
  // a helper like this leaves only the helper; the test body goes on.
  void tunnel(OMX_BUFFERSUPPLIERTYPE preference)
  {
    auto sup = omx<OMX_PARAM_BUFFERSUPPLIERTYPE>();
    sup.nPortIndex = kClockPort;
    sup.eBufferSupplier = preference;
    ASSERT_EQ(c->SetParameter(clock, OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
    ASSERT_EQ(OMX_SetupTunnel(clock, kClockPort, peer.handle(), ClockPeer::kPort), OMX_ErrorNone);
  }

  // Only starts the transition. The buffer work belongs between this and complete, since Idle and
  // Loaded are reached only when the buffers have been registered or freed.
  void command(OMX_STATETYPE s)
  {
    ASSERT_EQ(c->SendCommand(clock, OMX_CommandStateSet, s, nullptr), OMX_ErrorNone);
  }
  void complete(OMX_STATETYPE s)
  {
    // Also notes the thread the event came on, for comparison with the thread of the deliveries.
    ASSERT_TRUE(events.wait(OMX_EventCmdComplete, OMX_CommandStateSet, s, &clock_thread))
        << "state " << s;
  }

  /// Loaded -> Idle -> Executing with the peer's buffers, whichever side supplies.
  void bring_up()
  {
    // Waiting for completion right here would time out, because the port has no buffers yet.
    command(OMX_StateIdle);
    if (peer.supplies) {
      ASSERT_EQ(peer.populate(), OMX_ErrorNone);
    } else {
      // The clock keeps trying while the peer is not ready for its buffers.
      for (auto end = std::chrono::steady_clock::now() + kTimeout;
           peer.refusals == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(milliseconds(1));
      ASSERT_GT(peer.refusals, 0);
      // Set only after a refusal has been seen, so this path also exercises the clock's retry.
      peer.ready_for_buffers = true;
    }
    complete(OMX_StateIdle);
    command(OMX_StateExecuting);
    complete(OMX_StateExecuting);
    if (peer.supplies) {
      // Has to wait for Executing; the clock refuses buffers while Idle.
      ASSERT_EQ(peer.send_all(), OMX_ErrorNone);
    }
  }

  void bring_down()
  {
    command(OMX_StateIdle);
    complete(OMX_StateIdle);
    // As on the way up, the peer releases its buffers before the wait. A clock that supplies frees
    // its own.
    command(OMX_StateLoaded);
    if (peer.supplies)
      peer.release();
    complete(OMX_StateLoaded);
  }

  // The scale is 16.16 fixed point: 0x10000 is normal speed, 0x8000 half and 0x20000 double.
  void set_scale(OMX_S32 scale)
  {
    auto s = omx<OMX_TIME_CONFIG_SCALETYPE>();
    s.xScale = scale;
    ASSERT_EQ(c->SetConfig(clock, OMX_IndexConfigTimeScale, &s), OMX_ErrorNone);
  }
  // Bit n of wait_mask stands for port HOSTCLOCK_PORT_BASE + n, and it matters when the clock
  // waits for start times.
  void set_clock_state(OMX_TIME_CLOCKSTATE state, int64_t start = 0, OMX_U32 wait_mask = 0)
  {
    auto s = omx<OMX_TIME_CONFIG_CLOCKSTATETYPE>();
    s.eState = state;
    s.nStartTime = ticks(start);
    s.nWaitMask = wait_mask;
    ASSERT_EQ(c->SetConfig(clock, OMX_IndexConfigTimeClockState, &s), OMX_ErrorNone);
  }
  // Returns the clock's answer instead of asserting, because some tests expect a refusal.
  OMX_ERRORTYPE reference(OMX_INDEXTYPE index, OMX_U32 port, int64_t t)
  {
    auto ts = omx<OMX_TIME_CONFIG_TIMESTAMPTYPE>();
    ts.nPortIndex = port;
    ts.nTimestamp = ticks(t);
    return c->SetConfig(clock, index, &ts);
  }
  int64_t media_time()
  {
    auto ts = omx<OMX_TIME_CONFIG_TIMESTAMPTYPE>();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(c->GetConfig(clock, OMX_IndexConfigTimeCurrentMediaTime, &ts), OMX_ErrorNone);
    return us(ts.nTimestamp);
  }

  Events events;
  ClockPeer peer;
  OMX_HANDLETYPE clock = nullptr;
  OMX_COMPONENTTYPE *c = nullptr;
  std::thread::id clock_thread;
};

// --- Supply either way: negotiation, population, delivery, return -----------

struct Supply {
  OMX_BUFFERSUPPLIERTYPE preference; ///< the clock's
  // What the peer has to settle on; an unspecified preference falls to the input side.
  OMX_BUFFERSUPPLIERTYPE agreed;
};

std::string PreferenceName(const ::testing::TestParamInfo<Supply> &param)
{
  switch (param.param.preference) {
  case OMX_BufferSupplyInput:
    return "Input";
  case OMX_BufferSupplyOutput:
    return "Output";
  default:
    return "Unspecified";
  }
}

// ClockTest already derives from Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class ClockSupplyTest : public ClockTest, public ::testing::WithParamInterface<Supply>
{
};

// Two buffers circulate, so each change adds two deliveries: 2 on arrival, 4 after the scale, 6
// after the state and 8 after the second scale. Leaving Executing adds two more if the peer
// supplies.
TEST_P(ClockSupplyTest, BuffersCarryEachScaleAndStateChangeOnTheClockThread)
{
  tunnel(GetParam().preference);
  // The output side's preference reached the input side in the setup structure,
  // and the input side's choice reached the clock.
  EXPECT_EQ(peer.proposed, GetParam().preference);
  EXPECT_EQ(peer.supplies, GetParam().agreed == OMX_BufferSupplyInput);
  auto sup = omx<OMX_PARAM_BUFFERSUPPLIERTYPE>();
  sup.nPortIndex = kClockPort;
  ASSERT_EQ(c->GetParameter(clock, OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
  EXPECT_EQ(sup.eBufferSupplier, GetParam().agreed);
  auto def = omx<OMX_PARAM_PORTDEFINITIONTYPE>();
  def.nPortIndex = kClockPort;
  ASSERT_EQ(c->GetParameter(clock, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  EXPECT_EQ(def.nBufferCountActual, 2u); // the peer's minimum
  EXPECT_EQ(HostClock_TunnelPeer(clock, kClockPort), peer.handle());

  bring_up();
  // Each buffer is sent once on arrival with the current scale.
  ASSERT_TRUE(peer.wait_deliveries(2, kTimeout));
  // Each change is made only after both buffers have carried the one before, so a delivery's index
  // tells which change it belongs to.
  set_scale(0x8000);
  ASSERT_TRUE(peer.wait_deliveries(4, kTimeout));
  set_clock_state(OMX_TIME_ClockStateRunning, 1000);
  ASSERT_TRUE(peer.wait_deliveries(6, kTimeout));

  auto got = peer.deliveries();
  ASSERT_EQ(got.size(), 6u);
  for (size_t i = 0; i < got.size(); i++) {
    const ClockPeer::Delivery &d = got[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(d.thread, clock_thread);
    // The changes are made on the test's thread, but the buffers must not be sent from there.
    EXPECT_NE(d.thread, std::this_thread::get_id());
    EXPECT_EQ(d.filled, sizeof(OMX_TIME_MEDIATIMETYPE));
    EXPECT_EQ(d.time.nSize, sizeof(OMX_TIME_MEDIATIMETYPE));
    EXPECT_EQ(d.time.nVersion.s.nVersionMinor, 1);
    EXPECT_EQ(d.time.nVersion.s.nRevision, 2);
    EXPECT_EQ(d.given_back, OMX_ErrorNone);
    EXPECT_EQ(d.time.xScale, i < 2 ? 0x10000 : 0x8000);
    EXPECT_EQ(d.time.eState, i < 4 ? OMX_TIME_ClockStateStopped : OMX_TIME_ClockStateRunning);
  }
  EXPECT_EQ(got[2].time.eUpdateType, OMX_TIME_UpdateScaleChanged);
  EXPECT_EQ(got[4].time.eUpdateType, OMX_TIME_UpdateClockStateChanged);
  // Not an exact match, as the clock may already have run on from its start time of 1000 when the
  // buffer is filled.
  EXPECT_GE(us(got[4].time.nMediaTimestamp), 1000);
  EXPECT_NE(got[0].hdr, got[1].hdr);

  // Setting the same scale again is no change: nothing is sent for it.
  set_scale(0x8000);
  // Only this change takes the count from 6 to 8. Had the repeated scale been sent as well, the
  // exact counts taken after Idle would be higher.
  set_scale(0x10000);
  ASSERT_TRUE(peer.wait_deliveries(8, kTimeout));

  command(OMX_StateIdle);
  complete(OMX_StateIdle);
  if (peer.supplies) {
    // Leaving Executing, the clock gave the peer's buffers back and then
    // refused them, so the supplier has them all at home.
    got = peer.deliveries();
    // The 8 deliveries so far plus the 2 buffers handed back.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[8].given_back, OMX_ErrorIncorrectStateOperation);
    EXPECT_EQ(got[9].given_back, OMX_ErrorIncorrectStateOperation);
    EXPECT_EQ(peer.home(), 2u);
    // And keeps refusing them while Idle.
    EXPECT_EQ(peer.send_all(), OMX_ErrorIncorrectStateOperation);
  } else {
    // A clock that supplies keeps its buffers on leaving Executing, so nothing more is sent and
    // both headers stay registered until Loaded.
    EXPECT_EQ(peer.deliveries().size(), 8u);
    EXPECT_EQ(peer.registered(), 2u);
  }
  command(OMX_StateLoaded);
  if (peer.supplies)
    peer.release();
  complete(OMX_StateLoaded);
  EXPECT_EQ(peer.registered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Preferences, ClockSupplyTest,
                         ::testing::Values(Supply{OMX_BufferSupplyUnspecified,
                                                  OMX_BufferSupplyInput},
                                           Supply{OMX_BufferSupplyInput, OMX_BufferSupplyInput},
                                           Supply{OMX_BufferSupplyOutput, OMX_BufferSupplyOutput}),
                         PreferenceName);

// --- Buffers only from Loaded -> Idle on -------------------------------------

TEST_F(ClockTest, UseBufferIsRefusedUntilLoadedToIdleIsUnderWay)
{
  // The peer is made the supplier, so that the clock's own UseBuffer is the one in play.
  tunnel(OMX_BufferSupplyInput);
  OMX_U32 size = sizeof(OMX_TIME_MEDIATIMETYPE);
  std::vector<OMX_U8> data(size);
  OMX_BUFFERHEADERTYPE *hdr = nullptr;
  EXPECT_EQ(c->UseBuffer(clock, &hdr, kClockPort, nullptr, size, data.data()),
            OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c->AllocateBuffer(clock, &hdr, kClockPort, nullptr, size),
            OMX_ErrorIncorrectStateOperation);
  // The pointer is no real header, so the refusal has to come from the state before the pointer is
  // used.
  EXPECT_EQ(c->FreeBuffer(clock, kClockPort, reinterpret_cast<OMX_BUFFERHEADERTYPE *>(&data)),
            OMX_ErrorIncorrectStateOperation);

  command(OMX_StateIdle);
  ASSERT_EQ(peer.populate(), OMX_ErrorNone);
  complete(OMX_StateIdle);
  // Idle with no transition under way takes no more buffers and none in use.
  EXPECT_EQ(c->UseBuffer(clock, &hdr, kClockPort, nullptr, size, data.data()),
            OMX_ErrorIncorrectStateOperation);
  // populate left both buffers at home, and the first one sent is refused.
  EXPECT_EQ(peer.send_all(), OMX_ErrorIncorrectStateOperation);
  command(OMX_StateLoaded);
  peer.release();
  complete(OMX_StateLoaded);
  // The clock was never Executing, so no buffer may have reached the peer.
  EXPECT_TRUE(peer.deliveries().empty());
}

TEST_F(ClockTest, PeerThatRefusesEmptyThisBufferGetsTheBufferLater)
{
  // A supplier clock whose peer is not ready yet: the refused buffer stays home
  // and is offered again.
  tunnel(OMX_BufferSupplyOutput);
  // Ready from the start, so Idle completes without the retries that bring_up provokes.
  peer.ready_for_buffers = true;
  command(OMX_StateIdle);
  complete(OMX_StateIdle);
  ASSERT_EQ(peer.registered(), 2u);
  // Set before Executing, so that even the first offer is refused.
  peer.refuse_deliveries = true;
  command(OMX_StateExecuting);
  complete(OMX_StateExecuting);
  for (auto end = std::chrono::steady_clock::now() + kTimeout;
       peer.refused < 4 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GE(peer.refused, 4); // each buffer offered more than once
  EXPECT_TRUE(peer.deliveries().empty());
  peer.refuse_deliveries = false;
  // Both buffers arrive without a new change, so the clock must have kept them to offer again.
  ASSERT_TRUE(peer.wait_deliveries(2, kTimeout));
  bring_down();
}

// --- Time --------------------------------------------------------------------

TEST_F(ClockTest, ReferencesAreRecordedWithTheirWallTime)
{
  // This reading and the one after the calls bracket the wall times the clock records.
  int64_t before = HostClock_WallTime();
  EXPECT_EQ(reference(OMX_IndexConfigTimeClientStartTime, HOSTCLOCK_PORT_BASE, 5000000),
            OMX_ErrorNone);
  EXPECT_EQ(reference(OMX_IndexConfigTimeCurrentAudioReference, kClockPort, -20), OMX_ErrorNone);
  EXPECT_EQ(reference(OMX_IndexConfigTimeCurrentAudioReference, 1, 7), OMX_ErrorBadPortIndex);
  auto small = omx<OMX_TIME_CONFIG_TIMESTAMPTYPE>();
  // One byte short of the full structure, which the clock must reject.
  small.nSize = sizeof small - 1;
  small.nPortIndex = kClockPort;
  EXPECT_EQ(c->SetConfig(clock, OMX_IndexConfigTimeCurrentAudioReference, &small),
            OMX_ErrorBadParameter);
  int64_t after = HostClock_WallTime();

  // Four references were sent, but the bad port and the short structure do not count.
  ASSERT_TRUE(HostClock_WaitReferences(clock, 2, kTimeout));
  auto refs = HostClock_References(clock);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].index, OMX_IndexConfigTimeClientStartTime);
  EXPECT_EQ(refs[0].port, HOSTCLOCK_PORT_BASE);
  EXPECT_EQ(refs[0].timestamp, 5000000);
  EXPECT_EQ(refs[1].index, OMX_IndexConfigTimeCurrentAudioReference);
  EXPECT_EQ(refs[1].port, kClockPort);
  EXPECT_EQ(refs[1].timestamp, -20);
  EXPECT_LE(before, refs[0].wall);
  // Equal times are allowed, as both calls can fall on the same clock reading.
  EXPECT_LE(refs[0].wall, refs[1].wall);
  EXPECT_LE(refs[1].wall, after);
  EXPECT_FALSE(HostClock_WaitReferences(clock, 3, milliseconds(1)));
  HostClockReferenceCounts n = HostClock_ReferenceCounts(clock);
  EXPECT_EQ(n.total, 2u) << "refused references are not counted";
  EXPECT_EQ(n.start_times, 1u);
  EXPECT_EQ(n.audio, 1u);
}

TEST_F(ClockTest, ReferenceRecordKeepsTheLatestOnesInOrderAndCountsEveryOne)
{
  const size_t kept = HOSTCLOCK_REFERENCES_KEPT;
  // This is reference 0, so after each round the total equals until.
  ASSERT_EQ(reference(OMX_IndexConfigTimeClientStartTime, HOSTCLOCK_PORT_BASE, 0), OMX_ErrorNone);
  // Timestamps count the references, so each kept one says where it came.
  int64_t sent = 1;
  // Stops when the record is exactly full, one past that, and after it has wrapped twice. If kept
  // were 4, the last stop would be 11 and the record would hold timestamps 7 to 10.
  for (size_t until : {kept, kept + 1, 2 * kept + 3}) {
    for (; static_cast<size_t>(sent) < until; sent++)
      ASSERT_EQ(reference(OMX_IndexConfigTimeCurrentAudioReference, kClockPort, sent),
                OMX_ErrorNone);
    auto refs = HostClock_References(clock);
    ASSERT_EQ(refs.size(), until < kept ? until : kept) << "after " << until;
    for (size_t i = 0; i < refs.size(); i++)
      ASSERT_EQ(refs[i].timestamp, static_cast<int64_t>(until - refs.size() + i))
          << "after " << until << ", entry " << i;
    // The start time is the oldest entry: still first when the record is just full, and gone one
    // reference later.
    EXPECT_EQ(refs.front().index, until <= kept ? OMX_IndexConfigTimeClientStartTime
                                                : OMX_IndexConfigTimeCurrentAudioReference);
    HostClockReferenceCounts n = HostClock_ReferenceCounts(clock);
    EXPECT_EQ(n.total, until);
    EXPECT_EQ(n.start_times, 1u);
    EXPECT_EQ(n.audio, until - 1);
    // The wait goes by the total and not by what is kept, so it succeeds even beyond the size of
    // the record. A zero timeout asks for the answer at once.
    EXPECT_TRUE(HostClock_WaitReferences(clock, until, milliseconds(0)));
    EXPECT_FALSE(HostClock_WaitReferences(clock, until + 1, milliseconds(0)));
  }
}

TEST_F(ClockTest, MediaTimeFollowsTheAudioReferenceAtTheScale)
{
  set_clock_state(OMX_TIME_ClockStateRunning, 1000000);
  // Stops the media time from advancing, so the reference below can be compared exactly.
  set_scale(0);
  ASSERT_EQ(reference(OMX_IndexConfigTimeCurrentAudioReference, kClockPort, 7000000),
            OMX_ErrorNone);
  EXPECT_EQ(media_time(), 7000000); // scale 0: held at the reference

  // Twice the wall time from here on.
  int64_t set0 = HostClock_WallTime();
  set_scale(0x20000);
  int64_t set1 = HostClock_WallTime();
  std::this_thread::sleep_for(milliseconds(20));
  int64_t get0 = HostClock_WallTime();
  int64_t m = media_time();
  int64_t get1 = HostClock_WallTime();
  // The scale took effect between set0 and set1, and the time was read between get0 and get1. With
  // set at 0 and 1 and get at 21 and 22, the media time must have moved by 2 * 20 = 40 to 2 * 22 =
  // 44. The bounds widen with any delay, so a slow machine does not fail the test.
  EXPECT_GE(m - 7000000, 2 * (get0 - set1));
  EXPECT_LE(m - 7000000, 2 * (get1 - set0));

  // A new reference moves the media time to it, and it runs on from there.
  int64_t ref0 = HostClock_WallTime();
  // This reference lies behind the current media time, so the clock has to follow it backwards
  // too.
  ASSERT_EQ(reference(OMX_IndexConfigTimeCurrentAudioReference, kClockPort, 3000000),
            OMX_ErrorNone);
  int64_t ref1 = HostClock_WallTime();
  get0 = HostClock_WallTime();
  m = media_time();
  get1 = HostClock_WallTime();
  EXPECT_GE(m - 3000000, 2 * (get0 - ref1));
  EXPECT_LE(m - 3000000, 2 * (get1 - ref0));

  // Stopped: frozen.
  set_clock_state(OMX_TIME_ClockStateStopped);
  // The first reading after the stop is the baseline. A clock still running at double speed would
  // gain at least 4000 microseconds over the 2 ms sleep.
  m = media_time();
  std::this_thread::sleep_for(milliseconds(2));
  EXPECT_EQ(media_time(), m);
}

TEST_F(ClockTest, WaitingClockStartsAtTheEarliestStartTimeOfItsPorts)
{
  set_clock_state(OMX_TIME_ClockStateWaitingForStartTime, 0, 0x3); // first two ports
  // This port is outside the mask. If its time of 1 counted, it would be the earliest and the
  // start would be wrong.
  ASSERT_EQ(reference(OMX_IndexConfigTimeClientStartTime, HOSTCLOCK_PORT_BASE + 2, 1),
            OMX_ErrorNone);
  // One of the two awaited ports has reported, which is not enough to start.
  ASSERT_EQ(reference(OMX_IndexConfigTimeClientStartTime, HOSTCLOCK_PORT_BASE, 9000000),
            OMX_ErrorNone);
  auto st = omx<OMX_TIME_CONFIG_CLOCKSTATETYPE>();
  ASSERT_EQ(c->GetConfig(clock, OMX_IndexConfigTimeClockState, &st), OMX_ErrorNone);
  EXPECT_EQ(st.eState, OMX_TIME_ClockStateWaitingForStartTime);

  // The last awaited time starts the clock. 8000000 wins over 9000000 because it is earlier,
  // although it came second.
  ASSERT_EQ(reference(OMX_IndexConfigTimeClientStartTime, kClockPort, 8000000), OMX_ErrorNone);
  ASSERT_EQ(c->GetConfig(clock, OMX_IndexConfigTimeClockState, &st), OMX_ErrorNone);
  EXPECT_EQ(st.eState, OMX_TIME_ClockStateRunning);
  EXPECT_EQ(us(st.nStartTime), 8000000);
  int64_t m = media_time();
  EXPECT_GE(m, 8000000);
  // Allows two seconds of running between the start and the reading.
  EXPECT_LT(m, 8000000 + 2000000);
}

} // namespace
