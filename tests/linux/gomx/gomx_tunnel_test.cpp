// ComponentTunnelRequest: negotiation with the peer, supplier choice,
// removal, refusals.
#include <cstring>

#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;
using testpeer::TestPeer;

namespace
{

// Peer calls of a successful negotiation, in order. The incompatible cases compare against a
// leading part of this list, so the order matters as much as the names.
const std::vector<std::string> kAllCalls = {"GetParameter(def)", "SetParameter(def)",
                                            "GetParameter(supplier)", "SetParameter(supplier)"};

CompConfig clock_port()
{
  return Tunnelled::default_config();
}

// Reads the definition through the component's public entry point, as a client would. It uses
// EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
OMX_PARAM_PORTDEFINITIONTYPE port_def(Comp &c, OMX_U32 port)
{
  OMX_PARAM_PORTDEFINITIONTYPE def{};
  omx_init(def);
  def.nPortIndex = port;
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  return def;
}

// A null peer is passed on as a null handle, which the component takes as a request to remove the
// tunnel.
OMX_ERRORTYPE request(Comp &c, OMX_U32 port, TestPeer *peer, OMX_TUNNELSETUPTYPE *setup,
                      OMX_U32 peer_port = 0)
{
  return c.h()->ComponentTunnelRequest(c.h(), port, peer ? peer->handle() : nullptr, peer_port,
                                       setup);
}

TEST(GomxTunnel, BothSidesAgreeOnTheLargerMinimumCountSizeAndAlignment)
{
  struct Case {
    // Values set on the peer's side before the request. The next line holds the same four for the
    // port, and the last the values both sides must show afterwards.
    OMX_U32 peer_min, peer_actual, peer_size, peer_align;
    OMX_U32 port_min, port_actual, port_size, port_align;
    OMX_U32 count, size, align;
  };
  // First row: the count is max(1, 4) = 4 although the actual counts are 8 and 9, the size max(48,
  // 8192) = 8192, the alignment max(4, 16) = 16. In the second row the peer has the larger value
  // each time. In the third, 0x80000000 would be negative in a signed comparison and lose to 8192.
  const Case cases[] = {
      // The example: the minimum counts decide, not the actual ones.
      {1, 8, 48, 4, 4, 9, 8192, 16, 4, 8192, 16},
      {6, 2, 9000, 64, 4, 4, 8192, 16, 6, 9000, 64},
      // Compared unsigned.
      {1, 1, 0x80000000u, 4, 1, 1, 8192, 0, 1, 0x80000000u, 4},
  };
  for (const Case &k : cases) {
    hostlog::Capture cap;
    TestPeer peer;
    Comp c(clock_port());
    // Starts from the peer's own definition, so direction and domain stay as the peer reports them
    // and only the four negotiated fields differ.
    OMX_PARAM_PORTDEFINITIONTYPE pd = peer.port_def();
    pd.nBufferCountMin = k.peer_min;
    pd.nBufferCountActual = k.peer_actual;
    pd.nBufferSize = k.peer_size;
    pd.nBufferAlignment = k.peer_align;
    peer.set_port_def(pd);
    // Writes straight into the port, under the lock, because the component's thread works with the
    // same structure.
    c.with_lock([&] {
      OMX_PARAM_PORTDEFINITIONTYPE &d = c.port(1)->def;
      d.nBufferCountMin = k.port_min;
      d.nBufferCountActual = k.port_actual;
      d.nBufferSize = k.port_size;
      d.nBufferAlignment = k.port_align;
    });

    OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
    ASSERT_EQ(request(c, 1, &peer, &setup), OMX_ErrorNone);
    EXPECT_EQ(peer.calls(), kAllCalls);
    // Both definitions are read again after the request, because the agreed values have to arrive
    // on both sides and not just in the port that negotiated.
    OMX_PARAM_PORTDEFINITIONTYPE ours = port_def(c, 1), theirs = peer.port_def();
    EXPECT_EQ(ours.nBufferCountActual, k.count);
    EXPECT_EQ(ours.nBufferSize, k.size);
    EXPECT_EQ(ours.nBufferAlignment, k.align);
    EXPECT_EQ(ours.nBufferCountMin, k.port_min) << "minimum counts are not changed";
    EXPECT_EQ(theirs.nBufferCountActual, k.count);
    EXPECT_EQ(theirs.nBufferSize, k.size);
    EXPECT_EQ(theirs.nBufferAlignment, k.align);
    EXPECT_EQ(theirs.nBufferCountMin, k.peer_min);
    EXPECT_EQ(theirs.eDir, OMX_DirOutput) << "the peer's other fields come back as it sent them";
    EXPECT_EQ(theirs.eDomain, OMX_PortDomainOther);
    EXPECT_EQ(c.port(1)->tunnel_comp, peer.handle());
    EXPECT_EQ(c.port(1)->tunnel_port, 0u);

    auto lines = lines_of(cap, "gomx_component_tunnel_request");
    // A successful request logs one line, naming the peer's handle and the peer's port.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], strprintf("[%p port 1]: gomx_component_tunnel_request: "
                                  "ComponentTunnnelRequest: %p %d\n",
                                  (void *)c.h(), peer.handle(), 0));
    EXPECT_EQ(cap.matching("ComponentTunnnelRequest")[0].level, 2);
  }
}

