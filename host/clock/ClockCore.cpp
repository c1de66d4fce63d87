// Creation and teardown, the entry table, parameters and the output side of
// tunnel setup.
#include <cstdio>
#include <cstring>
#include <new>

#include "clock/ClockComponent.h"

namespace hostclock
{

// The handle is the address of the record's own comp member, and HostClock_Create stores the way
// back in pComponentPrivate. A null handle gives null, which the entry points turn into
// OMX_ErrorBadParameter.
Clock *clock_of(OMX_HANDLETYPE h)
{
  auto *comp = static_cast<OMX_COMPONENTTYPE *>(h);
  return comp ? static_cast<Clock *>(comp->pComponentPrivate) : nullptr;
}

Port *port_of(Clock &c, OMX_U32 index)
{
  // Ports are numbered from HOSTCLOCK_PORT_BASE: the base itself gives ports[0], and base +
  // HOSTCLOCK_NUM_PORTS is the first index refused above it.
  if (index < HOSTCLOCK_PORT_BASE || index - HOSTCLOCK_PORT_BASE >= HOSTCLOCK_NUM_PORTS)
    return nullptr;
  return &c.ports[index - HOSTCLOCK_PORT_BASE];
}

// Only the pointer value is compared; the header is not read. The result points into the vector,
// so adding or erasing a buffer invalidates it. That is why send_buffer searches again after it
// has had the mutex released.
Buffer *Port::find(const OMX_BUFFERHEADERTYPE *hdr)
{
  for (Buffer &b : buffers)
    if (b.hdr == hdr)
      return &b;
  return nullptr;
}

void Port::update_populated()
{
  // With nBufferCountActual at 1, the first header sets the flag and freeing it clears the flag.
  // Call this after each change to buffers; free_buffer reads the old value first to tell whether
  // it broke a populated port.
  def.bPopulated = buffers.size() >= def.nBufferCountActual ? OMX_TRUE : OMX_FALSE;
}

void emit(Clock &c, Lock &lk, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2)
{
  // Handler and application pointer are copied while the mutex is still held, so they belong to
  // the same set_callbacks call.
  auto handler = c.cb.EventHandler;
  OMX_PTR app = c.app_data;
  if (!handler)
    return;
  // The handler may call straight back into the component, for instance GetState, which locks the
  // same non-recursive mutex. The caller must hold lk on entry, and must expect state and buffers
  // to have changed on return.
  lk.unlock();
  handler(&c.comp, app, e, d1, d2, nullptr);
  lk.lock();
}

namespace
{

OMX_ERRORTYPE get_component_version(OMX_HANDLETYPE h, OMX_STRING name,
                                    OMX_VERSIONTYPE *comp_version, OMX_VERSIONTYPE *spec_version,
                                    OMX_UUIDTYPE *uuid)
{
  Clock *c = clock_of(h);
  if (!c || !name || !comp_version || !spec_version || !uuid)
    return OMX_ErrorBadParameter;
  std::snprintf(name, OMX_MAX_STRINGNAME_SIZE, "%s", HOSTCLOCK_NAME);
  set_version(*comp_version);
  set_version(*spec_version);
  std::memset(uuid, 0, sizeof(OMX_UUIDTYPE));
  // The record's address tells live instances apart. The copy is capped at the size of the UUID,
  // and the bytes after the address stay zero from the memset.
  std::memcpy(uuid, &c, sizeof c < sizeof(OMX_UUIDTYPE) ? sizeof c : sizeof(OMX_UUIDTYPE));
  return OMX_ErrorNone;
}

OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  switch (static_cast<int>(index)) {
  case OMX_IndexParamOtherInit: {
    auto *p = static_cast<OMX_PORT_PARAM_TYPE *>(data);
    // check also refuses a null pointer, so data needs no test of its own before the cast.
    // OMX_ErrorNone is zero, so the branch is taken on errors only.
    if (OMX_ERRORTYPE err = check(p))
      return err;
    p->nPorts = HOSTCLOCK_NUM_PORTS;
    p->nStartPortNumber = HOSTCLOCK_PORT_BASE;
    return OMX_ErrorNone;
  }
  case OMX_IndexParamPortDefinition: {
    auto *p = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    // The caller chooses the port through nPortIndex; the rest of its structure is then
    // overwritten with the port's definition.
    Port *port = port_of(*c, p->nPortIndex);
    if (!port)
      return OMX_ErrorBadPortIndex;
    *p = port->def;
    return OMX_ErrorNone;
  }
  case OMX_IndexParamCompBufferSupplier: {
    auto *p = static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    Port *port = port_of(*c, p->nPortIndex);
    if (!port)
      return OMX_ErrorBadPortIndex;
    p->eBufferSupplier = port->supplier;
    return OMX_ErrorNone;
  }
  case OMX_IndexParamStandardComponentRole: {
    auto *p = static_cast<OMX_PARAM_COMPONENTROLETYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    std::snprintf(reinterpret_cast<char *>(p->cRole), OMX_MAX_STRINGNAME_SIZE, "%s",
                  HOSTCLOCK_ROLE);
    return OMX_ErrorNone;
  }
  default:
    return OMX_ErrorUnsupportedIndex;
  }
}

// Port values change only in Loaded: buffers exist from Loaded -> Idle on.
OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  switch (static_cast<int>(index)) {
  case OMX_IndexParamPortDefinition: {
    auto *p = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    Port *port = port_of(*c, p->nPortIndex);
    if (!port)
      return OMX_ErrorBadPortIndex;
    // State stays Loaded while Loaded -> Idle is under way, so wanted has to be checked too.
    // populate_supplied rereads the count and size on each pass and releases the mutex in between;
    // a change there would give one port buffers of different sizes.
    if (c->state != OMX_StateLoaded || c->wanted != OMX_StateLoaded)
      return OMX_ErrorIncorrectStateOperation;
    // Only the count and the size are the client's; a buffer must hold a media time.
    if (p->nBufferCountActual < port->def.nBufferCountMin ||
        p->nBufferSize < sizeof(OMX_TIME_MEDIATIMETYPE))
      return OMX_ErrorBadParameter;
    port->def.nBufferCountActual = p->nBufferCountActual;
    port->def.nBufferSize = p->nBufferSize;
    return OMX_ErrorNone;
  }
  case OMX_IndexParamCompBufferSupplier: {
    auto *p = static_cast<const OMX_PARAM_BUFFERSUPPLIERTYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    Port *port = port_of(*c, p->nPortIndex);
    if (!port)
      return OMX_ErrorBadPortIndex;
    if (c->state != OMX_StateLoaded || c->wanted != OMX_StateLoaded)
      return OMX_ErrorIncorrectStateOperation;
    if (p->eBufferSupplier != OMX_BufferSupplyUnspecified &&
        p->eBufferSupplier != OMX_BufferSupplyInput && p->eBufferSupplier != OMX_BufferSupplyOutput)
      return OMX_ErrorBadParameter;
    // The input side of a tunnel reports its decision here. Output makes supplies() true once a
    // peer is set, so populate allocates the data and calls the peer's UseBuffer. With Input or
    // Unspecified, populate waits for the peer to bring the buffers.
    port->supplier = p->eBufferSupplier;
    return OMX_ErrorNone;
  }
  case OMX_IndexParamStandardComponentRole: {
    auto *p = static_cast<const OMX_PARAM_COMPONENTROLETYPE *>(data);
    if (OMX_ERRORTYPE err = check(p))
      return err;
    if (c->state != OMX_StateLoaded)
      return OMX_ErrorIncorrectStateOperation;
    // There is a single role, so a matching name is accepted and nothing is stored.
    return std::strncmp(reinterpret_cast<const char *>(p->cRole), HOSTCLOCK_ROLE,
                        OMX_MAX_STRINGNAME_SIZE) == 0
               ? OMX_ErrorNone
               : OMX_ErrorBadParameter;
  }
  default:
    return OMX_ErrorUnsupportedIndex;
  }
}

