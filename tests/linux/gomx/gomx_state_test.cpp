// SendCommand, the component thread and the state machine.
#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Every port disabled: transitions need no buffers, so each cell of the
// table shows only the state machine.
CompConfig no_buffers(bool worker = true)
{
  CompConfig config;
  for (PortConfig &p : config.ports)
    p.enabled = false;
  // With false the component has no worker hook, so entering Executing starts no thread.
  config.worker = worker;
  return config;
}

std::string transition_line(Comp &c, const char *what, int to)
{
  // Ends without a newline or result, because callers append one of three endings: a bare newline
  // for the start line, \": success\" or \": result\" with the error code.
  return strprintf("[%p] gomx_do_set_state: %s to state %d", (void *)c.h(), what, to);
}

// One transition to try. from has to be Loaded, Idle or Executing, since these are the states the
// test knows how to reach.
struct Cell {
  OMX_STATETYPE from;
  OMX_STATETYPE to;
  OMX_ERRORTYPE expected; ///< OMX_ErrorNone: completes
};

// Adds nothing of its own; it only gives the parameterised test its Cell type.
class GomxStateTable : public ::testing::TestWithParam<Cell>
{
};

TEST_P(GomxStateTable, EachCellCompletesOrFailsAsTheTableSays)
{
  const Cell cell = GetParam();
  Comp c(no_buffers());
  // Executing can only be entered from Idle, so a cell that starts in Executing passes through
  // both of these steps.
  if (cell.from != OMX_StateLoaded) {
    ASSERT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  }
  if (cell.from == OMX_StateExecuting) {
    ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  }
  ASSERT_EQ(c.state(), cell.from);
  // Kept for the cells that return early below, where the command must leave wanted_state exactly
  // as it found it.
  const OMX_STATETYPE wanted_before = gomx_wanted_state(c.g());

  // The capture starts and the hook counter is reset only after the setup, so that the transitions
  // leading to the start state are not counted.
  hostlog::Capture cap;
  c.statechange_calls = 0;
  size_t before = c.client().events().size();
  int cmd_data = 0;
  ASSERT_EQ(c.send(OMX_CommandStateSet, cell.to, &cmd_data), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(before + 1));
  Event ev = c.client().events()[before];
  const int to = static_cast<int>(cell.to);

  // A completion repeats the command, its parameter and the caller's data pointer. An error event
  // carries only the error code, with data2 zero and a null pointer, so a client cannot tell from
  // it which command failed.
  if (cell.expected == OMX_ErrorNone) {
    EXPECT_EQ(ev.type, OMX_EventCmdComplete);
    EXPECT_EQ(ev.data1, OMX_U32(OMX_CommandStateSet));
    EXPECT_EQ(ev.data2, OMX_U32(cell.to));
    EXPECT_EQ(ev.data, &cmd_data);
    EXPECT_EQ(c.state(), cell.to);
  } else {
    EXPECT_EQ(ev.type, OMX_EventError);
    EXPECT_EQ(ev.data1, OMX_U32(cell.expected));
    EXPECT_EQ(ev.data2, 0u);
    EXPECT_EQ(ev.data, nullptr);
    EXPECT_EQ(c.state(), cell.from);
  }
  EXPECT_EQ(ev.app, &c.client());

  auto lines = lines_of(cap, "gomx_do_set_state");
  // Requests for the current state and for Invalid are settled before the ordinary transition
  // path. One fails with OMX_ErrorSameState, the other completes, yet both skip the hook.
  if (cell.to == cell.from || cell.to == OMX_StateInvalid) {
    // Neither runs the hook or logs a transition.
    EXPECT_EQ(c.statechange_calls, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(gomx_wanted_state(c.g()), wanted_before);
    return;
  }
  EXPECT_EQ(c.statechange_calls, 1);
  EXPECT_EQ(c.statechange_wanted, cell.to) << "wanted_state is set before the hook runs";
  // Holds after failure as well as success. For Idle to Pause the hook sees Pause as the wanted
  // state, and afterwards both values are Idle again.
  EXPECT_EQ(gomx_wanted_state(c.g()), c.state()) << "wanted_state back to the state";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], transition_line(c, "starting transition", to) + "\n");
  if (cell.expected == OMX_ErrorNone) {
    EXPECT_EQ(lines[1], transition_line(c, "transition", to) + ": success\n");
  } else {
    EXPECT_EQ(lines[1], transition_line(c, "transition", to) +
                            strprintf(": result %x\n", unsigned(cell.expected)));
  }
  // This text is part of both the start line and the result line, so a failed transition is
  // checked to be logged at the same level as a successful one.
  for (const hostlog::Line &l : cap.matching("transition to state"))
    EXPECT_EQ(l.level, 0);
}

