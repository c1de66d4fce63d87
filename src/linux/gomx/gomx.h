#pragma once
// A small OpenMAX IL 1.1.2 component framework. A concrete component embeds
// GOMX_COMPONENT first in its own record, fills its ports' definitions and
// handlers, calls gomx_init, then fills the entries and hooks left to it.
//
// Locking: one mutex per component (GOMX_COMPONENT.mutex) guards the state,
// the command queue, every port's counts, flags and supplier queue, and the
// predicates of all conditions. It is released around every call into the IL
// client and into a tunnelled peer (except a peer's FreeBuffer while a
// supplier port is being released), and around every blocking call.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Log.h"
#include "linux/OMXHeaders.h"

struct GOMX_COMPONENT;
struct GOMX_PORT;

/// Intrusive FIFO: each element carries its own link at a fixed offset, so
/// queueing never allocates. No locking of its own.
struct GOMX_QUEUE
{
  void *head;       ///< first element, null when empty
  void *tail;       ///< last element, null when empty
  ptrdiff_t offset; ///< byte offset of the link slot inside every element
  size_t num;       ///< number of elements queued
};

void gomxq_init(GOMX_QUEUE *q, ptrdiff_t offset);
void **gomxq_nextptr(GOMX_QUEUE *q, void *item);
void gomxq_enqueue(GOMX_QUEUE *q, void *item);
void *gomxq_dequeue(GOMX_QUEUE *q);

/// One command queued by SendCommand, owned by the queue until executed.
struct GOMX_COMMAND
{
  void *next;    ///< queue link; first field, so the link offset is 0
  OMX_U32 cmd;   ///< the command as the client passed it; a C client may pass
                 ///< vendor values beyond the enumeration's range
  OMX_U32 param; ///< target state or port index
  OMX_PTR data;  ///< the client's pCmdData, echoed in the completion event
};

/// One buffer header a component knows: made by its own UseBuffer or
/// AllocateBuffer or, on a port that supplies its tunnel, by the peer.
struct GOMX_BUFFER
{
  OMX_BUFFERHEADERTYPE *hdr; ///< the header; null in a free slot
  OMX_U32 port;              ///< index of the port it belongs to
  bool held;                 ///< with the component: queued, being played, or at home
  OMX_U8 *supplier_data;     ///< block a supplying port allocated (header is the peer's)
};

/// The headers a component knows, keyed by address (open addressing, linear
/// probing), so that an entry point can check a header a client passes in
/// constant time without reading it: it may be freed or someone else's.
struct GOMX_BUFFER_SET
{
  GOMX_BUFFER *slots; ///< capacity slots, or null before the first header
  size_t capacity;    ///< zero or a power of two
  size_t live;        ///< headers in the set
};

/// Adds a header; false when no memory is left for the set.
bool __gomx_buffer_add(GOMX_BUFFER_SET *set, OMX_BUFFERHEADERTYPE *hdr, OMX_U32 port, bool held,
                       OMX_U8 *supplier_data);
/// The entry of a header, or null. Valid until the set next changes.
GOMX_BUFFER *__gomx_buffer_find(GOMX_BUFFER_SET *set, const void *hdr);
void __gomx_buffer_remove(GOMX_BUFFER_SET *set, const void *hdr);
/// Marks a known header as held by the component or not.
void __gomx_buffer_set_held(GOMX_BUFFER_SET *set, const void *hdr, bool held);
/// Frees what the component allocated for the headers still in the set (our
/// own headers, and supplier data blocks, whose headers stay the peer's) and
/// the set itself. Teardown only: no peer is called.
void __gomx_buffer_release_all(GOMX_BUFFER_SET *set);

typedef OMX_ERRORTYPE (*GOMX_DO_BUFFER)(GOMX_COMPONENT *, GOMX_PORT *, OMX_BUFFERHEADERTYPE *);
typedef OMX_ERRORTYPE (*GOMX_FLUSH)(GOMX_COMPONENT *, GOMX_PORT *);
typedef void (*GOMX_BUFFER_TAKEN)(GOMX_COMPONENT *, GOMX_PORT *);