OMX_ERRORTYPE get_state(OMX_HANDLETYPE h, OMX_STATETYPE *state)
{
  Clock *c = clock_of(h);
  if (!c || !state)
    return OMX_ErrorBadParameter;
  // A transition under way shows only in wanted, so the caller still sees the state being left.
  std::lock_guard<std::mutex> g(c->mu);
  *state = c->state;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE *cb, OMX_PTR app_data)
{
  Clock *c = clock_of(h);
  if (!c || !cb)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->state != OMX_StateLoaded)
    return OMX_ErrorIncorrectStateOperation;
  // The table is copied, so the caller's structure need not outlive the call.
  c->cb = *cb;
  c->app_data = app_data;
  return OMX_ErrorNone;
}

// Output side of a tunnel: check the peer's port, state the supplier
// preference and note the peer; the input side decides and tells us through
// SetParameter(OMX_IndexParamCompBufferSupplier).
OMX_ERRORTYPE component_tunnel_request(OMX_HANDLETYPE h, OMX_U32 nPort, OMX_HANDLETYPE peer,
                                       OMX_U32 peer_port, OMX_TUNNELSETUPTYPE *setup)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  {
    std::lock_guard<std::mutex> g(c->mu);
    Port *port = port_of(*c, nPort);
    if (!port)
      return OMX_ErrorBadPortIndex;
    if (c->state != OMX_StateLoaded || c->wanted != OMX_StateLoaded)
      return OMX_ErrorIncorrectStateOperation;
    // A null peer undoes the tunnel. supplies() is false from then on whatever the supplier says,
    // and populate skips the port.
    if (!peer) {
      port->peer = nullptr;
      return OMX_ErrorNone;
    }
    if (!setup)
      return OMX_ErrorBadParameter;
  }
  // The peer is asked without our mutex: it may call back into us.
  OMX_PARAM_PORTDEFINITIONTYPE def;
  init(def);
  def.nPortIndex = peer_port;
  auto *pc = static_cast<OMX_COMPONENTTYPE *>(peer);
  // Only an input port of the "other" domain can take media time buffers. A peer without
  // GetParameter, or one that refuses the query, counts as incompatible, and our port is left as
  // it was.
  if (!pc->GetParameter ||
      pc->GetParameter(peer, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone ||
      def.eDir != OMX_DirInput || def.eDomain != OMX_PortDomainOther)
    return OMX_ErrorPortsNotCompatible;

  std::lock_guard<std::mutex> g(c->mu);
  // The mutex was free during the query, so a move to Idle may have begun since the first check.
  // The port needs no second null test: nPort has passed already and the array is fixed.
  if (c->state != OMX_StateLoaded || c->wanted != OMX_StateLoaded)
    return OMX_ErrorIncorrectStateOperation;
  Port *port = port_of(*c, nPort);
  setup->nTunnelFlags = 0;
  setup->eSupplier = port->supplier;
  port->peer = peer;
  port->peer_port = peer_port;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *)
{
  return OMX_ErrorNotImplemented; // no input ports
}

