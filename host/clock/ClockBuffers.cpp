// Buffer headers: the peer's UseBuffer/AllocateBuffer/FreeBuffer/FillThisBuffer
// on a port the peer supplies, and population and release of a port the clock
// supplies.
#include <cstdlib>
#include <new>

#include "clock/ClockComponent.h"

namespace hostclock
{

namespace
{

OMX_ERRORTYPE make_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 index, OMX_PTR app,
                          OMX_U32 size, OMX_U8 *data)
{
  Clock *c = clock_of(h);
  if (!c || !pp)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->state == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  Port *p = port_of(*c, index);
  if (!p)
    return OMX_ErrorBadPortIndex;
  // Like the board's clock: nothing before our own Loaded -> Idle is under way,
  // so a supplier that populates early has to try again.
  if (c->state != OMX_StateLoaded || c->wanted != OMX_StateIdle)
    return OMX_ErrorIncorrectStateOperation;
  if (!p->peer)
    return OMX_ErrorNotImplemented; // buffers travel over tunnels only
  if (p->supplies())
    return OMX_ErrorIncorrectStateOperation;
  if (size < sizeof(OMX_TIME_MEDIATIMETYPE))
    return OMX_ErrorBadParameter;

  OMX_U8 *own = nullptr;
  if (!data) {
    own = static_cast<OMX_U8 *>(std::calloc(size, 1));
    if (!own)
      return OMX_ErrorInsufficientResources;
    data = own;
  }
  auto *hdr = new (std::nothrow) OMX_BUFFERHEADERTYPE;
  if (!hdr) {
    std::free(own);
    return OMX_ErrorInsufficientResources;
  }
  init(*hdr);
  hdr->pBuffer = data;
  hdr->nAllocLen = size;
  hdr->pAppPrivate = app;
  hdr->nOutputPortIndex = index;
  // With the peer until it sends it with FillThisBuffer.
  p->buffers.push_back({hdr, own, true, false, 0});
  p->update_populated();
  c->wake.notify_all();
  *pp = hdr;
  return OMX_ErrorNone;
}

/// Hands every buffer of a port we supply back to the peer and frees its data.
/// All of them are home: release follows Executing -> Idle or a failed population.
void release_supplied(Lock &lk, Port &p)
{
  std::vector<Buffer> out;
  out.swap(p.buffers);
  p.update_populated();
  if (out.empty())
    return;
  auto *peer = static_cast<OMX_COMPONENTTYPE *>(p.peer);
  OMX_U32 peer_port = p.peer_port;
  lk.unlock();
  for (Buffer &b : out) {
    peer->FreeBuffer(peer, peer_port,
                     b.hdr); // the header is the peer's: its answer changes nothing
    std::free(b.data);
  }
  lk.lock();
}

/// Registers nBufferCountActual data blocks with the peer's UseBuffer, retrying
/// every millisecond while the peer is not ready for them.
OMX_ERRORTYPE populate_supplied(Clock &c, Lock &lk, Port &p)
{
  while (p.buffers.size() < p.def.nBufferCountActual) {
    if (c.quit)
      return OMX_ErrorInvalidState;
    OMX_U32 size = p.def.nBufferSize;
    auto *data = static_cast<OMX_U8 *>(std::calloc(size, 1));
    if (!data)
      return OMX_ErrorInsufficientResources;
    auto *peer = static_cast<OMX_COMPONENTTYPE *>(p.peer);
    OMX_U32 peer_port = p.peer_port;
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    lk.unlock();
    OMX_ERRORTYPE err = peer->UseBuffer(peer, &hdr, peer_port, nullptr, size, data);
    lk.lock();
    if (err != OMX_ErrorNone)
      std::free(data);
    if (err == OMX_ErrorIncorrectStateOperation || err == OMX_ErrorInvalidState) {
      c.wake.wait_for(lk, std::chrono::milliseconds(1), [&] { return c.quit; });
      continue;
    }
    if (err != OMX_ErrorNone)
      return err;
    hdr->nOutputPortIndex = p.def.nPortIndex;
    p.buffers.push_back({hdr, data, false, true, 0});
    p.update_populated();
  }
  return OMX_ErrorNone;
}

} // namespace

OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 index, OMX_PTR app,
                         OMX_U32 size, OMX_U8 *data)
{
  if (!data)
    return OMX_ErrorBadParameter;
  return make_buffer(h, pp, index, app, size, data);
}

OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 index,
                              OMX_PTR app, OMX_U32 size)
{
  return make_buffer(h, pp, index, app, size, nullptr);
}

OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE h, OMX_U32 index, OMX_BUFFERHEADERTYPE *hdr)
{
  Clock *c = clock_of(h);
  if (!c || !hdr)
    return OMX_ErrorBadParameter;
  Lock lk(c->mu);
  Port *p = port_of(*c, index);
  if (!p)
    return OMX_ErrorBadPortIndex;
  Buffer *b = p->find(hdr);
  if (!b)
    return c->state == OMX_StateLoaded && c->wanted != OMX_StateIdle
               ? OMX_ErrorIncorrectStateOperation
               : OMX_ErrorBadParameter;
  if (!b->own_header)
    return OMX_ErrorBadParameter; // a header the peer made for our data
  // The peer's release is always carried out (it drops the data either way);
  // outside Idle -> Loaded it breaks the port, which is reported once.
  bool expected =
      c->state == OMX_StateLoaded || (c->state == OMX_StateIdle && c->wanted == OMX_StateLoaded);
  bool was_populated = p->def.bPopulated;
  std::free(b->data);
  delete b->hdr;
  p->buffers.erase(p->buffers.begin() + (b - p->buffers.data()));
  p->update_populated();
  c->wake.notify_all();
  if (!expected && was_populated)
    emit(*c, lk, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorPortUnpopulated), index);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr)
{
  Clock *c = clock_of(h);
  if (!c || !hdr)
    return OMX_ErrorBadParameter;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->state == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  Port *p = port_of(*c, hdr->nOutputPortIndex);
  if (!p)
    return OMX_ErrorBadPortIndex;
  Buffer *b = p->find(hdr);
  if (!b)
    return OMX_ErrorBadParameter;
  // A supplying peer keeps its buffers while we are not running; our own come
  // home in every state.
  bool running =
      (c->state == OMX_StateExecuting || c->state == OMX_StatePause) && c->wanted == c->state;
  if (!p->supplies() && !running)
    return OMX_ErrorIncorrectStateOperation;
  b->home = true;
  c->wake.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE populate(Clock &c, Lock &lk)
{
  OMX_ERRORTYPE err = OMX_ErrorNone;
  for (Port &p : c.ports) {
    if (!p.peer)
      continue;
    if (p.supplies())
      err = populate_supplied(c, lk, p);
    else
      c.wake.wait(lk, [&] { return c.quit || p.buffers.size() >= p.def.nBufferCountActual; });
    if (err == OMX_ErrorNone && c.quit)
      err = OMX_ErrorInvalidState;
    if (err != OMX_ErrorNone)
      break;
  }
  if (err != OMX_ErrorNone)
    for (Port &p : c.ports)
      if (p.supplies())
        release_supplied(lk, p);
  return err;
}

void unpopulate(Clock &c, Lock &lk)
{
  for (Port &p : c.ports) {
    if (p.supplies())
      release_supplied(lk, p);
    else
      c.wake.wait(lk, [&] { return c.quit || p.buffers.empty(); });
  }
}

OMX_ERRORTYPE send_buffer(Clock &c, Lock &lk, Port &p, Buffer &b)
{
  OMX_BUFFERHEADERTYPE *hdr = b.hdr;
  uint64_t before = b.sent;
  fill_media_time(c, hdr);
  b.home = false;
  b.sent = c.gen;
  auto *peer = static_cast<OMX_COMPONENTTYPE *>(p.peer);
  lk.unlock();
  // The peer may give the header straight back with our FillThisBuffer.
  OMX_ERRORTYPE err = peer->EmptyThisBuffer(peer, hdr);
  lk.lock();
  if (err != OMX_ErrorNone) {
    if (Buffer *again = p.find(hdr)) {
      again->home = true;
      again->sent = before;
    }
  }
  return err;
}

} // namespace hostclock
