// Buffer headers (UseBuffer, AllocateBuffer, FreeBuffer), the per-port count
// and population flag, and populating or releasing a port.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "linux/gomx/gomx.h"

static bool gomx_state_takes_disabled_port_buffers(OMX_STATETYPE s)
{
  return s == OMX_StateIdle || s == OMX_StateExecuting || s == OMX_StatePause;
}

OMX_ERRORTYPE gomx_use_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr,
                              OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                              OMX_U8 *pBuffer)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (gomx_state(comp) == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  GOMX_PORT *port = gomx_get_port(comp, nPortIndex);
  if (!port)
    return OMX_ErrorBadPortIndex;
  if (!ppBufferHdr)
    return OMX_ErrorBadParameter;

  // Whether the port takes buffers now: (state, wanted, pending) as read
  // under the mutex.
  auto accepts = [&] {
    bool to_idle = comp->wanted_state == OMX_StateIdle || comp->pending_idle > 0;
    bool takes = (comp->state == OMX_StateLoaded && to_idle) ||
                 (!port->def.bEnabled && gomx_state_takes_disabled_port_buffers(comp->state)) ||
                 port->enabling || port->pending_enable > 0;
    // A port that supplies its tunnel makes its own buffers.
    return takes && !gomx_port_supplies(port);
  };
  // A first look before anything is allocated, so that a call in the wrong
  // state costs nothing (whatever size it asks for).
  pthread_mutex_lock(&comp->mutex);
  bool accepted = accepts();
  pthread_mutex_unlock(&comp->mutex);
  if (!accepted)
    return OMX_ErrorIncorrectStateOperation;

  // AllocateBuffer's data follows the header in the same block.
  size_t data_size = pBuffer ? 0 : static_cast<size_t>(nSizeBytes);
  if (data_size > SIZE_MAX - sizeof(OMX_BUFFERHEADERTYPE))
    return OMX_ErrorInsufficientResources;
  auto *hdr =
      static_cast<OMX_BUFFERHEADERTYPE *>(malloc(sizeof(OMX_BUFFERHEADERTYPE) + data_size));
  if (!hdr)
    return OMX_ErrorInsufficientResources;
  memset(hdr, 0, sizeof *hdr);
  omx_init(*hdr);
  hdr->pBuffer = pBuffer ? pBuffer : reinterpret_cast<OMX_U8 *>(hdr + 1);
  hdr->nAllocLen = nSizeBytes;
  hdr->pAppPrivate = pAppPrivate;
  if (port->def.eDir == OMX_DirInput) {
    hdr->nInputPortIndex = nPortIndex;
    hdr->pInputPortPrivate = pAppPrivate;
  } else {
    hdr->nOutputPortIndex = nPortIndex;
    hdr->pOutputPortPrivate = pAppPrivate;
  }

  // Tested again with the count, in one step, so that a transition cannot
  // complete in between. A Loaded to Idle or a port enable that the client
  // has sent counts as under way before the component thread takes it up.
  pthread_mutex_lock(&comp->mutex);
  OMX_ERRORTYPE err = OMX_ErrorNone;
  if (!accepts())
    err = OMX_ErrorIncorrectStateOperation;
  else if (!__gomx_buffer_add(&comp->buffers, hdr, nPortIndex, false, nullptr))
    err = OMX_ErrorInsufficientResources;
  if (err == OMX_ErrorNone) {
    port->num_buffers++;
    __gomx_port_update_buffer_state(comp, port);
  }
  pthread_mutex_unlock(&comp->mutex);
  if (err != OMX_ErrorNone) {
    free(hdr);
    return err;
  }

  GOMX_LOG(0, comp, port, "allocated: %d, %p, %u, %p\n", static_cast<int>(nPortIndex),
           pAppPrivate, static_cast<unsigned>(nSizeBytes), static_cast<void *>(pBuffer));
  *ppBufferHdr = hdr;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE gomx_allocate_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr,
                                   OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes)
{
  return gomx_use_buffer(hComponent, ppBufferHdr, nPortIndex, pAppPrivate, nSizeBytes, nullptr);
}

