// A filled buffer's way in (EmptyThisBuffer) and out (to the client, to the
// tunnelled peer or into the supplier queue), and marks.
#include "linux/gomx/gomx.h"

// Whether a port that does not supply its tunnel takes a buffer now: in
// Executing (or Pause), and while Idle to Executing is under way, but no more
// once a transition out of Executing has begun. Buffers taken after the
// component's last flush would stay queued past the completion.
static bool gomx_takes_buffers(const GOMX_COMPONENT *comp)
{
  return comp->wanted_state == OMX_StateExecuting || comp->wanted_state == OMX_StatePause;
}

OMX_ERRORTYPE gomx_empty_this_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (gomx_state(comp) == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  if (!pBuffer)
    return OMX_ErrorBadParameter;

  pthread_mutex_lock(&comp->mutex);
  OMX_ERRORTYPE err = OMX_ErrorNone;
  // Looked up before it is read: a header we never made, or freed, is not
  // touched. One the component holds already would be queued twice.
  GOMX_BUFFER *known = __gomx_buffer_find(&comp->buffers, pBuffer);
  GOMX_PORT *port = known ? gomx_get_port(comp, known->port) : nullptr;
  if (!known)
    err = OMX_ErrorBadParameter;
  else if (!gomx_get_port(comp, pBuffer->nInputPortIndex))
    err = OMX_ErrorBadPortIndex;
  else if (known->held || pBuffer->nInputPortIndex != known->port)
    err = OMX_ErrorBadParameter;
  // A supplier port's own buffers come home in every state (its transitions
  // wait for them); anything else only while buffers are taken.
  else if (gomx_state(comp) == OMX_StateInvalid)
    err = OMX_ErrorInvalidState;
  else if (!gomx_port_supplies(port) && !gomx_takes_buffers(comp))
    err = OMX_ErrorIncorrectStateOperation;
  // The worker reads nFilledLen bytes from nOffset: they must lie inside the
  // buffer.
  else if (pBuffer->nFilledLen > pBuffer->nAllocLen ||
           pBuffer->nOffset > pBuffer->nAllocLen - pBuffer->nFilledLen)
    err = OMX_ErrorBadParameter;
  if (err != OMX_ErrorNone) {
    pthread_mutex_unlock(&comp->mutex);
    return err;
  }

  known->held = true;
  bool taken = false;
  if (gomx_port_supplies(port) && !gomx_supplier_sends(comp, port)) {
    // A stop or a disable has begun: the buffer is home, not played, so that
    // neither a peer that held it nor one that echoes it keeps the wait going.
    // The peer did fill it: a state it carries is not lost.
    if (port->read_home)
      port->read_home(comp, port, pBuffer);
    __gomx_port_queue_supplier_buffer(comp, port, pBuffer);
    err = OMX_ErrorNone;
  } else if (port->def.bEnabled) {
    err = port->do_buffer ? port->do_buffer(comp, port, pBuffer)
                          : __gomx_empty_buffer_done(comp, pBuffer);
    taken = err == OMX_ErrorNone && port->do_buffer;
  } else {
    err = OMX_ErrorIncorrectStateOperation;
  }
  // Refused: the client keeps it.
  if (err != OMX_ErrorNone)
    __gomx_buffer_set_held(&comp->buffers, pBuffer, false);
  GOMX_BUFFER_TAKEN buffer_taken = port->buffer_taken;
  pthread_mutex_unlock(&comp->mutex);
  if (taken && buffer_taken)
    buffer_taken(comp, port);
  return err;
}

OMX_ERRORTYPE gomx_fill_this_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  GOMX_LOG(0, comp, nullptr, "stub\n");
  return OMX_ErrorNotImplemented;
}

// A supplier port's hand-over to its peer in progress on this thread. A peer
// may fill a buffer and give it back from inside its FillThisBuffer; were it
// handed on from there, every round trip would nest one call deeper. It is
// parked at home instead and the outermost hand-over sends it on.
struct gomx_handoff
{
  const GOMX_PORT *port; ///< the port whose buffer is with the peer
  size_t parked;         ///< buffers given back meanwhile, parked at home
  gomx_handoff *outer;   ///< the hand-over this one runs inside, or null
};
static thread_local gomx_handoff *gomx_handoffs;

