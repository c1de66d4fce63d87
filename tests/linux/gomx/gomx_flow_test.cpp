// EmptyThisBuffer, where consumed buffers go (client, peer, supplier queue),
// marks, and supplier buffers flowing to the peer.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Port 0 keeps the buffers it is given (the test gives them back), port 1
// gives each back at once.
CompConfig holding()
{
  CompConfig config;
  config.ports[0].hold = true;
  return config;
}

TEST(GomxFlow, EmptyThisBufferRefusesOutsideExecutingAndBadHeaders)
{
  Comp c(holding());
  ASSERT_TRUE(c.to_idle());
  OMX_BUFFERHEADERTYPE *hdr = c.buffers(0)[0];
  // 16 bytes at the current offset are meant to be acceptable, so that the state alone causes the
  // refusal in Idle.
  hdr->nFilledLen = 16;
  EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorIncorrectStateOperation) << "Idle";
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);

  const OMX_U32 alloc = hdr->nAllocLen;
  struct Case {
    OMX_U32 port, offset, filled;
    OMX_ERRORTYPE expected;
  };
  // Offset plus filled length may reach nAllocLen but not pass it: 10 + (alloc - 10) is accepted,
  // 1 + alloc is not. In the two rows with 0xFFFFFFFF the 32-bit sum is 0xFFFFFFFF + 2 = 1, which
  // would look small enough, so the bound has to be tested without adding in 32 bits. The buffer
  // must have at least 10 bytes or the last row would itself wrap.
  const Case cases[] = {
      {2, 0, 16, OMX_ErrorBadPortIndex},
      {0xFFFFFFFF, 0, 16, OMX_ErrorBadPortIndex},
      {0, 0, alloc + 1, OMX_ErrorBadParameter},
      {0, 1, alloc, OMX_ErrorBadParameter},
      {0, alloc, 1, OMX_ErrorBadParameter},
      {0, OMX_U32(0xFFFFFFFFu), 2, OMX_ErrorBadParameter}, // the sum wraps on 32 bits
      {0, 2, OMX_U32(0xFFFFFFFFu), OMX_ErrorBadParameter},
      {0, alloc, 0, OMX_ErrorNone}, // exactly at the end
      {0, 0, alloc, OMX_ErrorNone},
      {0, 10, alloc - 10, OMX_ErrorNone},
  };
  size_t accepted = 0;
  for (const Case &k : cases) {
    hdr->nInputPortIndex = k.port;
    hdr->nOffset = k.offset;
    hdr->nFilledLen = k.filled;
    EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), k.expected)
        << "port " << k.port << " offset " << k.offset << " filled " << k.filled;
    EXPECT_EQ(c.held(), k.expected == OMX_ErrorNone ? 1u : 0u) << "a refused header is not queued";
    // The same header serves every row, so an accepted one is given back before the next row.
    // Otherwise the held count would still be 1 after a refusal.
    if (c.held() > 0) {
      accepted++;
      EXPECT_EQ(c.give_back_held(), OMX_ErrorNone);
    }
  }
  hdr->nInputPortIndex = 0;
  EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(c.held(), 0u);
  // Three rows are accepted, so three callbacks are due; a refused header must not produce one,
  // since its owner already has the error.
  EXPECT_EQ(c.client().done().size(), accepted);
}

TEST(GomxFlow, BuffersAreTakenWhileIdleHeadsForExecuting)
{
  Comp c;
  ASSERT_TRUE(c.to_idle());
  OMX_BUFFERHEADERTYPE *hdr = c.buffers(1)[0];
  // -1 is not the value of OMX_ErrorNone, so the test also fails if the action below never gets to
  // send the buffer.
  std::atomic<int> during{-1};
  // Runs inside the Idle to Executing transition, as a client thread would.
  c.statechange_action = [&] {
    // The window of interest is the one where Executing is wanted but Idle is still the current
    // state. Both are tested so that the buffer is not sent during another transition.
    if (gomx_wanted_state(c.g()) == OMX_StateExecuting && c.state() == OMX_StateIdle)
      during = c.h()->EmptyThisBuffer(c.h(), hdr);
  };
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  EXPECT_EQ(during, OMX_ErrorNone);
  // The action sent one buffer, and port 1 gives it back at once.
  EXPECT_EQ(c.client().done().size(), 1u);
  c.statechange_action = nullptr;

  ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
  // Invalid has its own error, distinct from the OMX_ErrorIncorrectStateOperation of a state that
  // merely does not take buffers.
  EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorInvalidState);
}

