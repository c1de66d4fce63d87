// OMX_SetupTunnel between the host clock (output side) and a test input component.
#include <gtest/gtest.h>

#include "ILCore.h"
#include "clock/HostClock.h"
#include "host/clock/ClockPeer.h"

namespace
{

constexpr OMX_U32 kClockPort = HOSTCLOCK_PORT_BASE + 2;

// The clock is made afresh for each test and freed in TearDown, while peer, a plain member, is
// destroyed only after that, so a tunnel still set up at the end never leaves the clock with a
// dead peer.
class SetupTunnelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_EQ(HostClock_Create(&clock, nullptr, nullptr), OMX_ErrorNone);
  }
  void TearDown() override
  {
    HostClock_Free(clock);
  }

  ClockPeer peer;
  OMX_HANDLETYPE clock = nullptr;
};

TEST_F(SetupTunnelTest, TwoNullHandlesAreABadParameter)
{
  EXPECT_EQ(OMX_SetupTunnel(nullptr, 0, nullptr, 0), OMX_ErrorBadParameter);
}

// The clock's port agrees first and the peer then refuses, so the tunnel is half made. The clock's
// port must come back empty, and the second attempt on the same two ports shows that it can be
// used again.
TEST_F(SetupTunnelTest, InputSideFailureTakesTheOutputSideDown)
{
  peer.tunnel_result = OMX_ErrorPortsNotCompatible;
  EXPECT_EQ(OMX_SetupTunnel(clock, kClockPort, peer.handle(), ClockPeer::kPort),
            OMX_ErrorPortsNotCompatible);
  EXPECT_EQ(peer.tunnel_requests, 1);
  EXPECT_EQ(peer.proposed, OMX_BufferSupplyUnspecified); // what the clock wrote first
  EXPECT_EQ(HostClock_TunnelPeer(clock, kClockPort), nullptr);

  peer.tunnel_result = OMX_ErrorNone;
  EXPECT_EQ(OMX_SetupTunnel(clock, kClockPort, peer.handle(), ClockPeer::kPort), OMX_ErrorNone);
  EXPECT_EQ(HostClock_TunnelPeer(clock, kClockPort), peer.handle());
  EXPECT_EQ(peer.peer, clock);
  EXPECT_EQ(peer.peer_port, kClockPort);
}

TEST_F(SetupTunnelTest, OutputSideRefusalNeverAsksTheInputSide)
{
  peer.domain = OMX_PortDomainAudio; // not a clock's peer
  EXPECT_EQ(OMX_SetupTunnel(clock, kClockPort, peer.handle(), ClockPeer::kPort),
            OMX_ErrorPortsNotCompatible);
  EXPECT_EQ(peer.tunnel_requests, 0);
  EXPECT_EQ(HostClock_TunnelPeer(clock, kClockPort), nullptr);
  // Valid ports run from the base to base + count - 1, so this index is the first one past the
  // end.
  EXPECT_EQ(OMX_SetupTunnel(clock, HOSTCLOCK_PORT_BASE + HOSTCLOCK_NUM_PORTS, peer.handle(),
                            ClockPeer::kPort),
            OMX_ErrorBadPortIndex);
}

TEST_F(SetupTunnelTest, NullSideLeavesTheOtherPortToTheClient)
{
  ASSERT_EQ(OMX_SetupTunnel(clock, kClockPort, peer.handle(), ClockPeer::kPort), OMX_ErrorNone);

  // A null input handle clears the clock's port alone. The peer still names the clock until the
  // mirrored call below clears its side.
  EXPECT_EQ(OMX_SetupTunnel(clock, kClockPort, nullptr, 0), OMX_ErrorNone);
  EXPECT_EQ(HostClock_TunnelPeer(clock, kClockPort), nullptr);
  EXPECT_EQ(peer.peer, clock); // not asked

  EXPECT_EQ(OMX_SetupTunnel(nullptr, 0, peer.handle(), ClockPeer::kPort), OMX_ErrorNone);
  EXPECT_EQ(peer.peer, nullptr);
}

} // namespace
