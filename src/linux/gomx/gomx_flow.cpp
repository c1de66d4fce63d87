// A filled buffer's way in (EmptyThisBuffer) and out (to the client, to the
// tunnelled peer or into the supplier queue), and marks.
#include "linux/gomx/gomx.h"

OMX_ERRORTYPE gomx_empty_this_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  OMX_STATETYPE state = gomx_state(comp);
  if (state == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  if (state != OMX_StatePause && state != OMX_StateExecuting &&
      gomx_wanted_state(comp) != OMX_StateExecuting)
    return OMX_ErrorIncorrectStateOperation;
  // The worker reads nFilledLen bytes from nOffset: they must lie inside the
  // buffer.
  if (!pBuffer || pBuffer->nFilledLen > pBuffer->nAllocLen ||
      pBuffer->nOffset > pBuffer->nAllocLen - pBuffer->nFilledLen)
    return OMX_ErrorBadParameter;
  GOMX_PORT *port = gomx_get_port(comp, pBuffer->nInputPortIndex);
  if (!port)
    return OMX_ErrorBadPortIndex;

  OMX_ERRORTYPE err;
  pthread_mutex_lock(&comp->mutex);
  if (port->def.bEnabled) {
    err = port->do_buffer ? port->do_buffer(comp, port, pBuffer)
                          : __gomx_empty_buffer_done(comp, pBuffer);
  } else if (gomx_port_supplies(port)) {
    __gomx_port_queue_supplier_buffer(port, pBuffer);
    err = OMX_ErrorNone;
  } else {
    err = OMX_ErrorIncorrectStateOperation;
  }
  pthread_mutex_unlock(&comp->mutex);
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

OMX_ERRORTYPE __gomx_empty_buffer_done(GOMX_COMPONENT *comp, OMX_BUFFERHEADERTYPE *hdr)
{
  GOMX_PORT *port = gomx_get_port(comp, hdr->nInputPortIndex);
  OMX_ERRORTYPE err;
  if (port->tunnel_comp) {
    if ((comp->state == OMX_StateExecuting && port->def.bEnabled) || !port->tunnel_supplier) {
      OMX_COMPONENTTYPE *peer = static_cast<OMX_COMPONENTTYPE *>(port->tunnel_comp);
      pthread_mutex_unlock(&comp->mutex);
      err = peer->FillThisBuffer(peer, hdr);
      pthread_mutex_lock(&comp->mutex);
    } else {
      err = OMX_ErrorIncorrectStateOperation;
    }
  } else {
    OMX_CALLBACKTYPE cb = comp->cb;
    pthread_mutex_unlock(&comp->mutex);
    err = cb.EmptyBufferDone ? cb.EmptyBufferDone(&comp->omx, hdr->pAppPrivate, hdr)
                             : OMX_ErrorNotReady;
    pthread_mutex_lock(&comp->mutex);
  }
  if (err != OMX_ErrorNone && gomx_port_supplies(port)) {
    __gomx_port_queue_supplier_buffer(port, hdr);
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