OMX_ERRORTYPE gomx_free_buffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                               OMX_BUFFERHEADERTYPE *pBuffer)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  GOMX_PORT *port = gomx_get_port(comp, nPortIndex);
  if (!port)
    return OMX_ErrorBadPortIndex;
  if (!pBuffer)
    return OMX_ErrorBadParameter;

  pthread_mutex_lock(&comp->mutex);
  // Only a header of this port that the client holds may go: one the
  // component still holds would be read after the free, one it never made
  // (or freed already) is not ours to free, and a supplier header is the
  // peer's.
  GOMX_BUFFER *known = __gomx_buffer_find(&comp->buffers, pBuffer);
  if (!known || known->port != nPortIndex || known->held || known->supplier_data) {
    pthread_mutex_unlock(&comp->mutex);
    return OMX_ErrorBadParameter;
  }
  __gomx_buffer_remove(&comp->buffers, pBuffer);

  OMX_STATETYPE state = comp->state;
  bool to_loaded = comp->wanted_state == OMX_StateLoaded || comp->pending_loaded > 0;
  bool disabling = !port->def.bEnabled || port->pending_disable > 0;
  bool expected = (state == OMX_StateIdle && to_loaded) ||
                  (disabling && gomx_state_takes_disabled_port_buffers(state));
  // Only the first buffer to leave a port in use is reported.
  bool lost = !expected && port->num_buffers == port->def.nBufferCountActual;
  if (port->num_buffers > 0)
    port->num_buffers--;
  __gomx_port_update_buffer_state(comp, port);
  // Counted first: the client may free the other buffers from its handler,
  // and those must not look like the first loss again.
  if (lost)
    __gomx_event(comp, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorPortUnpopulated),
                 nPortIndex, nullptr);
  pthread_mutex_unlock(&comp->mutex);

  free(pBuffer);
  return OMX_ErrorNone;
}

void __gomx_port_update_buffer_state(GOMX_COMPONENT *, GOMX_PORT *port)
{
  if (port->num_buffers == port->num_buffers_old)
    return;
  port->num_buffers_old = port->num_buffers;
  port->def.bPopulated =
      port->num_buffers >= port->def.nBufferCountActual ? OMX_TRUE : OMX_FALSE;
  if (port->num_buffers == 0)
    pthread_cond_signal(&port->cond_no_buffers);
  else if (port->num_buffers == port->def.nBufferCountActual)
    pthread_cond_signal(&port->cond_populated);
}

void __gomx_port_queue_supplier_buffer(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                       OMX_BUFFERHEADERTYPE *hdr)
{
  __gomx_buffer_set_held(&comp->buffers, hdr, true);
  gomxq_enqueue(&port->tunnel_supplierq, hdr);
  if (port->tunnel_supplierq.num == port->num_buffers)
    pthread_cond_broadcast(&port->cond_idle);
}

