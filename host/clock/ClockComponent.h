#pragma once
// The clock's record and the helpers its source files share.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "clock/HostClock.h"

namespace hostclock
{

using Lock = std::unique_lock<std::mutex>;

/// One buffer header a port knows.
struct Buffer {
  OMX_BUFFERHEADERTYPE *hdr; ///< the header
  OMX_U8 *data;              ///< data block allocated here (AllocateBuffer, supplier), or null
  bool own_header;           ///< made by our UseBuffer/AllocateBuffer, not by the peer
  bool home;                 ///< with the clock rather than with the peer
  uint64_t sent;             ///< update generation it last carried; 0: never sent
};

struct Port {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  OMX_BUFFERSUPPLIERTYPE supplier; ///< preference before tunnel setup, the agreed side after
  OMX_HANDLETYPE peer;             ///< tunnelled input component, null without a tunnel
  OMX_U32 peer_port;               ///< the peer's port index
  std::vector<Buffer> buffers;     ///< every header of this port

  /// True when this port makes the tunnel's buffers.
  bool supplies() const
  {
    return peer && supplier == OMX_BufferSupplyOutput;
  }
  Buffer *find(const OMX_BUFFERHEADERTYPE *hdr);
  /// Keeps def.bPopulated in step with the number of buffers.
  void update_populated();
};

/// The component. comp.pComponentPrivate points back here.
struct Clock {
  OMX_COMPONENTTYPE comp;

  std::mutex mu;                   ///< guards every field below but thread
  std::condition_variable wake;    ///< the clock thread: command, buffer came or went, quit
  std::condition_variable changed; ///< waiters for references
  std::thread thread;              ///< commands and buffer delivery

  OMX_CALLBACKTYPE cb;
  OMX_PTR app_data;
  std::deque<OMX_U32> commands;       ///< StateSet targets not yet taken up
  bool quit;                          ///< teardown: the thread ends, waits give up
  OMX_STATETYPE state;
  OMX_STATETYPE wanted; ///< target of the transition under way, else state
  Port ports[HOSTCLOCK_NUM_PORTS];

  OMX_TIME_CLOCKSTATE clock_state;
  OMX_S32 scale;                    ///< Q16
  int64_t media_ref;                ///< media time at wall_ref (microseconds)
  int64_t wall_ref;                 ///< HostClock_WallTime() of the last reference
  int64_t start_time, start_offset; ///< as last set or reached (OMX_IndexConfigTimeClockState)
  OMX_U32 wait_mask;                ///< ports whose start time Waiting needs (bit 0: first port)
  OMX_U32 started_mask;             ///< ports whose start time has come
  int64_t start_min;                ///< earliest start time reported while waiting
  uint64_t gen;                     ///< bumped on every scale or clock state change
  OMX_TIME_UPDATETYPE gen_reason;   ///< why gen was last bumped
  bool retry;                       ///< a peer refused a buffer: try again at retry_at
  std::chrono::steady_clock::time_point retry_at;
  std::vector<HostClockReference> refs; ///< ring of HOSTCLOCK_REFERENCES_KEPT at most
  HostClockReferenceCounts ref_counts;  ///< refs[ref_counts.total % KEPT] is the next slot
};

Clock *clock_of(OMX_HANDLETYPE h);
/// The port with that index, or null.
Port *port_of(Clock &c, OMX_U32 index);
/// Raises an event with the mutex released around the callback.
void emit(Clock &c, Lock &lk, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2);

// Time (ClockTime.cpp), mutex held.
int64_t media_at(const Clock &c, int64_t wall);
/// Writes the current OMX_TIME_MEDIATIMETYPE into a header's buffer.
void fill_media_time(const Clock &c, OMX_BUFFERHEADERTYPE *hdr);

// Buffers (ClockBuffers.cpp), on the clock thread, mutex held.
OMX_ERRORTYPE populate(Clock &c, Lock &lk);
void unpopulate(Clock &c, Lock &lk);
/// Fills a buffer that is home and hands it to the peer; on refusal it stays home.
OMX_ERRORTYPE send_buffer(Clock &c, Lock &lk, Port &p, Buffer &b);

// Entry points installed by ClockCore.cpp.
OMX_ERRORTYPE send_command(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR);
OMX_ERRORTYPE get_config(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
OMX_ERRORTYPE set_config(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32,
                         OMX_U8 *);
OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32);
OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE, OMX_U32, OMX_BUFFERHEADERTYPE *);
OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *);
/// The clock thread's body (ClockThread.cpp).
void run(Clock *c);

// Structure helpers.
inline void set_version(OMX_VERSIONTYPE &v)
{
  v.nVersion = 0;
  v.s.nVersionMajor = 1;
  v.s.nVersionMinor = 1;
  v.s.nRevision = 2;
  v.s.nStep = 0;
}

/// Zeroes a structure we hand out and fills nSize and nVersion (1.1.2.0).
template <typename T> void init(T &t)
{
  std::memset(&t, 0, sizeof t);
  t.nSize = sizeof t;
  set_version(t.nVersion);
}

/// Checks a structure a caller passed in.
template <typename T> OMX_ERRORTYPE check(const T *t)
{
  if (!t || t->nSize < sizeof(T))
    return OMX_ErrorBadParameter;
  const OMX_VERSIONTYPE &v = t->nVersion;
  if (v.s.nVersionMajor != 1 || v.s.nVersionMinor != 1 || v.s.nRevision != 2 || v.s.nStep != 0)
    return OMX_ErrorVersionMismatch;
  return OMX_ErrorNone;
}

inline OMX_TICKS to_ticks(int64_t us)
{
  OMX_TICKS t;
  t.nLowPart = static_cast<uint32_t>(us);
  t.nHighPart = static_cast<uint32_t>(static_cast<uint64_t>(us) >> 32);
  return t;
}

inline int64_t from_ticks(const OMX_TICKS &t)
{
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(t.nHighPart)) << 32 |
                              static_cast<uint32_t>(t.nLowPart));
}

} // namespace hostclock
