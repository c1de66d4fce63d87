/*
 * Plays the input end of a clock tunnel through OpenMAX IL entry points that find their object in
 * pComponentPrivate. Tunnel setup comes first and fixes buffer count, size and supplier. After
 * that either the test drives populate, send_all and release, or the clock registers its headers
 * through use_buffer and free_buffer. Buffers arrive in empty_this_buffer on the caller's thread
 * and are recorded for the waiting test, so mu_ guards the lists and is not held across
 * FillThisBuffer.
 */
#include "host/clock/ClockPeer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// For plain IL structures with nSize and nVersion at their head. The memset has to come first, or
// it would wipe both.
template <typename T> void init(T &t)
{
  std::memset(&t, 0, sizeof t);
  t.nSize = sizeof t;
  t.nVersion.s.nVersionMajor = 1;
  t.nVersion.s.nVersionMinor = 1;
  t.nVersion.s.nRevision = 2;
}

OMX_COMPONENTTYPE *entries(OMX_HANDLETYPE h)
{
  return static_cast<OMX_COMPONENTTYPE *>(h);
}

} // namespace

ClockPeer::ClockPeer()
{
  init(comp_);
  comp_.pComponentPrivate = this;
  comp_.GetParameter = get_parameter;
  comp_.ComponentTunnelRequest = tunnel_request;
  comp_.UseBuffer = use_buffer;
  comp_.FreeBuffer = free_buffer;
  comp_.EmptyThisBuffer = empty_this_buffer;
}

// Cleans up after a test that stopped early. The supplied headers were made by the clock and are
// not deleted here.
ClockPeer::~ClockPeer()
{
  for (OMX_U8 *d : data_)
    std::free(d);
  for (OMX_BUFFERHEADERTYPE *h : made_)
    delete h;
}

ClockPeer *ClockPeer::self(OMX_HANDLETYPE h)
{
  return static_cast<ClockPeer *>(entries(h)->pComponentPrivate);
}