// A supplier port makes its buffers and registers them with the peer. A peer
// not ready for them yet is asked again every millisecond.
static OMX_ERRORTYPE gomx_populate_supplier(GOMX_COMPONENT *comp, GOMX_PORT *port)
{
  while (port->num_buffers < port->def.nBufferCountActual) {
    if (gomx_state(comp) == OMX_StateInvalid) {
      // Torn down while the peer kept refusing: hand back what it has.
      __gomx_port_unpopulate(comp, port);
      return OMX_ErrorInvalidState;
    }
    OMX_COMPONENTTYPE *peer = static_cast<OMX_COMPONENTTYPE *>(port->tunnel_comp);
    OMX_U32 peer_port = port->tunnel_port;
    OMX_U32 size = port->def.nBufferSize;
    pthread_mutex_unlock(&comp->mutex);

    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_ERRORTYPE err = OMX_ErrorInsufficientResources;
    auto *data = static_cast<OMX_U8 *>(malloc(size));
    if (data) {
      err = peer->UseBuffer(peer, &hdr, peer_port, nullptr, size, data);
      if (err != OMX_ErrorNone)
        free(data);
    }
    if (err == OMX_ErrorInvalidState || err == OMX_ErrorIncorrectStateOperation) {
      usleep(1000);
      pthread_mutex_lock(&comp->mutex);
      continue;
    }
    pthread_mutex_lock(&comp->mutex);
    if (err == OMX_ErrorNone &&
        !__gomx_buffer_add(&comp->buffers, hdr, port->def.nPortIndex, true, data)) {
      // The peer is still there: it is populating with us.
      pthread_mutex_unlock(&comp->mutex);
      peer->FreeBuffer(peer, peer_port, hdr);
      free(data);
      pthread_mutex_lock(&comp->mutex);
      err = OMX_ErrorInsufficientResources;
    }
    if (err != OMX_ErrorNone) {
      __gomx_port_unpopulate(comp, port);
      return err;
    }
    if (port->def.eDir == OMX_DirInput)
      hdr->nInputPortIndex = port->def.nPortIndex;
    else
      hdr->nOutputPortIndex = port->def.nPortIndex;
    gomxq_enqueue(&port->tunnel_supplierq, hdr);
    port->num_buffers++;
    __gomx_port_update_buffer_state(comp, port);
  }
  return OMX_ErrorNone;
}

// Both paths log here, so that the lines name this operation.
OMX_ERRORTYPE __gomx_port_populate(GOMX_COMPONENT *comp, GOMX_PORT *port)
{
  if (gomx_port_supplies(port)) {
    GOMX_LOG(2, comp, port, "Allocating tunnel buffers\n");
    OMX_ERRORTYPE err = gomx_populate_supplier(comp, port);
    if (err != OMX_ErrorNone)
      return err;
  } else {
    GOMX_LOG(2, comp, port, "waiting buffers\n");
    while (!port->def.bPopulated) {
      if (gomx_state(comp) == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
      pthread_cond_wait(&port->cond_populated, &comp->mutex);
    }
  }
  GOMX_LOG(2, comp, port, "POPULATED\n");
  return OMX_ErrorNone;
}

OMX_ERRORTYPE __gomx_port_unpopulate(GOMX_COMPONENT *comp, GOMX_PORT *port)
{
  if (gomx_port_supplies(port)) {
    GOMX_LOG(2, comp, port, "waiting for supplier buffers (%d / %d)\n",
             static_cast<int>(port->tunnel_supplierq.num), static_cast<int>(port->num_buffers));
    // Buffers with the peer must come home first; at teardown we stop
    // waiting and release what is here.
    while (port->tunnel_supplierq.num != port->num_buffers &&
           gomx_state(comp) != OMX_StateInvalid)
      pthread_cond_wait(&port->cond_idle, &comp->mutex);
    GOMX_LOG(2, comp, port, "free tunnel buffers\n");
    OMX_COMPONENTTYPE *peer = static_cast<OMX_COMPONENTTYPE *>(port->tunnel_comp);
    while (auto *hdr = static_cast<OMX_BUFFERHEADERTYPE *>(gomxq_dequeue(&port->tunnel_supplierq))) {
      GOMX_BUFFER *known = __gomx_buffer_find(&comp->buffers, hdr);
      OMX_U8 *data = known ? known->supplier_data : hdr->pBuffer;
      __gomx_buffer_remove(&comp->buffers, hdr);
      // The mutex stays held: the peer must not call back in from here.
      peer->FreeBuffer(peer, port->tunnel_port, hdr);
      free(data);
      port->num_buffers--;
      __gomx_port_update_buffer_state(comp, port);
    }
  } else {
    GOMX_LOG(2, comp, port, "waiting %d buffers to be freed\n",
             static_cast<int>(port->num_buffers));
    while (port->num_buffers != 0 && gomx_state(comp) != OMX_StateInvalid)
      pthread_cond_wait(&port->cond_no_buffers, &comp->mutex);
  }
  GOMX_LOG(2, comp, port, "UNPOPULATED\n");
  return OMX_ErrorNone;
}