TEST(GomxTunnel, InputSuppliesUnlessTheOutputSideAsksToSupply)
{
  struct Case {
    // What the caller puts into the setup structure, followed by the supplier both sides must end
    // up with.
    OMX_BUFFERSUPPLIERTYPE wish;
    OMX_BUFFERSUPPLIERTYPE choice;
  };
  // Only an explicit wish for the output side makes it the supplier. Unspecified falls to the
  // input side, which here is the component's port 1.
  const Case cases[] = {{OMX_BufferSupplyUnspecified, OMX_BufferSupplyInput},
                        {OMX_BufferSupplyInput, OMX_BufferSupplyInput},
                        {OMX_BufferSupplyOutput, OMX_BufferSupplyOutput}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.wish);
    // Port 3 instead of the usual 0, so a request that dropped the peer's port number would be
    // noticed.
    TestPeer peer(3);
    // What the peer reports is replaced by the choice.
    peer.set_reported_supplier(k.choice == OMX_BufferSupplyInput ? OMX_BufferSupplyOutput
                                                                 : OMX_BufferSupplyInput);
    Comp c(clock_port());
    // The flags are an arbitrary pattern. The component writes its choice into the same structure
    // and must leave them as they are.
    OMX_TUNNELSETUPTYPE setup{0x1234, k.wish};
    ASSERT_EQ(request(c, 1, &peer, &setup, 3), OMX_ErrorNone);
    EXPECT_EQ(setup.eSupplier, k.choice);
    EXPECT_EQ(setup.nTunnelFlags, 0x1234u);
    EXPECT_EQ(peer.supplier_set(), k.choice);
    // Port 1 is an input, so the choice "input" means that this component supplies the buffers.
    EXPECT_EQ(c.port(1)->tunnel_supplier, k.choice == OMX_BufferSupplyInput);
    EXPECT_EQ(c.port(1)->tunnel_port, 3u);
  }
}