OMX_ERRORTYPE ClockPeer::get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data)
{
  ClockPeer *p = self(h);
  auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(data);
  if (index != OMX_IndexParamPortDefinition || def->nPortIndex != kPort)
    return OMX_ErrorUnsupportedIndex;
  // Wipes the caller's structure too, so the port index checked above is written again.
  init(*def);
  def->nPortIndex = kPort;
  def->eDir = OMX_DirInput;
  def->eDomain = p->domain;
  def->nBufferCountMin = p->count_min;
  def->nBufferCountActual = p->count_min;
  def->nBufferSize = sizeof(OMX_TIME_MEDIATIMETYPE);
  def->bEnabled = OMX_TRUE;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ClockPeer::tunnel_request(OMX_HANDLETYPE h, OMX_U32 port, OMX_HANDLETYPE peer,
                                        OMX_U32 peer_port, OMX_TUNNELSETUPTYPE *setup)
{
  ClockPeer *p = self(h);
  if (port != kPort)
    return OMX_ErrorBadPortIndex;
  // A null peer ends the tunnel and is not counted as a request.
  if (!peer) {
    p->peer = nullptr;
    return OMX_ErrorNone;
  }
  p->tunnel_requests++;
  // Noted before the forced failure, so a test can see the proposal even when the request fails.
  p->proposed = setup->eSupplier;
  if (p->tunnel_result != OMX_ErrorNone)
    return p->tunnel_result;
  return p->negotiate(peer, peer_port, setup);
}

// The input side's part: agree count and size, decide the supplier (the output
// side's wish if it asks to supply, else this side) and tell the output side.
OMX_ERRORTYPE ClockPeer::negotiate(OMX_HANDLETYPE out, OMX_U32 out_port, OMX_TUNNELSETUPTYPE *setup)
{
  OMX_COMPONENTTYPE *c = entries(out);
  OMX_PARAM_PORTDEFINITIONTYPE def;
  init(def);
  def.nPortIndex = out_port;
  if (c->GetParameter(out, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone ||
      def.eDomain != domain)
    return OMX_ErrorPortsNotCompatible;
  // The larger need wins: an output minimum of 1 against a count_min of 2 gives 2 buffers.
  def.nBufferCountActual = std::max(def.nBufferCountMin, static_cast<OMX_U32>(count_min));
  def.nBufferSize = std::max(def.nBufferSize, static_cast<OMX_U32>(sizeof(OMX_TIME_MEDIATIMETYPE)));
  if (c->SetParameter(out, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone)
    return OMX_ErrorPortsNotCompatible;
  OMX_PARAM_BUFFERSUPPLIERTYPE sup;
  init(sup);
  sup.nPortIndex = out_port;
  if (c->GetParameter(out, OMX_IndexParamCompBufferSupplier, &sup) != OMX_ErrorNone)
    return OMX_ErrorPortsNotCompatible;
  sup.eBufferSupplier =
      setup->eSupplier == OMX_BufferSupplyOutput ? OMX_BufferSupplyOutput : OMX_BufferSupplyInput;
  if (c->SetParameter(out, OMX_IndexParamCompBufferSupplier, &sup) != OMX_ErrorNone)
    return OMX_ErrorPortsNotCompatible;
  setup->eSupplier = sup.eBufferSupplier;
  // Set only after both SetParameter calls succeeded, so a failed negotiation leaves the earlier
  // agreement in place.
  peer = out;
  peer_port = out_port;
  supplies = sup.eBufferSupplier == OMX_BufferSupplyInput;
  count = def.nBufferCountActual;
  size = def.nBufferSize;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ClockPeer::populate()
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (supplied_.size() < count) {
    auto *data = static_cast<OMX_U8 *>(std::calloc(size, 1));
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_ERRORTYPE err = entries(peer)->UseBuffer(peer, &hdr, peer_port, nullptr, size, data);
    if (err != OMX_ErrorNone) {
      // Each attempt has its own data block. Only the incorrect-state answer is retried, because
      // it can clear once the clock starts its move to Idle.
      std::free(data);
      if (err != OMX_ErrorIncorrectStateOperation || std::chrono::steady_clock::now() > deadline)
        return err;
      refusals++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    hdr->nInputPortIndex = kPort;
    std::lock_guard<std::mutex> g(mu_);
    supplied_.push_back(hdr);
    data_.push_back(data);
    home_.push_back(hdr);
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ClockPeer::send_all()
{
  for (;;) {
    OMX_BUFFERHEADERTYPE *hdr;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (home_.empty())
        return OMX_ErrorNone;
      hdr = home_.front();
      // Taken off the list before the call, since the clock's thread may deliver and return the
      // buffer before FillThisBuffer comes back.
      home_.erase(home_.begin());
    }
    OMX_ERRORTYPE err = entries(peer)->FillThisBuffer(peer, hdr);
    if (err != OMX_ErrorNone) {
      std::lock_guard<std::mutex> g(mu_);
      // The refused buffer goes to the back and sending stops; the others stay at home.
      home_.push_back(hdr);
      return err;
    }
  }
}

void ClockPeer::release()
{
  std::lock_guard<std::mutex> g(mu_);
  // supplied_ and data_ run in parallel. The header is handed back before the block it points to
  // is freed.
  for (size_t i = 0; i < supplied_.size(); i++) {
    entries(peer)->FreeBuffer(peer, peer_port, supplied_[i]);
    std::free(data_[i]);
  }
  supplied_.clear();
  data_.clear();
  home_.clear();
}

size_t ClockPeer::home()
{
  std::lock_guard<std::mutex> g(mu_);
  return home_.size();
}

size_t ClockPeer::registered()
{
  std::lock_guard<std::mutex> g(mu_);
  return made_.size();
}

OMX_ERRORTYPE ClockPeer::use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port,
                                    OMX_PTR app, OMX_U32 bytes, OMX_U8 *data)
{
  ClockPeer *p = self(h);
  if (!p->ready_for_buffers) {
    p->refusals++;
    return OMX_ErrorIncorrectStateOperation;
  }
  auto *hdr = new OMX_BUFFERHEADERTYPE;
  init(*hdr);
  hdr->pBuffer = data;
  hdr->nAllocLen = bytes;
  hdr->pAppPrivate = app;
  hdr->nInputPortIndex = port;
  std::lock_guard<std::mutex> g(p->mu_);
  p->made_.push_back(hdr);
  *pp = hdr;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ClockPeer::free_buffer(OMX_HANDLETYPE h, OMX_U32, OMX_BUFFERHEADERTYPE *hdr)
{
  ClockPeer *p = self(h);
  std::lock_guard<std::mutex> g(p->mu_);
  // Looked up before it is touched, so an unknown or already freed header is only reported.
  auto it = std::find(p->made_.begin(), p->made_.end(), hdr);
  if (it == p->made_.end())
    return OMX_ErrorBadParameter;
  p->made_.erase(it);
  delete hdr;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ClockPeer::empty_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr)
{
  ClockPeer *p = self(h);
  if (p->refuse_deliveries) {
    p->refused++;
    return OMX_ErrorIncorrectStateOperation;
  }
  Delivery d{std::this_thread::get_id(), hdr, hdr->nFilledLen, {}, OMX_ErrorNone};
  // Copied before the buffer goes back, because the clock may refill it at once.
  std::memcpy(&d.time, hdr->pBuffer, sizeof d.time);
  d.given_back = entries(p->peer)->FillThisBuffer(p->peer, hdr);
  std::lock_guard<std::mutex> g(p->mu_);
  // A refused return stays with its supplier. If the clock supplies, the buffer is not this side's
  // to list.
  if (d.given_back != OMX_ErrorNone && p->supplies)
    p->home_.push_back(hdr);
  p->deliveries_.push_back(d);
  p->cv_.notify_all();
  return OMX_ErrorNone;
}

bool ClockPeer::wait_deliveries(size_t n, std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> lk(mu_);
  // Counts all deliveries so far, so those that came before the call satisfy it too.
  return cv_.wait_for(lk, timeout, [&] { return deliveries_.size() >= n; });
}

std::vector<ClockPeer::Delivery> ClockPeer::deliveries()
{
  std::lock_guard<std::mutex> g(mu_);
  return deliveries_;
}
