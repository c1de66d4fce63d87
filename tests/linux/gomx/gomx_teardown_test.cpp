// Teardown: it returns whatever the component thread waits for, releases
// queued commands, stops the worker, and tells the client nothing more.
#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Where the component thread can be blocked when the client tears down.
struct Blocked {
  const char *what;
  // Leaves its last command unfinished on purpose. An ASSERT in here returns from this function
  // only, so the test has to look at HasFatalFailure() afterwards.
  void (*setup)(Comp &c);
  const char *waiting_line; ///< logged right before the thread waits
  size_t occurrence;        ///< which time the line is logged in the test
};

// In these rows the client withholds what the last command needs, either the buffers for a
// population or the frees for a release, so the component thread stays in its wait until teardown.
const Blocked kBlocked[] = {
    {"Loaded to Idle, population",
     [](Comp &c) { ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone); },
     "port 0]: __gomx_port_populate: waiting buffers", 1},
    {"Idle to Loaded, release",
     [](Comp &c) {
       ASSERT_TRUE(c.to_idle());
       ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
     },
     "port 0]: __gomx_port_unpopulate: waiting 2 buffers", 1},
    {"port enable, population",
     [](Comp &c) {
       ASSERT_TRUE(c.to_idle());
       ASSERT_EQ(c.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
       // The enabled flag drops before the release is finished, so it tells that the command has
       // been taken up while the port still holds its buffers.
       ASSERT_TRUE(wait_until([&] { return !c.enabled(1); }));
       ASSERT_EQ(c.free_all(1), OMX_ErrorNone);
       // Event 1 is the arrival in Idle, event 2 the completed disable. Enabling before the second
       // one would queue behind a release still under way.
       ASSERT_TRUE(c.client().wait_events(2));
       ASSERT_EQ(c.send(OMX_CommandPortEnable, 1), OMX_ErrorNone);
     },
     "port 1]: __gomx_port_populate: waiting buffers", 2}, // the first in Loaded to Idle
    {"port disable, release",
     [](Comp &c) {
       ASSERT_TRUE(c.to_idle());
       ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
       ASSERT_EQ(c.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
     },
     "port 1]: __gomx_port_unpopulate: waiting 2 buffers", 1},
};

TEST(GomxTeardown, ReturnsWhileTheComponentThreadWaitsForBuffers)
{
  for (const Blocked &b : kBlocked) {
    SCOPED_TRACE(b.what);
    hostlog::Capture cap;
    Comp c;
    b.setup(c);
    if (HasFatalFailure())
      return;
    // The line is logged just before the wait, so once it has appeared the required number of
    // times the thread has reached the blocking point.
    ASSERT_TRUE(wait_until([&] { return cap.count(b.waiting_line) == b.occurrence; }));
    // Commands queued behind the blocked one are released, not run.
    ASSERT_EQ(c.send(OMX_CommandFlush, 0), OMX_ErrorNone);
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    // Counted after the extra commands are queued. If teardown ran either of them, or reported the
    // blocked one, the number would grow.
    size_t events = c.client().events().size();
    // Runs the teardown under a time limit, so a thread that is not woken fails the test instead
    // of stalling the whole run.
    returns_within([&] { c.fini(); }, "gomx_fini");
    EXPECT_EQ(c.client().events().size(), events) << "no event once teardown started";
    EXPECT_EQ(cap.count("gomx_worker: stop"), 1u);
    EXPECT_EQ(c.state(), OMX_StateInvalid);
  }
}

TEST(GomxTeardown, StopsAndJoinsAWorkerStillRunning)
{
  CompConfig config;
  config.worker = true;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // The worker starts on its own thread, so the Executing state alone does not prove that its
  // function has been entered.
  ASSERT_TRUE(wait_until([&] { return c.worker_started == 1; }));
  // Baseline after the transitions so far, each of which may have called the hook. Teardown has to
  // add exactly one call.
  int calls = c.statechange_calls;
  returns_within([&] { c.fini(); }, "gomx_fini");
  EXPECT_EQ(c.worker_ended, 1);
  EXPECT_EQ(c.statechange_calls, calls + 1) << "the hook tells the worker to stop";
  EXPECT_EQ(c.statechange_wanted, OMX_StateInvalid);
  // A zero handle stands for no worker left to join.
  EXPECT_EQ(c.g()->worker_thread, pthread_t(0));
}

TEST(GomxTeardown, WorkerKeepsRunningInInvalidUntilTeardown)
{
  CompConfig config;
  config.worker = true;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
  // Without this wait the next check would also pass for a worker that had not started yet.
  ASSERT_TRUE(wait_until([&] { return c.worker_started == 1; }));
  EXPECT_EQ(c.worker_ended, 0) << "Invalid does not stop the worker";
  returns_within([&] { c.fini(); }, "gomx_fini");
  EXPECT_EQ(c.worker_ended, 1);
}

TEST(GomxTeardown, JoinsAWorkerThatEndedByItself)
{
  // Under TSan an unjoined worker is reported as a thread leak.
  CompConfig config;
  config.worker = true;
  // The worker function returns without being told to. Its thread has then ended but still has to
  // be joined, which is left to the teardown.
  config.worker_ends_early = true;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(wait_until([&] { return c.worker_ended == 1; }));
  returns_within([&] { c.fini(); }, "gomx_fini");
  EXPECT_EQ(c.g()->worker_thread, pthread_t(0));
}

TEST(GomxTeardown, ReturnsWhileExecutingToIdleWaitsForSupplierBuffers)
{
  Tunnelled s;
  ASSERT_EQ(s.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(s.comp.to_idle());
  ASSERT_EQ(s.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // With both buffers held by the peer, the move to Idle has to wait for their return, and the
  // peer does not give them back.
  ASSERT_TRUE(s.peer.wait_held(2));
  ASSERT_EQ(s.comp.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // Makes sure the command is already being carried out when teardown starts, not merely queued.
  ASSERT_TRUE(s.comp.wait_wanted(OMX_StateIdle));
  size_t events = s.comp.client().events().size();
  returns_within([&] { s.comp.fini(); }, "gomx_fini");
  EXPECT_EQ(s.comp.client().events().size(), events);
  EXPECT_EQ(s.comp.state(), OMX_StateInvalid);
  // Teardown gives up the wait but does not free headers the peer still holds, so both stay
  // registered there.
  EXPECT_EQ(s.peer.registered().size(), 2u);
}

TEST(GomxTeardown, ReturnsWhileASupplierPortDisableWaitsForItsBuffers)
{
  // The peer keeps one buffer: the release hands back the one at home and
  // gives up on the other.
  hostlog::Capture cap;
  Tunnelled s;
  ASSERT_EQ(s.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(s.comp.to_idle());
  ASSERT_EQ(s.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(s.peer.wait_held(2));
  // A returned buffer would normally be sent out to the peer again. The refusal keeps it at home,
  // which makes the split of one and one stable.
  s.peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
  ASSERT_EQ(s.peer.give_back(s.comp.h(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
  ASSERT_EQ(s.comp.supplier_queued(1), 1u);
  ASSERT_EQ(s.comp.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  // One buffer at home out of two owned: the disable now waits for the second.
  ASSERT_TRUE(wait_until([&] { return cap.count("waiting for supplier buffers (1 / 2)") == 1; }));
  returns_within([&] { s.comp.fini(); }, "gomx_fini");
  // Of two registered buffers the one at home is freed, which leaves one with the peer.
  EXPECT_EQ(s.peer.registered().size(), 1u);
  EXPECT_EQ(s.peer.freed_data().size(), 1u);
}

TEST(GomxTeardown, ReturnsWhileASupplierPortRetriesAPeerThatIsNotReady)
{
  hostlog::Capture cap;
  Tunnelled s;
  ASSERT_EQ(s.tunnel_result, OMX_ErrorNone);
  // The first buffer is taken, then the peer is never ready again.
  s.peer.on_use_buffer([&] {
    if (s.peer.use_buffer_calls() == 1)
      s.peer.refuse_use_buffer(INT_MAX);
  });
  ASSERT_EQ(s.comp.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(s.comp.wait_wanted(OMX_StateIdle));
  // Port 0 is populated before port 1, so the client has to supply its two buffers before the
  // thread gets to the peer.
  ASSERT_EQ(s.comp.allocate(0, 2), OMX_ErrorNone);
  // Five calls are one accepted buffer and at least four refusals, so the thread is certainly
  // inside its retry loop.
  ASSERT_TRUE(wait_until([&] { return s.peer.use_buffer_calls() >= 5; }));
  returns_within([&] { s.comp.fini(); }, "gomx_fini");
  EXPECT_TRUE(s.peer.registered().empty()) << "the registered buffer is handed back";
  // The lists match only if the one accepted buffer was returned and nothing was freed that had
  // not been accepted.
  EXPECT_EQ(s.peer.freed_data(), s.peer.used_data());
  EXPECT_TRUE(s.comp.client().events().empty());
}

} // namespace
