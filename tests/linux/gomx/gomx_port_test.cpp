// Port commands: flush, disable and enable, bad port indexes, unsupported
// commands.
#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Drives a two-port component through its port commands and checks the events, log lines and port
// flags that result. Some commands go through c.command, whose result is compared directly; others
// go through c.send, and the test then picks the outcome from the client's event list. The event
// count is read before the step that lets a command finish, so events()[before] is that command's
// event. Where a command has to be caught while it still runs, the test waits for its log line,
// then frees or offers buffers itself, and only then waits for the event.
TEST(GomxPort, FlushWithoutHandlerCompletesAtOnceWithHandlerGivesItsResult)
{
  CompConfig config;
  config.ports[1].flush = true;
  Comp c(config);
  int data = 0;
  size_t before = c.client().events().size();
  ASSERT_EQ(c.send(OMX_CommandFlush, 0, &data), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(before + 1));
  Event ev = c.client().events()[before];
  EXPECT_EQ(ev.type, OMX_EventCmdComplete);
  EXPECT_EQ(ev.data1, OMX_U32(OMX_CommandFlush));
  EXPECT_EQ(ev.data2, 0u);
  EXPECT_EQ(ev.data, &data);
  // Port 0 was left without the flush option, so its flush completes without reaching the hook.
  // Only the flushes of port 1 below raise this counter.
  EXPECT_EQ(c.flush_calls, 0);

  EXPECT_EQ(c.command(OMX_CommandFlush, 1), OMX_ErrorNone);
  EXPECT_EQ(c.flush_calls, 1);
  // A failing hook still counts as a call: the counter goes from 1 to 2 while the command itself
  // reports the hook's error.
  c.flush_result = OMX_ErrorHardware;
  EXPECT_EQ(c.command(OMX_CommandFlush, 1), OMX_ErrorHardware);
  EXPECT_EQ(c.flush_calls, 2);
}

TEST(GomxPort, PortCommandsWithAPortIndexOutOfRangeFailWithBadPortIndex)
{
  hostlog::Capture cap;
  Comp c;
  // With ports 0 and 1, index 2 is the first one out of range. 0xFFFFFFFF would be -1 in a signed
  // comparison and slip under an upper bound.
  for (OMX_COMMANDTYPE cmd : {OMX_CommandFlush, OMX_CommandPortDisable, OMX_CommandPortEnable})
    for (OMX_U32 port : {OMX_U32(2), OMX_U32(0xFFFFFFFF)})
      EXPECT_EQ(c.command(cmd, port), OMX_ErrorBadPortIndex) << cmd << " port " << port;
  // None of the six attempts may get as far as the line that logs an accepted port command, and
  // neither port may change its enabled flag.
  EXPECT_EQ(cap.count("gomx_do_command: command"), 0u);
  EXPECT_TRUE(c.enabled(0));
  EXPECT_TRUE(c.enabled(1));
}

TEST(GomxPort, MarkBufferAndUnknownCommandsAreUnsupported)
{
  hostlog::Capture cap;
  Comp c;
  int data = 0;
  for (OMX_COMMANDTYPE cmd : {OMX_CommandMarkBuffer, static_cast<OMX_COMMANDTYPE>(0x7F000001)}) {
    // Without this the second round would also find the first round's UNSUPPORTED line, and the
    // check for exactly one line would fail.
    cap.clear();
    size_t before = c.client().events().size();
    ASSERT_EQ(c.send(cmd, 1, &data), OMX_ErrorNone);
    ASSERT_TRUE(c.client().wait_events(before + 1));
    Event ev = c.client().events()[before];
    EXPECT_EQ(ev.type, OMX_EventError);
    EXPECT_EQ(ev.data1, OMX_U32(OMX_ErrorNotImplemented));
    auto lines = cap.matching("UNSUPPORTED");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, strprintf("[%p] gomx_do_command: UNSUPPORTED %x, %x, %p\n",
                                       (void *)c.h(), unsigned(cmd), 1u, (void *)&data));
    EXPECT_EQ(lines[0].level, 2);
  }
  EXPECT_EQ(c.state(), OMX_StateLoaded);
}