OMX_ERRORTYPE get_extension_index(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE *)
{
  return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE use_egl_image(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, void *)
{
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE component_role_enum(OMX_HANDLETYPE, OMX_U8 *role, OMX_U32 index)
{
  // The end of the list is tested before the pointer, so index 1 gives OMX_ErrorNoMore even with a
  // null role.
  if (index > 0)
    return OMX_ErrorNoMore;
  if (!role)
    return OMX_ErrorBadParameter;
  std::snprintf(reinterpret_cast<char *>(role), OMX_MAX_STRINGNAME_SIZE, "%s", HOSTCLOCK_ROLE);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE h)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  {
    std::lock_guard<std::mutex> g(c->mu);
    // Set under the mutex, so that a thread between testing its wait condition and going to sleep
    // cannot miss the notification below. The Invalid state makes later UseBuffer, AllocateBuffer
    // and FillThisBuffer calls fail.
    c->quit = true;
    c->state = c->wanted = OMX_StateInvalid;
  }
  c->wake.notify_all();
  // Joined without the mutex, which the thread needs in order to wake and see quit. A second call
  // finds nothing to join and no buffers left, so HostClock_Free still works after a direct
  // ComponentDeInit.
  if (c->thread.joinable())
    c->thread.join();
  // What the clock made is released; headers made by a peer are the peer's.
  for (Port &p : c->ports) {
    for (Buffer &b : p.buffers) {
      // data is null when the peer brought its own block through UseBuffer, and free ignores null.
      // For a port we supply it is the reverse: the block is ours and the header is not.
      std::free(b.data);
      if (b.own_header)
        delete b.hdr;
    }
    p.buffers.clear();
  }
  return OMX_ErrorNone;
}

void init_port(Port &p, OMX_U32 index)
{
  // Zeroes the whole definition first, so it has to come before the assignments.
  init(p.def);
  p.def.nPortIndex = index;
  p.def.eDir = OMX_DirOutput;
  p.def.nBufferCountActual = 1;
  p.def.nBufferCountMin = 1;
  // The smallest size that make_buffer and set_parameter accept.
  p.def.nBufferSize = sizeof(OMX_TIME_MEDIATIMETYPE);
  p.def.bEnabled = OMX_TRUE;
  p.def.bPopulated = OMX_FALSE;
  p.def.eDomain = OMX_PortDomainOther;
  p.def.format.other.eFormat = OMX_OTHER_FormatTime;
  p.supplier = OMX_BufferSupplyUnspecified;
  p.peer = nullptr;
  p.peer_port = 0;
}

} // namespace
} // namespace hostclock