struct GOMX_PORT
{
  OMX_BOOL new_enabled;             ///< zero at creation, unused by the framework
  OMX_PARAM_PORTDEFINITIONTYPE def; ///< what GetParameter reports; nPortIndex = position
  size_t num_buffers;               ///< headers that exist on the port now
  size_t num_buffers_old;           ///< count the last buffer-state update acted on
  pthread_cond_t cond_no_buffers;   ///< signalled when the last buffer is gone
  pthread_cond_t cond_populated;    ///< signalled when nBufferCountActual is reached
  pthread_cond_t cond_idle;         ///< broadcast when every supplier buffer is home
  OMX_HANDLETYPE tunnel_comp;       ///< tunnelled peer, null without tunnel
  OMX_U32 tunnel_port;              ///< the peer's port index
  bool tunnel_supplier;             ///< this port supplies the tunnel's buffers
  GOMX_QUEUE tunnel_supplierq;      ///< supplier buffers at home, not with the peer
  GOMX_DO_BUFFER do_buffer;         ///< concrete handler for an arriving buffer
  /// For a supplier port whose buffers carry state rather than a stream (a
  /// clock's records): reads one that comes home during a stop or a disable,
  /// which is then kept home, not handled. Null: such buffers are not read.
  GOMX_DO_BUFFER read_home;
  GOMX_FLUSH flush;                 ///< concrete flush handler, or null
  /// Called once do_buffer took a buffer and the mutex is released: wakes
  /// whoever handles it, who then does not have to wait for the mutex. Or null.
  GOMX_BUFFER_TAKEN buffer_taken;
  bool enabling;                    ///< a PortEnable is being carried out: take buffers
  size_t pending_enable;            ///< PortEnable commands queued, not yet taken up
  size_t pending_disable;           ///< PortDisable commands queued, not yet taken up
};

struct GOMX_COMPONENT
{
  OMX_COMPONENTTYPE omx;           ///< standard header and entry table; the handle
  OMX_CALLBACKTYPE cb;             ///< the client's callbacks, by value
  OMX_STATETYPE state;             ///< current state
  OMX_STATETYPE wanted_state;      ///< target of the transition in progress
  pthread_t component_thread;      ///< runs commands; 0 if it could not start
  pthread_t worker_thread;         ///< concrete worker while it runs, else 0
  pthread_mutex_t mutex;           ///< the component mutex
  pthread_cond_t cond;             ///< wakes the component thread
  const char *name;                ///< component name (not copied)
  size_t nports;                   ///< number of ports
  GOMX_PORT *ports;                ///< the concrete component's port array
  GOMX_QUEUE cmdq;                 ///< commands not yet executed, oldest first
  void *(*worker)(void *);         ///< thread body for Executing, or null
  OMX_ERRORTYPE (*statechange)(GOMX_COMPONENT *); ///< transition hook, or null
  bool tearing_down;               ///< ComponentDeInit under way: waits give up
  size_t pending_idle;             ///< StateSet Idle commands queued, not yet taken up
  size_t pending_loaded;           ///< StateSet Loaded commands queued, not yet taken up
  GOMX_BUFFER_SET buffers;         ///< every header of every port
};

// ---------------------------------------------------------------------------
// Typed helpers for OpenMAX structures.

/// The version every structure written or accepted here carries: 1.1.2.0.
#define GOMX_VERSION_WORD 0x00020101u

/// The version as one 32-bit word, read byte by byte so that it does not
/// depend on the width of OMX_U32 (an unsigned long on 64-bit builds).
inline uint32_t omx_version_word(const OMX_VERSIONTYPE &v)
{
  return uint32_t(v.s.nVersionMajor) | uint32_t(v.s.nVersionMinor) << 8 |
         uint32_t(v.s.nRevision) << 16 | uint32_t(v.s.nStep) << 24;
}

inline void omx_set_version(OMX_VERSIONTYPE &v)
{
  v.nVersion = 0;
  v.s.nVersionMajor = 1;
  v.s.nVersionMinor = 1;
  v.s.nRevision = 2;
  v.s.nStep = 0;
}

/// Fills nSize and nVersion of a structure we hand out.
template <typename T> void omx_init(T &t)
{
  t.nSize = sizeof(T);
  omx_set_version(t.nVersion);
}

/// Checks a structure a client passed in: too small (or null) is
/// OMX_ErrorBadParameter, another version OMX_ErrorVersionMismatch.
template <typename T> OMX_ERRORTYPE omx_cast(T *&toptr, OMX_PTR fromptr)
{
  toptr = static_cast<T *>(fromptr);
  if (!toptr || toptr->nSize < sizeof(T))
    return OMX_ErrorBadParameter;
  if (omx_version_word(toptr->nVersion) != GOMX_VERSION_WORD)
    return OMX_ErrorVersionMismatch;
  return OMX_ErrorNone;
}