TEST(GomxTunnel, RemovalIsAllowedInLoadedOrOnADisabledPortOnly)
{
  TestPeer peer;
  CompConfig config = clock_port();
  config.ports[0].count = 1;
  Comp c(config);
  // Reused for the requests below. After the first one it holds the choice made, input, and
  // passing that in again leads to the same choice.
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
  ASSERT_EQ(request(c, 1, &peer, &setup), OMX_ErrorNone);

  // Loaded: a null peer or a null setup takes the tunnel down, keeping the
  // peer's port and the supplier flag, and logging nothing.
  hostlog::Capture cap;
  // The 7 is ignored: on removal the stored port number stays at the 0 of the tunnel just taken
  // down.
  EXPECT_EQ(request(c, 1, nullptr, &setup, 7), OMX_ErrorNone);
  EXPECT_EQ(c.port(1)->tunnel_comp, nullptr);
  EXPECT_EQ(c.port(1)->tunnel_port, 0u);
  EXPECT_TRUE(c.port(1)->tunnel_supplier);
  ASSERT_EQ(request(c, 1, &peer, &setup), OMX_ErrorNone);
  // A missing setup structure removes the tunnel even though a valid peer is given.
  EXPECT_EQ(request(c, 1, &peer, nullptr), OMX_ErrorNone);
  EXPECT_EQ(c.port(1)->tunnel_comp, nullptr);
  EXPECT_TRUE(c.port(1)->tunnel_supplier);
  // The component has ports 0 and 1 only. The index is checked for a removal too.
  EXPECT_EQ(request(c, 2, nullptr, nullptr), OMX_ErrorBadPortIndex);
  // Drops the line of the request made in between, so the count of 1 below belongs to the next
  // request alone.
  cap.clear();
  ASSERT_EQ(request(c, 1, &peer, &setup), OMX_ErrorNone);
  EXPECT_EQ(cap.count("ComponentTunnnelRequest"), 1u);

  // Idle with the port enabled: refused, the tunnel stays.
  ASSERT_TRUE(c.to_idle());
  EXPECT_EQ(request(c, 1, nullptr, nullptr), OMX_ErrorIncorrectStateOperation);
  // Refused although the same peer is asked for again. The state of the component and the port
  // decides, not whether anything would change.
  EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c.port(1)->tunnel_comp, peer.handle());
  // A disabled port of an Idle component can be re-tunnelled or untunnelled.
  ASSERT_EQ(c.command(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  // Disabling the port has released the buffers it registered with the peer, so nothing depends on
  // the tunnel any more when it is removed.
  EXPECT_TRUE(peer.registered().empty());
  EXPECT_EQ(request(c, 1, nullptr, nullptr), OMX_ErrorNone);
  EXPECT_EQ(c.port(1)->tunnel_comp, nullptr);

  // Port 1 is still disabled, which was enough in Idle. The refusal below shows that Invalid takes
  // precedence over that permission.
  ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
  EXPECT_EQ(request(c, 1, nullptr, nullptr), OMX_ErrorInvalidState);
  EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorInvalidState);
  EXPECT_EQ(c.port(1)->tunnel_comp, nullptr);
}

TEST(GomxTunnel, APortWithBuffersOrAboutToGetThemKeepsItsWay)
{
  // A client's buffer on a port that then became a supplier would count as
  // one the port supplied: it would go to the peer and never come back.
  TestPeer peer;
  Comp c(clock_port());
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
  // Sent without waiting for completion: with no client buffers yet, the transition stays open
  // while the request is tried.
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorIncorrectStateOperation)
      << "Loaded to Idle is under way";
  // One of the two buffers port 1 needs, so the port is partly populated and the transition still
  // pending.
  ASSERT_EQ(c.allocate(1, 1), OMX_ErrorNone);
  EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorIncorrectStateOperation) << "it has a buffer";
  // This call and the next supply what is still missing, two buffers for port 0 and the second for
  // port 1, which lets the component arrive in Idle and send event 1.
  ASSERT_EQ(c.allocate(0, 2), OMX_ErrorNone);
  ASSERT_EQ(c.allocate(1, 1), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(1));
  ASSERT_EQ(c.state(), OMX_StateIdle);
  // Disabled at once, the port still holds the client's buffers.
  ASSERT_EQ(c.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  // The flag drops at once, whereas the disable completes only after the client has freed its
  // buffers. The request is tried between the two.
  ASSERT_TRUE(wait_until([&] { return !c.enabled(1); }));
  EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c.port(1)->tunnel_comp, nullptr);
  EXPECT_TRUE(peer.calls().empty()) << "the peer is not asked";
  // Frees the last buffers, which completes the disable and sends event 2. From here on the port
  // is both disabled and empty.
  EXPECT_EQ(c.free_all(1), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(2));
  EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorNone) << "disabled and empty";
}