using namespace hostclock;

OMX_ERRORTYPE HostClock_Create(OMX_HANDLETYPE *pHandle, OMX_CALLBACKTYPE *pCallbacks,
                               OMX_PTR pAppData)
{
  if (!pHandle)
    return OMX_ErrorBadParameter;
  // The parentheses matter: they zero the plain members first, so quit, the masks, the callbacks
  // and the time references start at 0 without being listed below.
  auto *c = new (std::nothrow) Clock();
  if (!c)
    return OMX_ErrorInsufficientResources;
  OMX_COMPONENTTYPE &comp = c->comp;
  init(comp);
  comp.pComponentPrivate = c;
  comp.pApplicationPrivate = pAppData;
  comp.GetComponentVersion = get_component_version;
  comp.SendCommand = send_command;
  comp.GetParameter = get_parameter;
  comp.SetParameter = set_parameter;
  comp.GetConfig = get_config;
  comp.SetConfig = set_config;
  comp.GetExtensionIndex = get_extension_index;
  comp.GetState = get_state;
  comp.ComponentTunnelRequest = component_tunnel_request;
  comp.UseBuffer = use_buffer;
  comp.AllocateBuffer = allocate_buffer;
  comp.FreeBuffer = free_buffer;
  comp.EmptyThisBuffer = empty_this_buffer;
  comp.FillThisBuffer = fill_this_buffer;
  comp.SetCallbacks = set_callbacks;
  comp.ComponentDeInit = component_deinit;
  comp.UseEGLImage = use_egl_image;
  comp.ComponentRoleEnum = component_role_enum;

  // Callbacks are optional; without them the handler stays null and emit returns at once.
  if (pCallbacks)
    c->cb = *pCallbacks;
  c->app_data = pAppData;
  c->state = c->wanted = OMX_StateLoaded;
  for (OMX_U32 i = 0; i < HOSTCLOCK_NUM_PORTS; i++)
    init_port(c->ports[i], HOSTCLOCK_PORT_BASE + i);
  c->clock_state = OMX_TIME_ClockStateStopped;
  // 1.0 in Q16, normal speed.
  c->scale = 0x10000;
  c->wall_ref = HostClock_WallTime();
  c->gen = 1; // so that every buffer is sent once when it first arrives
  c->gen_reason = OMX_TIME_UpdateScaleChanged;
  try {
    // Started last, because the thread may read any field as soon as it runs. If it cannot be
    // started, the record is deleted and the caller's handle is not written.
    c->thread = std::thread(run, c);
  } catch (...) {
    delete c;
    return OMX_ErrorInsufficientResources;
  }
  *pHandle = &c->comp;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE HostClock_Free(OMX_HANDLETYPE hComponent)
{
  Clock *c = clock_of(hComponent);
  if (!c)
    return OMX_ErrorBadParameter;
  // Has to come before the delete: it ends and joins the thread, and destroying a std::thread that
  // is still joinable terminates the program. The handle lies inside the record and dies with it.
  OMX_ERRORTYPE err = c->comp.ComponentDeInit(hComponent);
  delete c;
  return err;
}

OMX_HANDLETYPE HostClock_TunnelPeer(OMX_HANDLETYPE hComponent, OMX_U32 nPort)
{
  Clock *c = clock_of(hComponent);
  if (!c)
    return nullptr;
  std::lock_guard<std::mutex> g(c->mu);
  Port *p = port_of(*c, nPort);
  // Null stands for a bad handle, an unknown port and a port without a tunnel alike.
  return p ? p->peer : nullptr;
}