/// The larger of two values (b when equal).
template <typename T> T max(T a, T b)
{
  return a > b ? a : b;
}

/// The value of an IL enumeration as the caller passed it. A C caller may
/// pass values beyond the C++ enumeration's range (vendor ranges), which must
/// not be loaded as the enumeration type.
template <typename E> inline uint32_t omx_enum_value(const E &e)
{
  static_assert(sizeof(E) == sizeof(uint32_t), "IL enumerations are 32 bits wide");
  uint32_t v;
  memcpy(&v, &e, sizeof v);
  return v;
}

/// a - b without overflow: clamped to the 64-bit range.
inline int64_t omx_ticks_sub(int64_t a, int64_t b)
{
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

inline OMX_TICKS omx_ticks_from_s64(int64_t s)
{
  OMX_TICKS t;
  t.nLowPart = static_cast<uint32_t>(s);
  t.nHighPart = static_cast<uint32_t>(static_cast<uint64_t>(s) >> 32);
  return t;
}

inline int64_t omx_ticks_to_s64(const OMX_TICKS &t)
{
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(t.nHighPart)) << 32 |
                              static_cast<uint32_t>(t.nLowPart));
}

// ---------------------------------------------------------------------------
// State as other threads see it. The component thread writes state and
// wanted_state under the mutex; entry points test them without it, so both
// are read and written as relaxed atomics.

inline OMX_STATETYPE gomx_state(const GOMX_COMPONENT *comp)
{
  return __atomic_load_n(&comp->state, __ATOMIC_RELAXED);
}

inline OMX_STATETYPE gomx_wanted_state(const GOMX_COMPONENT *comp)
{
  return __atomic_load_n(&comp->wanted_state, __ATOMIC_RELAXED);
}

inline void gomx_set_state(GOMX_COMPONENT *comp, OMX_STATETYPE s)
{
  __atomic_store_n(&comp->state, s, __ATOMIC_RELAXED);
}

inline void gomx_set_wanted_state(GOMX_COMPONENT *comp, OMX_STATETYPE s)
{
  __atomic_store_n(&comp->wanted_state, s, __ATOMIC_RELAXED);
}

/// A port that supplies a tunnel that is still in place. A port whose tunnel
/// was taken down behaves as a port without tunnel.
inline bool gomx_port_supplies(const GOMX_PORT *port)
{
  return port->tunnel_supplier && port->tunnel_comp;
}

/// Whether a port that supplies its tunnel sends its buffers to the peer now:
/// only in Executing, with no transition out of it begun, and with the port
/// enabled and no disable of it queued. Otherwise a buffer the peer gives
/// back stays home, so that a stop or a disable ends however the peer behaves.
inline bool gomx_supplier_sends(const GOMX_COMPONENT *comp, const GOMX_PORT *port)
{
  return comp->state == OMX_StateExecuting && comp->wanted_state == OMX_StateExecuting &&
         port->def.bEnabled && port->pending_disable == 0;
}

// ---------------------------------------------------------------------------
// Log helper: "[comp port N]: func: " for a port, "[comp] func: " otherwise.

inline int gomx_log_port_index(const GOMX_PORT *port)
{
  return static_cast<int>(port->def.nPortIndex);
}

#define GOMX_LOG(level, comp, port, fmt, ...)                                                      \
  do {                                                                                             \
    const GOMX_PORT *gomx_log_port_ = (port);                                                      \
    if (gomx_log_port_)                                                                            \
      CLog::MyLog("linux/Pcmout", __func__, __LINE__, (level), "[%p port %d]: %s: " fmt,           \
                  static_cast<const void *>(comp), gomx_log_port_index(gomx_log_port_), __func__,  \
                  ##__VA_ARGS__);                                                                  \
    else                                                                                           \
      CLog::MyLog("linux/Pcmout", __func__, __LINE__, (level), "[%p] %s: " fmt,                    \
                  static_cast<const void *>(comp), __func__, ##__VA_ARGS__);                       \
  } while (0)

// ---------------------------------------------------------------------------
// Set-up, teardown and the paths every part of a component shares.

/// Fills the entry table, copies the callbacks (none if null), starts the
/// component thread and sets up the ports' conditions and supplier queues.
void gomx_init(GOMX_COMPONENT *comp, const char *name, OMX_PTR pAppData,
               OMX_CALLBACKTYPE *pCallbacks, GOMX_PORT *ports, size_t nports);

/// Moves the component to Invalid, wakes and joins its threads, destroys the
/// framework's conditions and mutex. The record stays the caller's.
void gomx_fini(GOMX_COMPONENT *comp);

GOMX_PORT *gomx_get_port(GOMX_COMPONENT *comp, size_t idx);

/// Raises an event to the client; called with the mutex held, released
/// during the callback.
void __gomx_event(GOMX_COMPONENT *comp, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                  OMX_PTR pEventData);

// Entry points of the standard table.
OMX_ERRORTYPE gomx_get_component_version(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                         OMX_VERSIONTYPE *pComponentVersion,
                                         OMX_VERSIONTYPE *pSpecVersion,
                                         OMX_UUIDTYPE *pComponentUUID);
OMX_ERRORTYPE gomx_get_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                 OMX_PTR pComponentParameterStructure);
OMX_ERRORTYPE gomx_get_state(OMX_HANDLETYPE hComponent, OMX_STATETYPE *pState);
OMX_ERRORTYPE gomx_set_callbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE *pCallbacks,
                                 OMX_PTR pAppData);