TEST(GomxTunnel, OutputPortsRefuseTunnelsWithoutAskingThePeer)
{
  hostlog::Capture cap;
  TestPeer peer;
  CompConfig config = clock_port();
  // Turns port 0 into an output. The refusal depends on the port's direction, not on its number.
  config.ports[0].dir = OMX_DirOutput;
  Comp c(config);
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyOutput};
  EXPECT_EQ(request(c, 0, &peer, &setup, 5), OMX_ErrorNotImplemented);
  EXPECT_TRUE(peer.calls().empty());
  EXPECT_EQ(c.port(0)->tunnel_comp, nullptr);
  // The structure comes back as it was passed, since the request ends before a supplier is chosen.
  EXPECT_EQ(setup.eSupplier, OMX_BufferSupplyOutput);
  auto lines = lines_of(cap, "gomx_component_tunnel_request");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], strprintf("[%p port 0]: gomx_component_tunnel_request: OUTPUT TUNNEL "
                                "UNSUPPORTED: %p, %d, %p\n",
                                (void *)c.h(), peer.handle(), 5, (void *)&setup));
  EXPECT_EQ(cap.matching("OUTPUT TUNNEL")[0].level, 2);
}

TEST(GomxTunnel, IncompatiblePeerLeavesTheTunnelAsItWas)
{
  struct Case {
    const char *what;
    // The peer call that is answered with an error. The end marker of the enumeration doubles as
    // the value for the row without a refused call.
    TestPeer::Call refused; ///< kNumCalls: the domains differ
    size_t calls;           ///< peer calls made
    bool merged;            ///< the port's buffer values changed
  };
  // Each row stops the negotiation one step later, except that a wrong domain is noticed right
  // after the first answer. From the second call on the merge has already been written to the
  // port's own definition and stays there, although the tunnel is refused.
  const Case cases[] = {
      {"definition not given", TestPeer::kGetPortDef, 1, false},
      {"other domain", TestPeer::kNumCalls, 1, false},
      {"definition not taken", TestPeer::kSetPortDef, 2, true},
      {"supplier not given", TestPeer::kGetSupplier, 3, true},
      {"supplier not taken", TestPeer::kSetSupplier, 4, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    hostlog::Capture cap;
    // The earlier peer is tunnelled with port 2 and the new one offers port 0, so it can be told
    // afterwards which tunnel the port has kept.
    TestPeer earlier(2), peer;
    Comp c(clock_port());
    // An earlier tunnel, where the other side supplies.
    OMX_TUNNELSETUPTYPE first{0, OMX_BufferSupplyOutput};
    ASSERT_EQ(request(c, 1, &earlier, &first, 2), OMX_ErrorNone);
    OMX_PARAM_PORTDEFINITIONTYPE before = port_def(c, 1);

    OMX_PARAM_PORTDEFINITIONTYPE pd = peer.port_def();
    // Larger than the port's own values, so a merge is visible in all three fields: 5, 50000 and
    // 128.
    pd.nBufferCountMin = 5;
    pd.nBufferSize = 50000;
    pd.nBufferAlignment = 128;
    // A differing domain is no error of the peer. It answers normally and the component has to
    // find the mismatch itself.
    if (k.refused == TestPeer::kNumCalls)
      pd.eDomain = OMX_PortDomainAudio;
    else
      peer.refuse(k.refused, OMX_ErrorBadParameter);
    peer.set_port_def(pd);

    cap.clear();
    OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
    EXPECT_EQ(request(c, 1, &peer, &setup), OMX_ErrorPortsNotCompatible);
    // The first k.calls names are expected. For 3 that is both definition calls and the reading of
    // the supplier, so negotiation stops at the first refusal.
    EXPECT_EQ(peer.calls(),
              std::vector<std::string>(kAllCalls.begin(), kAllCalls.begin() + long(k.calls)));
    EXPECT_EQ(c.port(1)->tunnel_comp, earlier.handle());
    EXPECT_EQ(c.port(1)->tunnel_port, 2u);
    // The earlier tunnel was made with the output side supplying. The flag must still say so,
    // although the refused request would have set it to true.
    EXPECT_FALSE(c.port(1)->tunnel_supplier);
    EXPECT_EQ(setup.eSupplier, OMX_BufferSupplyUnspecified);
    OMX_PARAM_PORTDEFINITIONTYPE after = port_def(c, 1);
    // Merged rows show the peer's values, the others those read before the request.
    EXPECT_EQ(after.nBufferCountActual, k.merged ? 5u : before.nBufferCountActual);
    EXPECT_EQ(after.nBufferSize, k.merged ? 50000u : before.nBufferSize);
    EXPECT_EQ(after.nBufferAlignment, k.merged ? 128u : before.nBufferAlignment);

    auto lines = lines_of(cap, "gomx_component_tunnel_request");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], strprintf("[%p port 1]: gomx_component_tunnel_request: "
                                  "ComponentTunnnelRequest: %p %d - NOT COMPATIBLE\n",
                                  (void *)c.h(), peer.handle(), 0));
  }
}

