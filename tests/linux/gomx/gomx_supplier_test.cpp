// Population and release of a port that supplies its tunnel's buffers.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Takes port 1 from Loaded to Idle and back. The peer's record of calls, the port's own counters
// and the log are compared at both ends, so a buffer that is lost, doubled or left registered
// shows up in at least one of them.
TEST(GomxSupplier, PopulationRegistersBuffersWithThePeerAndReleaseHandsThemBack)
{
  hostlog::Capture cap;
  Tunnelled t;
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.port(1)->tunnel_supplier);
  ASSERT_TRUE(t.comp.to_idle()) << "no client buffers for the supplier port";

  EXPECT_EQ(t.peer.use_buffer_calls(), 2);
  EXPECT_EQ(t.peer.used_sizes(), (std::vector<OMX_U32>{1024, 1024}));
  // Copied now because the release empties the peer's list of registered headers. The same
  // addresses are compared with the freed ones further down.
  std::vector<OMX_U8 *> data = t.peer.used_data();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_NE(data[0], nullptr);
  EXPECT_NE(data[0], data[1]);
  // Port 1 is the input end of the tunnel, so the component writes its own index into the input
  // field of the header the peer made. The output field belongs to the peer and still holds its
  // port 0.
  for (OMX_BUFFERHEADERTYPE *hdr : t.peer.registered()) {
    EXPECT_EQ(hdr->nInputPortIndex, 1u) << "our index in the peer's header";
    EXPECT_EQ(hdr->nOutputPortIndex, 0u) << "the peer's fields are left alone";
    memset(hdr->pBuffer, 0x2A, hdr->nAllocLen); // the whole block is ours to fill
  }
  // The first counter is what the port owns, the second what currently lies in its queue. In Idle
  // nothing has been lent to the peer, so both are 2.
  EXPECT_EQ(t.comp.num_buffers(1), 2u);
  EXPECT_EQ(t.comp.supplier_queued(1), 2u) << "every buffer at home";
  EXPECT_TRUE(t.comp.populated(1));
  void *h = t.comp.h();
  // Port 0 is populated first and accounts for the lines at indexes 0 and 1. Port 1's two lines
  // follow at 2 and 3.
  auto populate = lines_of(cap, "__gomx_port_populate");
  ASSERT_EQ(populate.size(), 4u);
  EXPECT_EQ(populate[2],
            strprintf("[%p port 1]: __gomx_port_populate: Allocating tunnel buffers\n", h));
  EXPECT_EQ(populate[3], strprintf("[%p port 1]: __gomx_port_populate: POPULATED\n", h));

  // Drops the population lines, so the release is checked on its own output.
  cap.clear();
  ASSERT_TRUE(t.comp.to_loaded());
  EXPECT_TRUE(t.peer.registered().empty());
  EXPECT_EQ(t.peer.freed_data(), data) << "handed back oldest first";
  EXPECT_EQ(t.comp.num_buffers(1), 0u);
  EXPECT_EQ(t.comp.supplier_queued(1), 0u);
  EXPECT_FALSE(t.comp.populated(1));
  auto unpopulate = lines_of(cap, "__gomx_port_unpopulate");
  // Port 0 is released first, so port 1's three lines start at index 2. Their order is the rule
  // checked here: wait until the buffers are home (2 of 2 already are), free them, then report the
  // port empty.
  ASSERT_EQ(unpopulate.size(), 5u);
  EXPECT_EQ(unpopulate[2], strprintf("[%p port 1]: __gomx_port_unpopulate: waiting for supplier "
                                     "buffers (2 / 2)\n",
                                     h));
  EXPECT_EQ(unpopulate[3],
            strprintf("[%p port 1]: __gomx_port_unpopulate: free tunnel buffers\n", h));
  EXPECT_EQ(unpopulate[4], strprintf("[%p port 1]: __gomx_port_unpopulate: UNPOPULATED\n", h));
}