static gomx_handoff *gomx_handoff_of(const GOMX_PORT *port)
{
  for (gomx_handoff *h = gomx_handoffs; h; h = h->outer)
    if (h->port == port)
      return h;
  return nullptr;
}

OMX_ERRORTYPE __gomx_supplier_send(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                   OMX_BUFFERHEADERTYPE *hdr)
{
  if (gomx_handoff *outer = gomx_handoff_of(port)) {
    __gomx_port_queue_supplier_buffer(comp, port, hdr);
    outer->parked++;
    return OMX_ErrorNone;
  }
  gomx_handoff self = {port, 0, gomx_handoffs};
  gomx_handoffs = &self;
  OMX_ERRORTYPE err = OMX_ErrorNone;
  for (;;) {
    OMX_COMPONENTTYPE *peer = static_cast<OMX_COMPONENTTYPE *>(port->tunnel_comp);
    __gomx_buffer_set_held(&comp->buffers, hdr, false);
    pthread_mutex_unlock(&comp->mutex);
    err = peer->FillThisBuffer(peer, hdr);
    pthread_mutex_lock(&comp->mutex);
    if (err != OMX_ErrorNone) {
      __gomx_port_queue_supplier_buffer(comp, port, hdr);
      break;
    }
    // What came back during the call goes out again from here, while the
    // port still sends; otherwise it stays home, as any buffer then does.
    // The component thread lets a command waiting go first: a peer that
    // always echoes must not keep it from a stop (the buffer goes out again
    // after the command).
    if (self.parked == 0 || !gomx_port_supplies(port) || !gomx_supplier_sends(comp, port) ||
        (comp->cmdq.num > 0 && pthread_equal(pthread_self(), comp->component_thread)))
      break;
    self.parked--;
    hdr = static_cast<OMX_BUFFERHEADERTYPE *>(gomxq_dequeue(&port->tunnel_supplierq));
    if (!hdr)
      break;
  }
  gomx_handoffs = self.outer;
  return err;
}

OMX_ERRORTYPE __gomx_empty_buffer_done(GOMX_COMPONENT *comp, OMX_BUFFERHEADERTYPE *hdr)
{
  GOMX_PORT *port = gomx_get_port(comp, hdr->nInputPortIndex);
  OMX_ERRORTYPE err;
  if (gomx_port_supplies(port) && gomx_supplier_sends(comp, port)) {
    __gomx_supplier_send(comp, port, hdr);
    return OMX_ErrorNone;
  }
  // No longer ours from here: the receiver may send it straight back.
  __gomx_buffer_set_held(&comp->buffers, hdr, false);
  if (port->tunnel_comp) {
    if (!port->tunnel_supplier) {
      OMX_COMPONENTTYPE *peer = static_cast<OMX_COMPONENTTYPE *>(port->tunnel_comp);
      pthread_mutex_unlock(&comp->mutex);
      err = peer->FillThisBuffer(peer, hdr);
      pthread_mutex_lock(&comp->mutex);
    } else {
      err = OMX_ErrorIncorrectStateOperation;
    }
  } else {
    OMX_CALLBACKTYPE cb = comp->cb;
    // Read before the mutex goes: from then on the client may free the
    // header (from its callback, or from another thread at once).
    OMX_PTR app = hdr->pAppPrivate;
    pthread_mutex_unlock(&comp->mutex);
    err = cb.EmptyBufferDone ? cb.EmptyBufferDone(&comp->omx, app, hdr) : OMX_ErrorNotReady;
    pthread_mutex_lock(&comp->mutex);
  }
  if (err != OMX_ErrorNone && gomx_port_supplies(port)) {
    __gomx_port_queue_supplier_buffer(comp, port, hdr);
    err = OMX_ErrorNone;
  }
  return err;
}

void __gomx_process_mark(GOMX_COMPONENT *comp, OMX_BUFFERHEADERTYPE *hdr)
{
  if (hdr->hMarkTargetComponent != &comp->omx)
    return;
  OMX_PTR data = hdr->pMarkData;
  // Cleared before the event, so the mark is reported once.
  hdr->hMarkTargetComponent = nullptr;
  hdr->pMarkData = nullptr;
  __gomx_event(comp, OMX_EventMark, 0, 0, data);
}