TEST(GomxTunnel, ANewRequestReplacesTheEarlierTunnel)
{
  TestPeer a, b(1);
  Comp c(clock_port());
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyOutput};
  ASSERT_EQ(request(c, 1, &a, &setup), OMX_ErrorNone);
  // Changes the supplier along with the peer, so the flag has to turn from false to true. No
  // removal is needed between the two requests.
  setup.eSupplier = OMX_BufferSupplyInput;
  ASSERT_EQ(request(c, 1, &b, &setup, 1), OMX_ErrorNone);
  EXPECT_EQ(c.port(1)->tunnel_comp, b.handle());
  EXPECT_EQ(c.port(1)->tunnel_port, 1u);
  EXPECT_TRUE(c.port(1)->tunnel_supplier);
}

TEST(GomxTunnel, PortWhoseTunnelWasTakenDownActsAsAPortWithoutTunnel)
{
  Tunnelled t;
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  // Allowed because the component is still in Loaded. The supplier flag keeps its value, so from
  // here on the component must look at the peer handle as well as at the flag.
  ASSERT_EQ(t.comp.h()->ComponentTunnelRequest(t.comp.h(), 1, nullptr, 0, nullptr), OMX_ErrorNone);
  ASSERT_TRUE(t.comp.port(1)->tunnel_supplier) << "the flag keeps its value";

  // Population waits for the client's buffers instead of calling the peer.
  ASSERT_TRUE(t.comp.to_idle());
  EXPECT_EQ(t.peer.use_buffer_calls(), 0);
  // The same number as with a tunnel, but these are the client's buffers, so the supplier queue
  // stays empty.
  EXPECT_EQ(t.comp.num_buffers(1), 2u);
  EXPECT_EQ(t.comp.supplier_queued(1), 0u);
  ASSERT_EQ(t.comp.set_state(OMX_StateExecuting), OMX_ErrorNone);
  EXPECT_EQ(t.peer.fill_calls(), 0) << "nothing is sent to the old peer";

  // A consumed buffer goes to the client; a failed callback's header is not
  // taken into a supplier queue.
  OMX_BUFFERHEADERTYPE *hdr = t.comp.buffers(1)[0];
  EXPECT_EQ(t.comp.h()->EmptyThisBuffer(t.comp.h(), hdr), OMX_ErrorNone);
  ASSERT_EQ(t.comp.client().done().size(), 1u);
  // From now on the client's callback fails, and the component passes that error on as the result
  // of EmptyThisBuffer.
  t.comp.client().set_done_result(OMX_ErrorHardware);
  EXPECT_EQ(t.comp.h()->EmptyThisBuffer(t.comp.h(), hdr), OMX_ErrorHardware);
  EXPECT_EQ(t.comp.supplier_queued(1), 0u);
  EXPECT_EQ(t.peer.fill_calls(), 0);

  // If the flag alone decided, this transition would wait for two buffers to come home to a queue
  // that stays empty.
  ASSERT_EQ(t.comp.set_state(OMX_StateIdle), OMX_ErrorNone) << "no supplier buffers to wait for";
  ASSERT_TRUE(t.comp.to_loaded());
  EXPECT_TRUE(t.peer.freed_data().empty());
}

} // namespace