OMX_ERRORTYPE gomx_use_egl_image(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr,
                                 OMX_U32 nPortIndex, OMX_PTR pAppPrivate, void *eglImage);
OMX_ERRORTYPE gomx_component_role_enum(OMX_HANDLETYPE hComponent, OMX_U8 *cRole,
                                       OMX_U32 nIndex);
OMX_ERRORTYPE gomx_send_command(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                                OMX_PTR pCmdData);
OMX_ERRORTYPE gomx_use_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr,
                              OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                              OMX_U8 *pBuffer);
OMX_ERRORTYPE gomx_allocate_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr,
                                   OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
OMX_ERRORTYPE gomx_free_buffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                               OMX_BUFFERHEADERTYPE *pBuffer);
OMX_ERRORTYPE gomx_empty_this_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer);
OMX_ERRORTYPE gomx_fill_this_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer);
OMX_ERRORTYPE gomx_component_tunnel_request(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                            OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                            OMX_TUNNELSETUPTYPE *pTunnelSetup);

// The component thread and the state machine (component thread, mutex held).
void *gomx_worker(void *ptr);
OMX_ERRORTYPE gomx_do_command(GOMX_COMPONENT *comp, GOMX_COMMAND *cmd);
OMX_ERRORTYPE gomx_do_set_state(GOMX_COMPONENT *comp, GOMX_COMMAND *cmd);
OMX_ERRORTYPE gomx_do_port_command(GOMX_COMPONENT *comp, GOMX_PORT *port, GOMX_COMMAND *cmd);

// Buffers and population (mutex held).
void __gomx_port_update_buffer_state(GOMX_COMPONENT *comp, GOMX_PORT *port);
/// Takes a supplier buffer home (the component holds it again).
void __gomx_port_queue_supplier_buffer(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                       OMX_BUFFERHEADERTYPE *hdr);
OMX_ERRORTYPE __gomx_port_populate(GOMX_COMPONENT *comp, GOMX_PORT *port);
OMX_ERRORTYPE __gomx_port_unpopulate(GOMX_COMPONENT *comp, GOMX_PORT *port);

// Buffer flow (mutex held).
OMX_ERRORTYPE __gomx_empty_buffer_done(GOMX_COMPONENT *comp, OMX_BUFFERHEADERTYPE *hdr);
/// Hands a supplier port's buffer to its peer (the port sends now). Buffers
/// the peer gives back from inside the call are handed on from a loop here,
/// never from a nested call. The peer's answer to the first hand-over; a
/// refused buffer is back home.
OMX_ERRORTYPE __gomx_supplier_send(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                   OMX_BUFFERHEADERTYPE *hdr);
void __gomx_process_mark(GOMX_COMPONENT *comp, OMX_BUFFERHEADERTYPE *hdr);

/// The handle as the framework record (they share one address).
inline GOMX_COMPONENT *gomx_from_handle(OMX_HANDLETYPE h)
{
  return static_cast<GOMX_COMPONENT *>(h);
}

/// Offset of a header's port-private link for a port of this direction.
inline ptrdiff_t gomx_header_link_offset(OMX_DIRTYPE dir)
{
  return dir == OMX_DirInput ? offsetof(OMX_BUFFERHEADERTYPE, pInputPortPrivate)
                             : offsetof(OMX_BUFFERHEADERTYPE, pOutputPortPrivate);
}