TEST(GomxPort, DisableReleasesAndEnableRepopulatesAPortOfAnIdleComponent)
{
  hostlog::Capture cap;
  Comp c;
  ASSERT_TRUE(c.to_idle());
  std::vector<OMX_BUFFERHEADERTYPE *> old = c.buffers(1);

  // Disable: the port is marked disabled first, then waits for its buffers.
  ASSERT_EQ(c.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  // Seeing this line proves that the disable is blocked with both buffers outstanding. Checking
  // the enabled flag right after the send would race with the command.
  ASSERT_TRUE(
      wait_until([&] { return cap.count("port 1]: __gomx_port_unpopulate: waiting 2") == 1; }));
  EXPECT_FALSE(c.enabled(1));
  // Read while the disable is still blocked. The one event so far comes from the move to Idle, so
  // the disable's own event will be at index 1.
  size_t before = c.client().events().size();
  EXPECT_EQ(before, 1u);
  ASSERT_EQ(c.free_all(1), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(before + 1));
  Event ev = c.client().events()[before];
  EXPECT_EQ(ev.type, OMX_EventCmdComplete) << "no OMX_ErrorPortUnpopulated for a disabled port";
  EXPECT_EQ(ev.data1, OMX_U32(OMX_CommandPortDisable));
  EXPECT_EQ(ev.data2, 1u);
  EXPECT_EQ(c.num_buffers(1), 0u);
  EXPECT_FALSE(c.populated(1));
  EXPECT_TRUE(c.enabled(0));
  EXPECT_EQ(cap.count(strprintf("[%p port 1]: gomx_do_command: command %x\n", (void *)c.h(),
                                unsigned(OMX_CommandPortDisable))),
            1u);

  // A disabled port of an Idle component takes buffers; the enable then
  // waits only for those still missing, and takes those offered while it runs.
  ASSERT_EQ(c.allocate(1, 1), OMX_ErrorNone);
  // Records the buffer count at the moment an event is delivered. The later check for 2 thus shows
  // that the port was full by then, not merely by the time the test looked.
  std::atomic<size_t> at_event{0};
  c.client().on_event([&](const Event &) { at_event = c.num_buffers(1); });
  before = c.client().events().size();
  // The move to Idle already waited for port 1's buffers, so old lines are dropped to let the
  // count below match only the enable's wait.
  cap.clear();
  ASSERT_EQ(c.send(OMX_CommandPortEnable, 1), OMX_ErrorNone);
  ASSERT_TRUE(
      wait_until([&] { return cap.count("port 1]: __gomx_port_populate: waiting buffers") == 1; }));
  EXPECT_TRUE(c.enabled(1)) << "marked enabled before waiting";
  EXPECT_EQ(c.client().events().size(), before);
  // One buffer was allocated before the enable, so this second one fills the port and lets the
  // command finish.
  ASSERT_EQ(c.allocate(1, 1), OMX_ErrorNone) << "offered while the enable waits";
  ASSERT_TRUE(c.client().wait_events(before + 1));
  ev = c.client().events()[before];
  EXPECT_EQ(ev.type, OMX_EventCmdComplete);
  EXPECT_EQ(ev.data1, OMX_U32(OMX_CommandPortEnable));
  EXPECT_EQ(ev.data2, 1u);
  EXPECT_EQ(at_event, 2u);
  EXPECT_TRUE(c.populated(1));

  // Once enabled, an Idle component's port refuses buffers again.
  OMX_BUFFERHEADERTYPE *hdr = nullptr;
  EXPECT_EQ(c.h()->AllocateBuffer(c.h(), &hdr, 1, nullptr, 16), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(cap.count(strprintf("[%p port 1]: gomx_do_command: command %x\n", (void *)c.h(),
                                unsigned(OMX_CommandPortEnable))),
            1u);
  // The handler refers to at_event, which is destroyed before c, so it is removed before more
  // events arrive.
  c.client().on_event(nullptr);
  EXPECT_TRUE(c.to_loaded());
}

TEST(GomxPort, DisableAndEnableOfALoadedComponent)
{
  hostlog::Capture cap;
  Comp c;
  // No buffers: the disable completes at once.
  EXPECT_EQ(c.command(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  EXPECT_EQ(
      cap.count(strprintf("[%p port 1]: __gomx_port_unpopulate: waiting 0 buffers to be freed\n",
                          (void *)c.h())),
      1u);
  EXPECT_FALSE(c.enabled(1));

  // A disabled port of a Loaded component takes no buffers outside a command.
  OMX_BUFFERHEADERTYPE *hdr = nullptr;
  EXPECT_EQ(c.h()->AllocateBuffer(c.h(), &hdr, 1, nullptr, 16), OMX_ErrorIncorrectStateOperation);

  // The enable waits for the port's buffers, and takes them in Loaded too.
  size_t before = c.client().events().size();
  // Sent without waiting for the result, because the buffers that let it finish come from this
  // same thread further down.
  ASSERT_EQ(c.send(OMX_CommandPortEnable, 1), OMX_ErrorNone);
  ASSERT_TRUE(
      wait_until([&] { return cap.count("port 1]: __gomx_port_populate: waiting buffers") == 1; }));
  ASSERT_EQ(c.allocate(1, 2), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(before + 1));
  EXPECT_EQ(c.client().events()[before].type, OMX_EventCmdComplete);
  EXPECT_TRUE(c.enabled(1));
  EXPECT_TRUE(c.populated(1));
  // The enable is over: buffers are refused again.
  EXPECT_EQ(c.h()->AllocateBuffer(c.h(), &hdr, 1, nullptr, 16), OMX_ErrorIncorrectStateOperation);
  // The component is still Loaded with two buffers on port 1, so they are freed directly and not
  // by a state change.
  EXPECT_EQ(c.free_all(1), OMX_ErrorNone);
}

TEST(GomxPort, EnablingAnEnabledPopulatedPortCompletesAtOnce)
{
  Comp c;
  ASSERT_TRUE(c.to_idle());
  // The port kept its buffers from the move to Idle, so the enable finds nothing to wait for.
  EXPECT_EQ(c.command(OMX_CommandPortEnable, 0), OMX_ErrorNone);
  EXPECT_TRUE(c.enabled(0));
  EXPECT_TRUE(c.to_loaded());
}

TEST(GomxPort, DisableFlushesHeldBuffersAndIgnoresTheFlushResult)
{
  CompConfig config;
  config.ports[0].hold = true;
  config.ports[0].flush = true;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  for (OMX_BUFFERHEADERTYPE *hdr : c.buffers(0)) {
    hdr->nFilledLen = 4;
    ASSERT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorNone);
  }
  EXPECT_EQ(c.held(), 2u);
  EXPECT_TRUE(c.client().done().empty());

  // The error is set so that a completed disable proves it was ignored; a plain flush command
  // would fail with it.
  c.flush_result = OMX_ErrorHardware;
  size_t before = c.client().events().size();
  ASSERT_EQ(c.send(OMX_CommandPortDisable, 0), OMX_ErrorNone);
  // The flush hands the held buffers back before the port waits for them.
  ASSERT_TRUE(c.client().wait_done(2));
  // The held buffers come back in the order in which they were handed in.
  EXPECT_EQ(c.client().done()[0].hdr, c.buffers(0)[0]);
  EXPECT_EQ(c.client().done()[1].hdr, c.buffers(0)[1]);
  EXPECT_EQ(c.held(), 0u);
  EXPECT_EQ(c.flush_calls, 1);
  // Only now can the disable finish: the flush returned the headers to the client, but the port
  // still waits for them to be freed.
  ASSERT_EQ(c.free_all(0), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(before + 1));
  Event ev = c.client().events()[before];
  EXPECT_EQ(ev.type, OMX_EventCmdComplete) << "the flush's error is ignored by a disable";
  EXPECT_EQ(ev.data1, OMX_U32(OMX_CommandPortDisable));
}

} // namespace