const OMX_ERRORTYPE ITS = OMX_ErrorIncorrectStateTransition;
const OMX_ERRORTYPE SAME = OMX_ErrorSameState;
const OMX_ERRORTYPE OK = OMX_ErrorNone;
// Requested from each start state and expected to fail like a forbidden transition, not like an
// unsupported command.
const OMX_STATETYPE OTHER = static_cast<OMX_STATETYPE>(42);

// Three start states with seven targets each give 21 cells. A new start state also needs a way to
// reach it in the test body.
INSTANTIATE_TEST_SUITE_P(
    AllCells, GomxStateTable,
    ::testing::Values(
        Cell{OMX_StateLoaded, OMX_StateLoaded, SAME}, Cell{OMX_StateLoaded, OMX_StateIdle, OK},
        Cell{OMX_StateLoaded, OMX_StateExecuting, ITS}, Cell{OMX_StateLoaded, OMX_StatePause, ITS},
        Cell{OMX_StateLoaded, OMX_StateWaitForResources, ITS},
        Cell{OMX_StateLoaded, OMX_StateInvalid, OK}, Cell{OMX_StateLoaded, OTHER, ITS},
        Cell{OMX_StateIdle, OMX_StateLoaded, OK}, Cell{OMX_StateIdle, OMX_StateIdle, SAME},
        Cell{OMX_StateIdle, OMX_StateExecuting, OK}, Cell{OMX_StateIdle, OMX_StatePause, ITS},
        Cell{OMX_StateIdle, OMX_StateWaitForResources, ITS},
        Cell{OMX_StateIdle, OMX_StateInvalid, OK}, Cell{OMX_StateIdle, OTHER, ITS},
        Cell{OMX_StateExecuting, OMX_StateLoaded, ITS}, Cell{OMX_StateExecuting, OMX_StateIdle, OK},
        Cell{OMX_StateExecuting, OMX_StateExecuting, SAME},
        Cell{OMX_StateExecuting, OMX_StatePause, ITS},
        Cell{OMX_StateExecuting, OMX_StateWaitForResources, ITS},
        Cell{OMX_StateExecuting, OMX_StateInvalid, OK}, Cell{OMX_StateExecuting, OTHER, ITS}));