TEST(GomxSupplier, PeerNotReadyIsAskedAgainEveryMillisecondWithTheMutexFree)
{
  // Both codes mean "not yet" to the supplier, which tries the same buffer again. The errors in
  // the next test end the population at once.
  for (OMX_ERRORTYPE not_ready : {OMX_ErrorIncorrectStateOperation, OMX_ErrorInvalidState}) {
    SCOPED_TRACE(not_ready);
    Tunnelled t;
    ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
    t.peer.refuse_use_buffer(3, not_ready);
    // Atomic because the hook increments it from inside the peer's UseBuffer, on the component's
    // thread, while the test body reads it.
    std::atomic<int> mutex_free{0};
    std::vector<std::chrono::steady_clock::time_point> when;
    t.peer.on_use_buffer([&] {
      // The component's mutex must be free while it calls the peer.
      if (pthread_mutex_trylock(&t.comp.g()->mutex) == 0) {
        // Trylock rather than lock: if the mutex were held, the count would fall short of 5 and
        // the test would fail instead of hanging. The unlock gives the mutex back before the
        // component goes on.
        mutex_free++;
        pthread_mutex_unlock(&t.comp.g()->mutex);
      }
      when.push_back(std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(t.comp.to_idle());
    EXPECT_EQ(t.peer.use_buffer_calls(), 5) << "three refusals, then two buffers";
    EXPECT_EQ(mutex_free, 5);
    ASSERT_EQ(when.size(), 5u);
    // Calls 0 to 2 are refused and call 3 is the first accepted, so three pauses of a millisecond
    // lie between them. There is no upper bound, since a busy machine may sleep longer.
    EXPECT_GE(when[3] - when[0], std::chrono::milliseconds(3)) << "a millisecond between tries";
    EXPECT_EQ(t.peer.registered().size(), 2u);
    EXPECT_EQ(t.comp.num_buffers(1), 2u);
    ASSERT_TRUE(t.comp.to_loaded());
  }
}

TEST(GomxSupplier, PeerFailingTheThirdBufferGetsTheFirstTwoBack)
{
  for (OMX_ERRORTYPE failure : {OMX_ErrorInsufficientResources, OMX_ErrorHardware}) {
    SCOPED_TRACE(failure);
    hostlog::Capture cap;
    CompConfig config = Tunnelled::default_config();
    // With three buffers the failure hits the last one, when two are already registered and have
    // to be undone.
    config.ports[1].count = 3;
    Tunnelled t(OMX_BufferSupplyUnspecified, config);
    ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
    t.peer.fail_use_buffer_at(3, failure);
    EXPECT_FALSE(t.comp.to_idle());
    auto ev = t.comp.client().events();
    // A single event means the error replaces the completion of the state command and is not sent
    // in addition to it.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, OMX_EventError);
    EXPECT_EQ(ev[0].data1, OMX_U32(failure));
    EXPECT_EQ(t.comp.state(), OMX_StateLoaded);
    // The wanted state has to fall back together with the actual one, otherwise the component
    // would still look as if it were on its way to Idle.
    EXPECT_EQ(gomx_wanted_state(t.comp.g()), OMX_StateLoaded);
    EXPECT_EQ(t.peer.use_buffer_calls(), 3);
    EXPECT_TRUE(t.peer.registered().empty());
    EXPECT_EQ(t.peer.freed_data().size(), 2u);
    // The refused third call adds nothing to the peer's list of used data, so used and freed lists
    // match exactly: two entries in the same order.
    EXPECT_EQ(t.peer.freed_data(), t.peer.used_data());
    EXPECT_EQ(t.comp.num_buffers(1), 0u);
    EXPECT_EQ(t.comp.supplier_queued(1), 0u);
    EXPECT_FALSE(t.comp.populated(1));
    EXPECT_EQ(t.comp.num_buffers(0), 2u) << "the port populated before stays populated";
    // State 2 is OMX_StateIdle, and the result is the peer's own error code in hexadecimal, passed
    // on unchanged.
    EXPECT_EQ(cap.count(strprintf("transition to state 2: result %x\n", unsigned(failure))), 1u);
  }
}

TEST(GomxSupplier, PortEnableWhosePopulationFailsLeavesThePortDisabled)
{
  CompConfig config = Tunnelled::default_config();
  config.ports[1].enabled = false;
  Tunnelled t(OMX_BufferSupplyUnspecified, config);
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.to_idle());
  EXPECT_EQ(t.peer.use_buffer_calls(), 0) << "a disabled port is not populated";

  // No UseBuffer call has been made so far, so call 2 is the second buffer of this enable, and the
  // first one has to be handed back.
  t.peer.fail_use_buffer_at(2, OMX_ErrorHardware);
  EXPECT_EQ(t.comp.command(OMX_CommandPortEnable, 1), OMX_ErrorHardware);
  EXPECT_FALSE(t.comp.enabled(1));
  EXPECT_TRUE(t.peer.registered().empty());
  EXPECT_EQ(t.comp.num_buffers(1), 0u);

  // It can be enabled once the peer takes the buffers.
  EXPECT_EQ(t.comp.command(OMX_CommandPortEnable, 1), OMX_ErrorNone);
  EXPECT_TRUE(t.comp.enabled(1));
  // The failure was set for call 2 alone. This enable makes calls 3 and 4, and both succeed.
  EXPECT_EQ(t.peer.registered().size(), 2u);
  EXPECT_EQ(t.comp.supplier_queued(1), 2u);
  ASSERT_TRUE(t.comp.to_loaded());
  EXPECT_TRUE(t.peer.registered().empty());
}

TEST(GomxSupplier, ReleasingASupplierPortWithoutBuffersReturnsAtOnce)
{
  hostlog::Capture cap;
  CompConfig config = Tunnelled::default_config();
  config.ports[1].enabled = false;
  Tunnelled t(OMX_BufferSupplyUnspecified, config);
  ASSERT_EQ(t.tunnel_result, OMX_ErrorNone);
  ASSERT_TRUE(t.comp.to_idle());
  ASSERT_TRUE(t.comp.to_loaded());
  // The release also runs for a disabled port. With no buffer owned, 0 of 0 are at home, so the
  // wait is over before it begins.
  EXPECT_EQ(cap.count(strprintf("[%p port 1]: __gomx_port_unpopulate: waiting for supplier "
                                "buffers (0 / 0)\n",
                                (void *)t.comp.h())),
            1u);
  EXPECT_EQ(t.peer.use_buffer_calls(), 0);
  EXPECT_TRUE(t.peer.freed_data().empty());
}

} // namespace
