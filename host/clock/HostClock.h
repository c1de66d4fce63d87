#pragma once
// A clock component as the board's player has one: OpenMAX IL 1.1.2, a thread
// of its own, HOSTCLOCK_NUM_PORTS output ports of the Other domain in Time
// format, numbered from HOSTCLOCK_PORT_BASE. Its buffers travel over tunnels
// only (set up with OMX_SetupTunnel, see ILCore.h); either side may supply.
//
// Driving it: StateSet Loaded -> Idle -> Executing -> Idle -> Loaded through
// SendCommand, each answered with OMX_EventCmdComplete from the clock's thread.
// Loaded -> Idle waits until every tunnelled port has its buffers. A buffer the
// clock holds is filled with an OMX_TIME_MEDIATIMETYPE and sent to the peer's
// EmptyThisBuffer, on the clock's thread, when it first arrives and whenever
// the scale or the clock state changes. FillThisBuffer is refused outside
// Executing, so a supplying peer that runs before the clock keeps its buffers
// until its next attempt: put the clock into Executing before its peers, and
// send Idle to the clock before (or together with) its peers, since a peer
// that supplies waits for its buffers, which the clock gives back on leaving
// Executing.
//
// Time: scale Q16 (0x10000 normal speed, the initial value; 0 holds), clock
// state Stopped at creation. Media time is the last reference plus the wall
// time since, times the scale, while Running; frozen otherwise. References are
// OMX_IndexConfigTimeClockState (Running with nStartTime), the start of Running
// after WaitingForStartTime, and every OMX_IndexConfigTimeCurrentAudioReference.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "linux/OMXHeaders.h"

/// Index of the first port; OMX_IndexParamOtherInit reports both numbers.
constexpr OMX_U32 HOSTCLOCK_PORT_BASE = 80;
/// Number of output ports.
constexpr OMX_U32 HOSTCLOCK_NUM_PORTS = 4;
/// The name GetComponentVersion reports.
#define HOSTCLOCK_NAME "OMX.host.clock"
/// Its standard role.
#define HOSTCLOCK_ROLE "clock.binary"

/// Creates a clock in Loaded with its thread running. pCallbacks is copied and
/// may be null (then SetCallbacks before the first command).
OMX_ERRORTYPE HostClock_Create(OMX_HANDLETYPE *pHandle, OMX_CALLBACKTYPE *pCallbacks,
                               OMX_PTR pAppData);

/// Runs its ComponentDeInit (stops the thread, drops waits under way) and
/// releases it. Not to be called from inside one of its callbacks.
OMX_ERRORTYPE HostClock_Free(OMX_HANDLETYPE hComponent);

/// One start time or audio reference as the clock received it.
struct HostClockReference {
  OMX_INDEXTYPE index; ///< OMX_IndexConfigTimeClientStartTime or ...CurrentAudioReference
  OMX_U32 port;        ///< nPortIndex the caller gave
  int64_t timestamp;   ///< nTimestamp, microseconds
  int64_t wall;        ///< HostClock_WallTime() on arrival
};

/// How many of the latest references the clock keeps: the record is a ring,
/// so that a long stream (one audio reference per buffer) does not grow it.
/// 4096 (128 KB) is well over a minute of 1024-frame buffers at 48 kHz.
constexpr size_t HOSTCLOCK_REFERENCES_KEPT = 4096;

/// A copy of the references kept (the last HOSTCLOCK_REFERENCES_KEPT
/// received), oldest first.
std::vector<HostClockReference> HostClock_References(OMX_HANDLETYPE hComponent);

/// How many references the clock has received since it was created, dropped
/// ones included.
struct HostClockReferenceCounts {
  uint64_t total;       ///< every reference accepted
  uint64_t start_times; ///< OMX_IndexConfigTimeClientStartTime
  uint64_t audio;       ///< OMX_IndexConfigTimeCurrentAudioReference
};
HostClockReferenceCounts HostClock_ReferenceCounts(OMX_HANDLETYPE hComponent);

/// Waits until at least count references have arrived in all (the total, so
/// it also works past the ring's size); false on time-out.
bool HostClock_WaitReferences(OMX_HANDLETYPE hComponent, size_t count,
                              std::chrono::milliseconds timeout);

/// The clock's wall time: the monotonic clock in microseconds (also what
/// GetConfig of OMX_IndexConfigTimeCurrentWallTime reports).
int64_t HostClock_WallTime();

/// The component tunnelled to a port, or null (also for a port that is not one).
OMX_HANDLETYPE HostClock_TunnelPeer(OMX_HANDLETYPE hComponent, OMX_U32 nPort);