TEST(GomxState, InvalidEndsTheThreadDropsQueuedCommandsAndRefusesLaterOnes)
{
  hostlog::Capture cap;
  CompConfig config;
  // With port 1 disabled, the two buffers of port 0 alone decide when the Idle command finishes.
  config.ports[1].enabled = false;
  Comp c(config);
  // Hold the component thread in population, so that the next two commands
  // are queued behind the Idle command.
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // Once wanted_state is Idle the component thread has taken the first command, and without
  // buffers it cannot go on to the next.
  ASSERT_TRUE(c.wait_wanted(OMX_StateIdle));
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateInvalid), OMX_ErrorNone);
  ASSERT_EQ(c.send(OMX_CommandFlush, 0), OMX_ErrorNone);
  // Releases the thread: Idle completes, Invalid runs next, and the flush still in the queue is
  // dropped.
  ASSERT_EQ(c.allocate(0, 2), OMX_ErrorNone);

  // Waits for the end of the thread and not for an event. After that no queued command can run, so
  // a count of two events is final.
  ASSERT_TRUE(wait_until([&] { return cap.count("gomx_worker: stop") == 1; }));
  auto ev = c.client().events();
  ASSERT_EQ(ev.size(), 2u) << "the flush behind Invalid must not run";
  EXPECT_EQ(ev[0].type, OMX_EventCmdComplete);
  EXPECT_EQ(ev[0].data2, OMX_U32(OMX_StateIdle));
  EXPECT_EQ(ev[1].type, OMX_EventCmdComplete);
  EXPECT_EQ(ev[1].data1, OMX_U32(OMX_CommandStateSet));
  EXPECT_EQ(ev[1].data2, OMX_U32(OMX_StateInvalid));
  EXPECT_EQ(c.state(), OMX_StateInvalid);
  EXPECT_EQ(gomx_wanted_state(c.g()), OMX_StateIdle) << "Invalid leaves wanted_state alone";
  EXPECT_EQ(cap.count("gomx_do_port_command"), 0u);

  // From here on the send itself reports the error, so no event follows and the count stays at
  // two.
  EXPECT_EQ(c.send(OMX_CommandFlush, 0), OMX_ErrorInvalidState);
  EXPECT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorInvalidState);
  EXPECT_EQ(c.client().events().size(), 2u);
}

TEST(GomxState, CommandsSentBackToBackCompleteInOrderEachWithItsEvent)
{
  Comp c(no_buffers());
  // The elements are never read; their addresses only tag the commands, so that each completion
  // can be matched to its send.
  int d[4];
  ASSERT_EQ(c.send(OMX_CommandFlush, 1, &d[0]), OMX_ErrorNone);
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle, &d[1]), OMX_ErrorNone);
  // Fails on purpose, as the component is Idle by then. The flush behind it must still run, which
  // shows that an error does not stop the queue.
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle, &d[2]), OMX_ErrorNone);
  ASSERT_EQ(c.send(OMX_CommandFlush, 0, &d[3]), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(4));
  auto ev = c.client().events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, OMX_EventCmdComplete);
  EXPECT_EQ(ev[0].data1, OMX_U32(OMX_CommandFlush));
  EXPECT_EQ(ev[0].data2, 1u);
  EXPECT_EQ(ev[0].data, &d[0]);
  EXPECT_EQ(ev[1].type, OMX_EventCmdComplete);
  EXPECT_EQ(ev[1].data2, OMX_U32(OMX_StateIdle));
  EXPECT_EQ(ev[1].data, &d[1]);
  EXPECT_EQ(ev[2].type, OMX_EventError);
  EXPECT_EQ(ev[2].data1, OMX_U32(OMX_ErrorSameState));
  EXPECT_EQ(ev[3].type, OMX_EventCmdComplete);
  EXPECT_EQ(ev[3].data1, OMX_U32(OMX_CommandFlush));
  EXPECT_EQ(ev[3].data2, 0u);
  EXPECT_EQ(ev[3].data, &d[3]);
}