TEST(GomxFlow, PortWithoutHandlerGivesTheBufferBackBeforeReturning)
{
  Comp c;
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // The address of this local is different from the component's application data, so the check on
  // done[0].app can tell the two apart.
  int app = 0;
  OMX_BUFFERHEADERTYPE *hdr = c.buffers(1)[1];
  hdr->pAppPrivate = &app;
  EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorNone);
  auto done = c.client().done();
  ASSERT_EQ(done.size(), 1u) << "called before EmptyThisBuffer returned";
  EXPECT_EQ(done[0].hdr, hdr);
  EXPECT_EQ(done[0].app, &app) << "the header's pAppPrivate, not the component's app data";
  // The callback runs on the thread that called EmptyThisBuffer, so a client holding a lock across
  // the call would meet that same lock in its callback.
  EXPECT_EQ(done[0].thread, std::this_thread::get_id());

  // The callback's answer is the caller's.
  c.client().set_done_result(OMX_ErrorHardware);
  EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorHardware);
  // The failed callback still counts as a delivery: the header was handed to the client once and
  // is not sent again.
  EXPECT_EQ(c.client().done().size(), 2u);
}

TEST(GomxFlow, DisabledPortWithoutTunnelRefusesAndKeepsNothing)
{
  Comp c(holding());
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // The disable is only sent, not waited for: port 0 still has its buffers, and the command
  // completes after they are freed. The port already reads as disabled in the meantime, which is
  // the moment tested here.
  ASSERT_EQ(c.send(OMX_CommandPortDisable, 0), OMX_ErrorNone);
  ASSERT_TRUE(wait_until([&] { return !c.enabled(0); }));
  OMX_BUFFERHEADERTYPE *hdr = c.buffers(0)[0];
  EXPECT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c.held(), 0u);
  EXPECT_TRUE(c.client().done().empty());
  ASSERT_EQ(c.free_all(0), OMX_ErrorNone);
  // The three events are the completions of Idle, Executing and the port disable, the last of them
  // released by free_all.
  ASSERT_TRUE(c.client().wait_events(3));
}

TEST(GomxFlow, FillThisBufferIsAStubInEveryState)
{
  hostlog::Capture cap;
  Comp c;
  OMX_BUFFERHEADERTYPE hdr{};
  // The order is a path of permitted transitions, since one component walks through all of them;
  // Invalid has to come last.
  std::vector<OMX_STATETYPE> states = {OMX_StateLoaded, OMX_StateIdle, OMX_StateExecuting,
                                       OMX_StateInvalid};
  for (OMX_STATETYPE s : states) {
    // Idle has its own helper because that transition also needs the ports' buffers, which a plain
    // state change does not provide.
    if (s == OMX_StateIdle) {
      ASSERT_TRUE(c.to_idle());
    } else if (s != OMX_StateLoaded) {
      ASSERT_EQ(c.set_state(s), OMX_ErrorNone);
    }
    EXPECT_EQ(c.h()->FillThisBuffer(c.h(), &hdr), OMX_ErrorNotImplemented) << s;
  }
  auto lines = cap.matching("gomx_fill_this_buffer");
  ASSERT_EQ(lines.size(), states.size());
  for (const hostlog::Line &l : lines) {
    EXPECT_EQ(l.text, strprintf("[%p] gomx_fill_this_buffer: stub\n", (void *)c.h()));
    EXPECT_EQ(l.level, 0);
  }
}

TEST(GomxFlow, MarkForThisComponentIsReportedOnceAndCleared)
{
  Comp c(holding());
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  // The transitions have already produced events, so the mark is looked for at this index.
  size_t before = c.client().events().size();
  int mark = 0;
  OMX_BUFFERHEADERTYPE *hdr = c.buffers(0)[0];
  hdr->hMarkTargetComponent = c.h();
  hdr->pMarkData = &mark;
  ASSERT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorNone);
  EXPECT_EQ(c.client().events().size(), before) << "reported when consumed, not on arrival";
  ASSERT_EQ(c.give_back_held(), OMX_ErrorNone);

  auto ev = c.client().events();
  ASSERT_EQ(ev.size(), before + 1);
  EXPECT_EQ(ev[before].type, OMX_EventMark);
  EXPECT_EQ(ev[before].data1, 0u);
  EXPECT_EQ(ev[before].data2, 0u);
  EXPECT_EQ(ev[before].data, &mark);
  auto done = c.client().done();
  ASSERT_EQ(done.size(), 1u);
  // Events and buffer callbacks are numbered in one sequence, which is what makes their order
  // comparable.
  EXPECT_LT(ev[before].seq, done[0].seq) << "the mark is reported before the buffer goes back";
  EXPECT_EQ(hdr->hMarkTargetComponent, nullptr);
  EXPECT_EQ(hdr->pMarkData, nullptr);

  // Sent again, the header carries no mark any more.
  ASSERT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorNone);
  ASSERT_EQ(c.give_back_held(), OMX_ErrorNone);
  EXPECT_EQ(c.client().events().size(), before + 1);
}

