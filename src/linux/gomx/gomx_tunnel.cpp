// ComponentTunnelRequest: agreeing buffer values and the supplier with the
// peer's output port, and taking a tunnel down.
#include "linux/gomx/gomx.h"

// Sets up or drops a tunnel between one of this component's input ports and a peer's port. The
// request is first checked against the port's state; then the peer's port definition is read,
// merged with ours and written back, and the supplier is settled the same way. The mutex is taken
// and dropped several times so that no call on the peer is made under it. The port's tunnel fields
// change only after the peer has accepted everything, so a refusal leaves an earlier tunnel's
// fields as they were.
OMX_ERRORTYPE gomx_component_tunnel_request(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                            OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                            OMX_TUNNELSETUPTYPE *pTunnelSetup)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (gomx_state(comp) == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  GOMX_PORT *port = gomx_get_port(comp, nPort);
  if (!port)
    return OMX_ErrorBadPortIndex;

  // The port's fields are guarded by the mutex; the peer is called without it.
  pthread_mutex_lock(&comp->mutex);
  // A port whose buffers exist, or are being given, keeps the way it has:
  // a client's buffer would otherwise count as one the port supplied.
  bool populating = port->def.bEnabled && (comp->wanted_state == OMX_StateIdle ||
                                           comp->pending_idle > 0 || port->enabling ||
                                           port->pending_enable > 0);
  // The state test binds enabled ports only: a disabled port without buffers passes it even in
  // Executing.
  if ((comp->state != OMX_StateLoaded && port->def.bEnabled) || port->num_buffers > 0 ||
      populating) {
    pthread_mutex_unlock(&comp->mutex);
    return OMX_ErrorIncorrectStateOperation;
  }
  // Clearing tunnel_comp is enough, since __gomx_empty_buffer_done tests it first and then returns
  // buffers to the client. This comes before the direction test, so it succeeds on an output port
  // too.
  if (!hTunneledComp || !pTunnelSetup) {
    port->tunnel_comp = nullptr;
    pthread_mutex_unlock(&comp->mutex);
    return OMX_ErrorNone;
  }
  OMX_DIRTYPE dir = port->def.eDir;
  OMX_PORTDOMAINTYPE domain = port->def.eDomain;
  pthread_mutex_unlock(&comp->mutex);

  if (dir != OMX_DirInput) {
    GOMX_LOG(2, comp, port, "OUTPUT TUNNEL UNSUPPORTED: %p, %d, %p\n", hTunneledComp,
             static_cast<int>(nTunneledPort), static_cast<void *>(pTunnelSetup));
    return OMX_ErrorNotImplemented;
  }

  OMX_COMPONENTTYPE *peer = static_cast<OMX_COMPONENTTYPE *>(hTunneledComp);
  // Every call a tunnel makes on the peer, whichever side supplies.
  if (!peer->GetParameter || !peer->SetParameter || !peer->UseBuffer || !peer->FreeBuffer ||
      !peer->FillThisBuffer) {
    GOMX_LOG(2, comp, port, "the peer lacks an entry point a tunnel needs\n");
    return OMX_ErrorPortsNotCompatible;
  }
  OMX_PARAM_PORTDEFINITIONTYPE def{};
  omx_init(def);
  def.nPortIndex = nTunneledPort;
  OMX_PARAM_BUFFERSUPPLIERTYPE supplier{};
  omx_init(supplier);
  supplier.nPortIndex = nTunneledPort;

  bool compatible = peer->GetParameter(peer, OMX_IndexParamPortDefinition, &def) ==
                        OMX_ErrorNone &&
                    omx_enum_value(def.eDomain) == static_cast<uint32_t>(domain);
  if (compatible) {
    // Both sides take the larger minimum count, size and alignment.
    pthread_mutex_lock(&comp->mutex);
    // Built from the two minimums, so the peer's earlier actual count is dropped: minimums of 2
    // and 4 give both sides 4.
    def.nBufferCountActual = max<OMX_U32>(def.nBufferCountMin, port->def.nBufferCountMin);
    def.nBufferSize = max<OMX_U32>(port->def.nBufferSize, def.nBufferSize);
    def.nBufferAlignment = max<OMX_U32>(port->def.nBufferAlignment, def.nBufferAlignment);
    port->def.nBufferCountActual = def.nBufferCountActual;
    port->def.nBufferSize = def.nBufferSize;
    port->def.nBufferAlignment = def.nBufferAlignment;
    pthread_mutex_unlock(&comp->mutex);
    // The supplier setting is read first so that only its eBufferSupplier field differs when it is
    // written back.
    compatible =
        peer->SetParameter(peer, OMX_IndexParamPortDefinition, &def) == OMX_ErrorNone &&
        peer->GetParameter(peer, OMX_IndexParamCompBufferSupplier, &supplier) == OMX_ErrorNone;
  }
  if (compatible) {
    // Anything but an explicit output choice, unspecified included, makes our input port the
    // supplier, and tunnel_supplier then becomes true below.
    supplier.eBufferSupplier = omx_enum_value(pTunnelSetup->eSupplier) == OMX_BufferSupplyOutput
                                   ? OMX_BufferSupplyOutput
                                   : OMX_BufferSupplyInput;
    compatible =
        peer->SetParameter(peer, OMX_IndexParamCompBufferSupplier, &supplier) == OMX_ErrorNone;
  }
  if (!compatible) {
    GOMX_LOG(2, comp, port, "ComponentTunnnelRequest: %p %d - NOT COMPATIBLE\n", hTunneledComp,
             static_cast<int>(nTunneledPort));
    return OMX_ErrorPortsNotCompatible;
  }

  // Set under one lock, so that a thread holding the mutex never sees a new peer with the old
  // supplier role.
  pthread_mutex_lock(&comp->mutex);
  port->tunnel_comp = hTunneledComp;
  port->tunnel_port = nTunneledPort;
  port->tunnel_supplier = omx_enum_value(supplier.eBufferSupplier) == OMX_BufferSupplyInput;
  pthread_mutex_unlock(&comp->mutex);
  // The caller learns the settled choice, never unspecified; on failure its structure stays
  // untouched.
  pTunnelSetup->eSupplier = supplier.eBufferSupplier;
  GOMX_LOG(2, comp, port, "ComponentTunnnelRequest: %p %d\n", hTunneledComp,
           static_cast<int>(nTunneledPort));
  return OMX_ErrorNone;
}