TEST(GomxState, ClientMayQueueCommandsFromItsEventHandler)
{
  Comp c(no_buffers());
  std::atomic<int> sent{0};
  c.client().on_event([&](const Event &e) {
    // The tests short-circuit, so sent++ is reached only by an Idle completion, and the command is
    // sent only for the first of these.
    if (e.type == OMX_EventCmdComplete && e.data2 == OMX_U32(OMX_StateIdle) && sent++ == 0) {
      EXPECT_EQ(c.send(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    }
  });
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // The second event can only come from the command sent by the handler, as the test itself sends
  // just one.
  ASSERT_TRUE(c.client().wait_events(2));
  EXPECT_EQ(c.client().events()[1].data2, OMX_U32(OMX_StateExecuting));
  EXPECT_EQ(c.state(), OMX_StateExecuting);
}

TEST(GomxState, FailingStatechangeHookFailsTheTransitionBeforeAnyWork)
{
  hostlog::Capture cap;
  Comp c;
  c.statechange_result = OMX_ErrorInsufficientResources;
  // The ports are enabled and get no buffers here, so the call returns only because the failed
  // hook ends the transition before it waits for them.
  EXPECT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorInsufficientResources);
  EXPECT_EQ(c.state(), OMX_StateLoaded);
  EXPECT_EQ(gomx_wanted_state(c.g()), OMX_StateLoaded);
  EXPECT_EQ(c.statechange_calls, 1);
  EXPECT_EQ(cap.count("waiting buffers"), 0u) << "no population after a failed hook";
  EXPECT_EQ(cap.count(strprintf("transition to state 2: result %x",
                                unsigned(OMX_ErrorInsufficientResources))),
            1u);

  // Buffers are refused again once the transition failed.
  OMX_BUFFERHEADERTYPE *hdr = nullptr;
  EXPECT_EQ(c.h()->AllocateBuffer(c.h(), &hdr, 0, nullptr, 16), OMX_ErrorIncorrectStateOperation);
  // With the hook working again the same component reaches Idle, so the failed attempt left
  // nothing behind that blocks a retry.
  c.statechange_result = OMX_ErrorNone;
  EXPECT_TRUE(c.to_idle());
}

TEST(GomxState, LoadedToIdleWaitsForExactlyTheBuffersOfEveryEnabledPort)
{
  hostlog::Capture cap;
  CompConfig config;
  // Three ports that differ: port 0 needs three buffers, port 1 is disabled and needs none, and
  // port 2 needs one.
  config.ports = {PortConfig{}, PortConfig{}, PortConfig{}};
  config.ports[0].count = 3;
  config.ports[1].enabled = false;
  config.ports[2].count = 1;
  Comp c(config);
  // Taken when the event is delivered, so that they show the ports were already full when the
  // client was told.
  std::atomic<size_t> at_event0{0}, at_event2{0};
  c.client().on_event([&](const Event &) {
    at_event0 = c.num_buffers(0);
    at_event2 = c.num_buffers(2);
  });
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(c.wait_wanted(OMX_StateIdle));
  // Two of three buffers are not enough. The port counts as populated only with the third,
  // allocated next.
  ASSERT_EQ(c.allocate(0, 2), OMX_ErrorNone);
  EXPECT_FALSE(c.populated(0));
  ASSERT_EQ(c.allocate(0, 1), OMX_ErrorNone);
  EXPECT_TRUE(c.populated(0));
  // Port 2 is populated last: the transition must still be waiting for it.
  ASSERT_TRUE(wait_until([&] { return cap.count("port 2]: __gomx_port_populate: waiting") == 1; }));
  // Port 0 is full at this point, but one populated port must not complete the transition.
  EXPECT_TRUE(c.client().events().empty());
  ASSERT_EQ(c.allocate(2, 1), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(1));
  EXPECT_EQ(c.client().events()[0].type, OMX_EventCmdComplete);
  EXPECT_EQ(at_event0, 3u);
  EXPECT_EQ(at_event2, 1u);
  EXPECT_EQ(c.num_buffers(1), 0u);

  void *h = c.h();
  // Comparing the whole list also checks the order: port 0 is finished before port 2 is waited
  // for, and the disabled port 1 logs nothing.
  EXPECT_EQ(lines_of(cap, "__gomx_port_populate"),
            (std::vector<std::string>{
                strprintf("[%p port 0]: __gomx_port_populate: waiting buffers\n", h),
                strprintf("[%p port 0]: __gomx_port_populate: POPULATED\n", h),
                strprintf("[%p port 2]: __gomx_port_populate: waiting buffers\n", h),
                strprintf("[%p port 2]: __gomx_port_populate: POPULATED\n", h)}));
  EXPECT_TRUE(c.to_loaded());
}

TEST(GomxState, WorkerRunsFromIdleToExecutingUntilJoinedOnTheWayBack)
{
  CompConfig config = no_buffers();
  Comp c(config);
  // -1 means that no Idle event has been seen, which keeps it apart from a real count of 0 ended
  // workers.
  std::atomic<int> ended_at_event{-1};
  c.client().on_event([&](const Event &e) {
    if (e.data2 == OMX_U32(OMX_StateIdle))
      ended_at_event = c.worker_ended.load();
  });
  ASSERT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // The completion of Executing does not show that the worker is already running, so its start is
  // awaited separately.
  ASSERT_TRUE(wait_until([&] { return c.worker_started == 1; }));
  pthread_t worker = 0;
  // The field is shared with the component's threads, so it is copied under the lock and compared
  // outside it.
  c.with_lock([&] { worker = c.g()->worker_thread; });
  EXPECT_NE(worker, pthread_t(0));
  EXPECT_EQ(c.worker_ended, 0);

  // The first Idle event stored 0 here; resetting it makes sure that the value checked below comes
  // from the second one.
  ended_at_event = -1;
  ASSERT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(ended_at_event, 1) << "Executing to Idle completes only after the worker returned";
  // A zero id stands for no worker, so the finished thread's id must not be left in the field.
  c.with_lock([&] { worker = c.g()->worker_thread; });
  EXPECT_EQ(worker, pthread_t(0));

  // And again: a second run starts a new worker.
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(wait_until([&] { return c.worker_started == 2; }));
  ASSERT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(c.worker_ended, 2);
}

TEST(GomxState, FatalErrorWhileLeavingExecutingLeavesTheComponentInvalid)
{
  hostlog::Capture cap;
  CompConfig config = no_buffers();
  // Makes the worker raise its error while it is being stopped, which is in the middle of the
  // transition to Idle.
  config.worker_fails_on_stop = true;
  Comp c(config);
  ASSERT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // The component turns Invalid while the transition is under way. The transition must report that
  // and not overwrite the state with Idle.
  EXPECT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorInvalidState);
  EXPECT_EQ(c.state(), OMX_StateInvalid);
  // Differs from a commanded Invalid, which leaves wanted_state as it was: here it follows the
  // state.
  EXPECT_EQ(gomx_wanted_state(c.g()), OMX_StateInvalid);
  EXPECT_EQ(
      cap.count(strprintf("transition to state 2: result %x\n", unsigned(OMX_ErrorInvalidState))),
      1u);
  // The component thread ends after a fatal error too, although no Invalid command was ever sent.
  ASSERT_TRUE(wait_until([&] { return cap.count("gomx_worker: stop") == 1; }));
  EXPECT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorInvalidState);
}

TEST(GomxState, WithoutWorkerHookExecutingStartsNoThread)
{
  Comp c(no_buffers(false));
  ASSERT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // Starts as non-zero so that the check below passes only if the field was really read as zero.
  pthread_t worker = 1;
  c.with_lock([&] { worker = c.g()->worker_thread; });
  EXPECT_EQ(worker, pthread_t(0));
  // Leaving Executing has to work with no worker to join.
  EXPECT_EQ(c.set_state(OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(c.set_state(OMX_StateLoaded), OMX_ErrorNone);
}

TEST(GomxState, CommandsAreLoggedAsSent)
{
  hostlog::Capture cap;
  Comp c(no_buffers());
  int data = 0;
  // The line is checked right after the send, without waiting for the event, so it must be written
  // before the send returns.
  ASSERT_EQ(c.send(OMX_CommandFlush, 1, &data), OMX_ErrorNone);
  EXPECT_EQ(lines_of(cap, "gomx_send_command"),
            std::vector<std::string>{strprintf("[%p] gomx_send_command: SendCommand %x, %x, %p\n",
                                               (void *)c.h(), unsigned(OMX_CommandFlush), 1u,
                                               (void *)&data)});
}

} // namespace