TEST(GomxFlow, MarkForAnotherComponentTravelsOnUntouched)
{
  Comp c(holding());
  // The peer is here just to supply a handle that is not this component's; no tunnel is set up
  // with it.
  testpeer::TestPeer other;
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  size_t before = c.client().events().size();
  int mark = 0;
  OMX_BUFFERHEADERTYPE *hdr = c.buffers(0)[1];
  hdr->hMarkTargetComponent = other.handle();
  hdr->pMarkData = &mark;
  ASSERT_EQ(c.h()->EmptyThisBuffer(c.h(), hdr), OMX_ErrorNone);
  ASSERT_EQ(c.give_back_held(), OMX_ErrorNone);
  EXPECT_EQ(c.client().events().size(), before);
  // The buffer still goes back to the client as usual, so a foreign mark has no effect on where it
  // is sent.
  ASSERT_EQ(c.client().done().size(), 1u);
  EXPECT_EQ(hdr->hMarkTargetComponent, other.handle());
  EXPECT_EQ(hdr->pMarkData, &mark);
}

// ---------------------------------------------------------------------------
// Tunnelled ports.

TEST(GomxFlow, SupplierBuffersGoToThePeerOnceExecutingAndBackAgain)
{
  Tunnelled t;
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.to_idle());
  // The header addresses are kept to show at the end that buffers circulate and are not freed and
  // allocated anew.
  std::vector<OMX_BUFFERHEADERTYPE *> bufs = t.peer.registered();
  EXPECT_EQ(t.peer.fill_calls(), 0) << "nothing is sent before Executing";

  // A peer not taking them yet: the first refusal ends this port's turn.
  t.peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
  ASSERT_EQ(t.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  EXPECT_EQ(t.peer.fill_calls(), 1);
  // Two buffers were waiting and one was offered. The refused header goes back in the queue beside
  // the untried one, so none is lost.
  EXPECT_EQ(t.comp.supplier_queued(1), 2u);
  // They are sent after the next command.
  t.peer.refuse_fill(OMX_ErrorNone);
  // Flushing port 0 has nothing to do with the tunnel on port 1; it merely gives the component a
  // command after which it tries the waiting buffers again.
  EXPECT_EQ(t.comp.command(OMX_CommandFlush, 0), OMX_ErrorNone);
  ASSERT_TRUE(t.peer.wait_held(2));
  // One refused call plus the two that now succeed make three.
  EXPECT_EQ(t.peer.fill_calls(), 3);
  EXPECT_EQ(t.comp.supplier_queued(1), 0u);
  // The port's buffer count covers headers that are with the peer, so it stays at 2 while the
  // queue is empty.
  EXPECT_EQ(t.comp.num_buffers(1), 2u);

  // The peer fills one and hands it over; consumed, it goes straight back.
  t.peer.on_give_back([](OMX_BUFFERHEADERTYPE *hdr) { hdr->nFilledLen = 8; });
  EXPECT_EQ(t.peer.give_back(t.comp.h(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
  EXPECT_EQ(t.peer.fill_calls(), 4);
  // The peer had two, gave one away and got it back within the same call, as the fourth fill call
  // shows.
  EXPECT_EQ(t.peer.held(), 2u);
  EXPECT_EQ(t.comp.supplier_queued(1), 0u);

  // A peer that refuses it: the header comes home, the caller hears nothing.
  t.peer.refuse_fill(OMX_ErrorInsufficientResources);
  EXPECT_EQ(t.peer.give_back(t.comp.h(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
  EXPECT_EQ(t.comp.supplier_queued(1), 1u);
  EXPECT_EQ(t.peer.held(), 1u);
  // It is sent again after the next command.
  t.peer.refuse_fill(OMX_ErrorNone);
  EXPECT_EQ(t.comp.command(OMX_CommandFlush, 0), OMX_ErrorNone);
  ASSERT_TRUE(t.peer.wait_held(2));
  EXPECT_EQ(t.comp.supplier_queued(1), 0u);
  EXPECT_EQ(t.peer.registered(), bufs) << "the same headers all along";
  ASSERT_TRUE(t.wind_down());
  EXPECT_TRUE(t.peer.registered().empty());
}

TEST(GomxFlow, ExecutingToIdleCompletesOnlyWhenEverySupplierBufferIsHome)
{
  Tunnelled t;
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.to_idle());
  ASSERT_EQ(t.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(t.peer.wait_held(2));

  // The variable is declared after t and is destroyed before it, so the handler that refers to it
  // has to be removed before the test ends.
  std::atomic<size_t> home_at_event{0};
  t.comp.client().on_event([&](const Event &) { home_at_event = t.comp.supplier_queued(1); });
  // The peer stops taking buffers, as a peer on its way to Idle does.
  t.peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
  size_t before = t.comp.client().events().size();
  ASSERT_EQ(t.comp.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // The third call belongs to Executing to Idle, after those for Idle and for Executing. Waiting
  // for it makes sure that the move is under way before the first buffer comes back.
  ASSERT_TRUE(wait_until([&] { return t.comp.statechange_calls == 3; }));
  EXPECT_EQ(t.peer.give_back(t.comp.h(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
  EXPECT_EQ(t.comp.supplier_queued(1), 1u);
  EXPECT_EQ(t.comp.client().events().size(), before) << "one buffer is still with the peer";
  // The state changes together with the completion, not with the request, so a client polling the
  // state sees Executing until the last buffer is home.
  EXPECT_EQ(t.comp.state(), OMX_StateExecuting);
  EXPECT_EQ(t.peer.give_back(t.comp.h(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
  ASSERT_TRUE(t.comp.client().wait_events(before + 1));
  Event ev = t.comp.client().events()[before];
  EXPECT_EQ(ev.type, OMX_EventCmdComplete);
  EXPECT_EQ(ev.data2, OMX_U32(OMX_StateIdle));
  // The count was read inside the event handler, so both buffers were already queued when the
  // completion was reported, not just soon after.
  EXPECT_EQ(home_at_event, 2u);
  EXPECT_GT(ev.seq, t.peer.give_back_sequence().back());

  // Back to Loaded: the peer gets every header back through FreeBuffer.
  t.comp.client().on_event(nullptr);
  ASSERT_TRUE(t.comp.to_loaded());
  EXPECT_TRUE(t.peer.registered().empty());
}

TEST(GomxFlow, DisabledSupplierPortTakesItsBuffersHomeAndCompletesTheDisable)
{
  hostlog::Capture cap;
  Tunnelled t;
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.to_idle());
  ASSERT_EQ(t.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(t.peer.wait_held(2));
  size_t before = t.comp.client().events().size();
  ASSERT_EQ(t.comp.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  // The log line shows that the disable is in progress with none of the two buffers home.
  // Returning them earlier could find the port still enabled, and they would be sent to the peer
  // again.
  ASSERT_TRUE(wait_until([&] { return cap.count("waiting for supplier buffers (0 / 2)") == 1; }));
  // The peer still takes buffers, but a disabled port keeps them.
  EXPECT_EQ(t.peer.give_back(t.comp.h()), std::vector<OMX_ERRORTYPE>(2, OMX_ErrorNone));
  // Both calls date from the start of Executing; the returns added none.
  EXPECT_EQ(t.peer.fill_calls(), 2);
  ASSERT_TRUE(t.comp.client().wait_events(before + 1));
  EXPECT_EQ(t.comp.client().events()[before].type, OMX_EventCmdComplete);
  EXPECT_TRUE(t.peer.registered().empty()) << "the disable handed them back to the peer";
  EXPECT_EQ(t.comp.num_buffers(1), 0u);
}

TEST(GomxFlow, ConsumedBuffersOfADisabledSupplierPortGoHomeNotToThePeer)
{
  // Port 1 keeps what the peer sends; its flush gives the buffers back while
  // the port is being disabled.
  CompConfig config = Tunnelled::default_config();
  config.ports[1].hold = true;
  config.ports[1].flush = true;
  // With the supplier left unspecified the component supplies port 1, as its tests with the
  // default fixture also rely on.
  Tunnelled t(OMX_BufferSupplyUnspecified, config);
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.to_idle());
  ASSERT_EQ(t.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(t.peer.wait_held(2));
  EXPECT_EQ(t.peer.give_back(t.comp.h()), std::vector<OMX_ERRORTYPE>(2, OMX_ErrorNone));
  // Held by the port is not the same as home: these two are not in the supplier queue yet, so a
  // disable would have to wait for them.
  EXPECT_EQ(t.comp.held(), 2u);
  int fills = t.peer.fill_calls();

  // The disable runs the port's flush, the flush gives up the two held buffers, and they go to the
  // supplier queue because the port is disabled. That completes the count of two, after which the
  // headers are freed through the peer.
  EXPECT_EQ(t.comp.command(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  EXPECT_EQ(t.comp.flush_calls, 1);
  EXPECT_EQ(t.peer.fill_calls(), fills) << "a disabled port sends nothing to the peer";
  EXPECT_TRUE(t.peer.registered().empty());
  EXPECT_EQ(t.comp.num_buffers(1), 0u);
}

TEST(GomxFlow, PeerSuppliedBuffersGoBackToThePeerInEveryState)
{
  CompConfig config = Tunnelled::default_config();
  config.ports[1].hold = true;
  Tunnelled t(OMX_BufferSupplyOutput, config);
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_FALSE(t.comp.port(1)->tunnel_supplier);

  // Idle is only requested here, since it cannot complete until port 0 has its own buffers and the
  // peer has supplied those of port 1.
  ASSERT_EQ(t.comp.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // The buffers are handed over after the component has taken up the request, so that they count
  // towards the transition and are not refused in plain Loaded.
  ASSERT_TRUE(t.comp.wait_wanted(OMX_StateIdle));
  ASSERT_EQ(t.comp.allocate(0, 2), OMX_ErrorNone);
  ASSERT_EQ(t.peer.supply(t.comp.h(), 1, 2, 48), OMX_ErrorNone);
  ASSERT_TRUE(t.comp.client().wait_events(1));
  ASSERT_EQ(t.comp.state(), OMX_StateIdle);
  ASSERT_EQ(t.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  EXPECT_EQ(t.peer.fill_calls(), 0) << "the peer supplies: nothing is sent by the component";

  EXPECT_EQ(t.peer.give_back(t.comp.h()), std::vector<OMX_ERRORTYPE>(2, OMX_ErrorNone));
  EXPECT_EQ(t.comp.held(), 2u);
  EXPECT_EQ(t.comp.give_back_held(), OMX_ErrorNone);
  // give_back_held returns one buffer per call, so one is with the peer and the other is still
  // held for the Idle part below.
  EXPECT_EQ(t.peer.held(), 1u);

  // Idle: consumed buffers still go back to the supplying peer; its refusal
  // is the caller's.
  ASSERT_EQ(t.comp.set_state(OMX_StateIdle), OMX_ErrorNone);
  t.peer.refuse_fill(OMX_ErrorHardware);
  // This differs from a supplier port, where a refused buffer is queued at home and the caller
  // gets OMX_ErrorNone. Here the component does not own the buffer, so the error is passed on.
  EXPECT_EQ(t.comp.give_back_held(), OMX_ErrorHardware);
  EXPECT_EQ(t.comp.supplier_queued(1), 0u) << "not a supplier port: no supplier queue";
  t.peer.refuse_fill(OMX_ErrorNone);

  // The refused header counts as handed over: it is with neither side.
  EXPECT_EQ(t.comp.held(), 0u);
  // Of the two supplied headers one is back with the peer and the refused one still counts as out.
  EXPECT_EQ(t.peer.supplied_out(), 1u);

  ASSERT_EQ(t.comp.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  ASSERT_TRUE(t.comp.wait_wanted(OMX_StateLoaded));
  ASSERT_EQ(t.comp.free_all(0), OMX_ErrorNone);
  EXPECT_EQ(t.peer.unsupply(t.comp.h(), 1), OMX_ErrorNone);
  // unsupply() dealt with the header the peer had back. The refused one remains and is freed by
  // hand, as Loaded is not reached while port 1 still has a buffer registered.
  ASSERT_EQ(t.peer.supplied().size(), 1u);
  EXPECT_EQ(t.comp.h()->FreeBuffer(t.comp.h(), 1, t.peer.supplied()[0]), OMX_ErrorNone);
  // The four events are the completions of Idle, Executing, Idle again and Loaded.
  ASSERT_TRUE(t.comp.client().wait_events(4));
  EXPECT_EQ(t.comp.state(), OMX_StateLoaded);
}

} // namespace
