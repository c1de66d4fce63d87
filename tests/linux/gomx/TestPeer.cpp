/*
 * Fakes an OpenMAX IL component with one output port by filling a C function table whose entries
 * find their object through pComponentPrivate. Headers arrive through FillThisBuffer or supply,
 * wait in the m_held queue, and leave through give_back, which calls the other component's
 * EmptyThisBuffer. Test threads, the component's threads and the echo thread share this state
 * under m_lock, and m_changed wakes whoever waits on it. The lock is dropped before a test hook or
 * the other component is called, since either may call back into the peer. Stop the echo thread
 * before its target component is destroyed.
 */
#include "TestPeer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace testpeer
{

// The first caller gets 1. The counter is shared by all peers and callers in the process, so
// numbers taken on different threads or by different peers can be compared directly.
long next_sequence()
{
  static std::atomic<long> seq{0};
  return ++seq;
}

namespace
{

// Indexed by the Call enum, so the order here must match kGetPortDef, kSetPortDef, kGetSupplier,
// kSetSupplier.
const char *const kCallNames[] = {"GetParameter(def)", "SetParameter(def)",
                                  "GetParameter(supplier)", "SetParameter(supplier)"};

// nVersion and the s fields share storage in a union. Clearing nVersion first zeroes the step byte
// that is not set below; clearing it last would wipe the 1.1.2 just written.
void set_version(OMX_VERSIONTYPE &v)
{
  v.nVersion = 0;
  v.s.nVersionMajor = 1;
  v.s.nVersionMinor = 1;
  v.s.nRevision = 2;
}

OMX_ERRORTYPE not_implemented()
{
  return OMX_ErrorNotImplemented;
}

} // namespace

TestPeer::TestPeer(OMX_U32 port_index) : m_port(port_index)
{
  // Entry points that are not assigned below stay null, so a component that needs another one must
  // have it added here.
  memset(&m_omx, 0, sizeof m_omx);
  m_omx.nSize = sizeof m_omx;
  set_version(m_omx.nVersion);
  // from() depends on this pointer to get back from the C handle to the object, which is one
  // reason the class cannot be copied.
  m_omx.pComponentPrivate = this;
  m_omx.GetParameter = get_parameter;
  m_omx.SetParameter = set_parameter;
  m_omx.UseBuffer = use_buffer;
  m_omx.FreeBuffer = free_buffer;
  m_omx.FillThisBuffer = fill_this_buffer;
  m_omx.GetState = get_state;
  m_omx.EmptyThisBuffer = [](OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *) { return not_implemented(); };
  m_omx.AllocateBuffer = [](OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32) {
    return not_implemented();
  };

  // A clock-like output port: one small buffer.
  memset(&m_def, 0, sizeof m_def);
  m_def.nSize = sizeof m_def;
  set_version(m_def.nVersion);
  m_def.nPortIndex = port_index;
  m_def.eDir = OMX_DirOutput;
  m_def.nBufferCountMin = 1;
  m_def.nBufferCountActual = 1;
  m_def.nBufferSize = 48;
  m_def.nBufferAlignment = 4;
  m_def.bEnabled = OMX_TRUE;
  m_def.eDomain = OMX_PortDomainOther;
}

TestPeer::~TestPeer()
{
  // The echo thread uses the lock, the queue and the headers, so it has to be joined before any of
  // them go.
  stop_echo();
  // Headers the component never handed back through FreeBuffer.
  for (OMX_BUFFERHEADERTYPE *hdr : m_registered)
    delete hdr;
}

// The handle must be one returned by handle(); nothing here checks that pComponentPrivate really
// points to a TestPeer.
TestPeer *TestPeer::from(OMX_HANDLETYPE h)
{
  return static_cast<TestPeer *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
}

void TestPeer::set_port_def(const OMX_PARAM_PORTDEFINITIONTYPE &def)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_def = def;
}

OMX_PARAM_PORTDEFINITIONTYPE TestPeer::port_def() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_def;
}

void TestPeer::set_reported_supplier(OMX_BUFFERSUPPLIERTYPE s)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_reported_supplier = s;
}

OMX_BUFFERSUPPLIERTYPE TestPeer::supplier_set() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_supplier_set;
}

void TestPeer::refuse(Call call, OMX_ERRORTYPE err)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_refuse[call] = err;
}

std::vector<std::string> TestPeer::calls() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls;
}

OMX_ERRORTYPE TestPeer::get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE idx, OMX_PTR p)
{
  TestPeer *self = from(h);
  std::lock_guard<std::mutex> g(self->m_lock);
  if (idx == OMX_IndexParamPortDefinition) {
    // Logged before the refusal and the size and port checks, so calls() also lists attempts that
    // failed. An index the peer does not support is not logged.
    self->m_calls.push_back(kCallNames[kGetPortDef]);
    if (self->m_refuse[kGetPortDef] != OMX_ErrorNone)
      return self->m_refuse[kGetPortDef];
    auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(p);
    if (def->nSize < sizeof *def || def->nPortIndex != self->m_port)
      return OMX_ErrorBadParameter;
    *def = self->m_def;
    return OMX_ErrorNone;
  }
  if (idx == OMX_IndexParamCompBufferSupplier) {
    self->m_calls.push_back(kCallNames[kGetSupplier]);
    if (self->m_refuse[kGetSupplier] != OMX_ErrorNone)
      return self->m_refuse[kGetSupplier];
    auto *sup = static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE *>(p);
    if (sup->nSize < sizeof *sup || sup->nPortIndex != self->m_port)
      return OMX_ErrorBadParameter;
    sup->eBufferSupplier = self->m_reported_supplier;
    return OMX_ErrorNone;
  }
  return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE TestPeer::set_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE idx, OMX_PTR p)
{
  TestPeer *self = from(h);
  std::lock_guard<std::mutex> g(self->m_lock);
  if (idx == OMX_IndexParamPortDefinition) {
    self->m_calls.push_back(kCallNames[kSetPortDef]);
    if (self->m_refuse[kSetPortDef] != OMX_ErrorNone)
      return self->m_refuse[kSetPortDef];
    auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(p);
    if (def->nSize < sizeof *def || def->nPortIndex != self->m_port)
      return OMX_ErrorBadParameter;
    self->m_def = *def;
    return OMX_ErrorNone;
  }
  if (idx == OMX_IndexParamCompBufferSupplier) {
    self->m_calls.push_back(kCallNames[kSetSupplier]);
    if (self->m_refuse[kSetSupplier] != OMX_ErrorNone)
      return self->m_refuse[kSetSupplier];
    auto *sup = static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE *>(p);
    if (sup->nSize < sizeof *sup || sup->nPortIndex != self->m_port)
      return OMX_ErrorBadParameter;
    // Kept apart from m_reported_supplier: a later GetParameter still reports the value chosen by
    // the test, not the one set here.
    self->m_supplier_set = sup->eBufferSupplier;
    return OMX_ErrorNone;
  }
  return OMX_ErrorUnsupportedIndex;
}

void TestPeer::refuse_use_buffer(int times, OMX_ERRORTYPE err)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_refuse_use = times;
  m_refuse_use_err = err;
}

void TestPeer::fail_use_buffer_at(int nth, OMX_ERRORTYPE err)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_fail_use_at = nth;
  m_fail_use_err = err;
}

void TestPeer::on_use_buffer(std::function<void()> fn)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_on_use = std::move(fn);
}

int TestPeer::use_buffer_calls() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_use_calls;
}

std::vector<OMX_BUFFERHEADERTYPE *> TestPeer::registered() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_registered;
}

std::vector<OMX_U8 *> TestPeer::freed_data() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_freed;
}

std::vector<OMX_U8 *> TestPeer::used_data() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_used;
}

std::vector<OMX_U32> TestPeer::used_sizes() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_used_sizes;
}

OMX_ERRORTYPE TestPeer::use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port,
                                   OMX_PTR app, OMX_U32 size, OMX_U8 *data)
{
  TestPeer *self = from(h);
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(self->m_lock);
    // Copied under the lock and run without it, so the hook may call the peer's own methods, and
    // replacing the hook during a call does not affect the copy in use.
    hook = self->m_on_use;
  }
  if (hook)
    hook();

  std::lock_guard<std::mutex> g(self->m_lock);
  self->m_use_calls++;
  // Counts down on each call, including those refused below. With fail_use_buffer_at(3), two calls
  // take it from 3 to 1 and the third reaches 0 and fails; at 0 the first test stops further
  // counting. The failing call returns before m_refuse_use is touched, so it does not use up one
  // of those refusals.
  bool fail_now = self->m_fail_use_at > 0 && --self->m_fail_use_at == 0;
  if (fail_now)
    return self->m_fail_use_err;
  if (self->m_refuse_use > 0) {
    self->m_refuse_use--;
    return self->m_refuse_use_err;
  }
  if (!pp || port != self->m_port)
    return OMX_ErrorBadParameter;
  auto *hdr = new OMX_BUFFERHEADERTYPE;
  memset(hdr, 0, sizeof *hdr);
  hdr->nSize = sizeof *hdr;
  set_version(hdr->nVersion);
  hdr->pBuffer = data;
  hdr->nAllocLen = size;
  hdr->pAppPrivate = app;
  hdr->nOutputPortIndex = port;
  // From here the peer owns the header, until free_buffer or the destructor deletes it. The data
  // it points to stays the caller's and is not freed by the peer.
  self->m_registered.push_back(hdr);
  self->m_used.push_back(data);
  self->m_used_sizes.push_back(size);
  *pp = hdr;
  self->m_changed.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE TestPeer::free_buffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr)
{
  TestPeer *self = from(h);
  std::lock_guard<std::mutex> g(self->m_lock);
  // Compares pointers only, so an unknown or already freed header is rejected without being read.
  auto it = std::find(self->m_registered.begin(), self->m_registered.end(), hdr);
  if (port != self->m_port || it == self->m_registered.end())
    return OMX_ErrorBadParameter;
  self->m_registered.erase(it);
  // A header may be freed while it is still queued. Without this, give_back could later hand over
  // a deleted header.
  self->m_held.erase(std::remove(self->m_held.begin(), self->m_held.end(), hdr),
                     self->m_held.end());
  self->m_freed.push_back(hdr->pBuffer);
  delete hdr;
  self->m_changed.notify_all();
  return OMX_ErrorNone;
}

void TestPeer::refuse_fill(OMX_ERRORTYPE err)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_refuse_fill = err;
}

int TestPeer::fill_calls() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_fill_calls;
}

size_t TestPeer::held() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_held.size();
}

bool TestPeer::wait_held(size_t n, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> g(m_lock);
  // Tests the count before sleeping, so buffers already held return at once. The lock is released
  // on return, so the count may change before the caller acts on it.
  return m_changed.wait_for(g, timeout, [&] { return m_held.size() >= n; });
}

std::vector<long> TestPeer::fill_sequence() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_fill_seq;
}

OMX_ERRORTYPE TestPeer::fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr)
{
  TestPeer *self = from(h);
  std::function<void(OMX_BUFFERHEADERTYPE *)> hook;
  {
    std::lock_guard<std::mutex> g(self->m_lock);
    hook = self->m_on_fill;
  }
  if (hook)
    hook(hdr);
  std::unique_lock<std::mutex> g(self->m_lock);
  // Counts every call, including those refused or given a null header below. The echo thread
  // compares this number to tell whether something new has arrived.
  self->m_fill_calls++;
  if (self->m_refuse_fill != OMX_ErrorNone)
    return self->m_refuse_fill;
  if (!hdr)
    return OMX_ErrorBadParameter;
  if (OMX_HANDLETYPE comp = self->m_echo_within) {
    // Copied while the lock is still held, because on_give_back may replace it from another thread
    // once the lock is dropped.
    auto fill = self->m_on_give;
    g.unlock();
    if (fill)
      fill(hdr);
    // Refused, it stays with us: held like any other.
    auto *omx = static_cast<OMX_COMPONENTTYPE *>(comp);
    // Once accepted, the header belongs to the component and may already be in use elsewhere, so
    // it is not touched again. Such a header enters neither m_held nor m_fill_seq.
    if (omx->EmptyThisBuffer(comp, hdr) == OMX_ErrorNone)
      return OMX_ErrorNone;
    g.lock();
  }
  self->m_held.push_back(hdr);
  self->m_fill_seq.push_back(next_sequence());
  self->m_changed.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE TestPeer::get_state(OMX_HANDLETYPE, OMX_STATETYPE *s)
{
  if (!s)
    return OMX_ErrorBadParameter;
  *s = OMX_StateExecuting;
  return OMX_ErrorNone;
}

void TestPeer::on_fill(std::function<void(OMX_BUFFERHEADERTYPE *)> fn)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_on_fill = std::move(fn);
}

void TestPeer::on_give_back(std::function<void(OMX_BUFFERHEADERTYPE *)> fn)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_on_give = std::move(fn);
}

std::vector<OMX_ERRORTYPE> TestPeer::give_back(OMX_HANDLETYPE comp, size_t n)
{
  std::vector<OMX_ERRORTYPE> results;
  auto *c = static_cast<OMX_COMPONENTTYPE *>(comp);
  {
    // Only what is held now: a component that sends each one straight back
    // would otherwise keep this loop going for ever.
    std::lock_guard<std::mutex> g(m_lock);
    n = std::min(n, m_held.size());
  }
  for (size_t i = 0; i < n; i++) {
    OMX_BUFFERHEADERTYPE *hdr;
    std::function<void(OMX_BUFFERHEADERTYPE *)> fill;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // The lock is released between rounds, so another give_back, unsupply or FreeBuffer may have
      // emptied the queue since n was computed.
      if (m_held.empty())
        break;
      hdr = m_held.front();
      m_held.pop_front();
      // Numbered before EmptyThisBuffer is called, so a FillThisBuffer made from inside that call
      // gets a higher number than the give that caused it.
      m_give_seq.push_back(next_sequence());
      fill = m_on_give;
    }
    if (fill)
      fill(hdr);
    // The component may send the header straight back (FillThisBuffer) from
    // inside this call: the lock is not held here.
    OMX_ERRORTYPE err = c->EmptyThisBuffer(comp, hdr);
    results.push_back(err);
    if (err != OMX_ErrorNone) {
      std::lock_guard<std::mutex> g(m_lock);
      // Goes to the back, so it is not retried in this call. With A and B held and A refused, the
      // queue becomes B, A; the second and last round then takes B.
      m_held.push_back(hdr);
    }
  }
  return results;
}

void TestPeer::echo_to(OMX_HANDLETYPE comp)
{
  // Assigning to a std::thread that is still joinable terminates the program, so an earlier echo
  // thread is joined first. That also leaves no echo thread to see the flag being reset.
  stop_echo();
  m_echo_stop = false;
  m_echo = std::thread([this, comp] {
    // No call count equals -1, so buffers already held when echoing starts are given back at once.
    int seen = -1;
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_changed.wait(g, [&] { return m_echo_stop || (!m_held.empty() && m_fill_calls != seen); });
      if (m_echo_stop)
        return;
      // Read before unlocking, so a FillThisBuffer that arrives during give_back makes the counts
      // differ and the next wait returns at once. A refused buffer put back by give_back does not
      // change the count, so it cannot make this loop spin.
      seen = m_fill_calls;
      // Only what is here now: a buffer sent straight back to us from inside
      // EmptyThisBuffer waits for the next round, so stop_echo can end it.
      size_t n = m_held.size();
      g.unlock();
      give_back(comp, n);
      g.lock();
    }
  });
}

void TestPeer::echo_within(OMX_HANDLETYPE comp)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_echo_within = comp;
}

void TestPeer::stop_echo()
{
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_echo_stop = true;
    m_changed.notify_all();
  }
  // Joined without the lock, which the thread needs in order to see the flag and return. Does
  // nothing if no thread is running, so repeated calls are fine. It must not run on the echo
  // thread itself, for example from an on_give_back hook, as a thread cannot join itself.
  if (m_echo.joinable())
    m_echo.join();
}

std::vector<long> TestPeer::give_back_sequence() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_give_seq;
}

OMX_ERRORTYPE TestPeer::supply(OMX_HANDLETYPE comp, OMX_U32 comp_port, size_t n, OMX_U32 size)
{
  auto *c = static_cast<OMX_COMPONENTTYPE *>(comp);
  for (size_t i = 0; i < n; i++) {
    // At least one byte, so data() gives a real pointer even when size is 0.
    std::vector<OMX_U8> data(size ? size : 1);
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_ERRORTYPE err = c->UseBuffer(comp, &hdr, comp_port, this, size, data.data());
    // Buffers registered in earlier rounds stay supplied and held. If the second of three is
    // refused, one remains for unsupply to free.
    if (err != OMX_ErrorNone)
      return err;
    hdr->nOutputPortIndex = m_port;
    std::lock_guard<std::mutex> g(m_lock);
    m_supplied.push_back(hdr);
    // Moving a vector keeps its heap block, so the pointer given to UseBuffer stays valid here.
    // The bytes are kept until the peer is destroyed, even after unsupply.
    m_supplied_data.push_back(std::move(data));
    m_held.push_back(hdr);
    m_changed.notify_all();
  }
  return OMX_ErrorNone;
}

// Takes one header per round, because the lock must be dropped for FreeBuffer and the queue may
// change meanwhile. Supplied headers still with the component are skipped and stay in m_supplied
// for a later call.
OMX_ERRORTYPE TestPeer::unsupply(OMX_HANDLETYPE comp, OMX_U32 comp_port)
{
  auto *c = static_cast<OMX_COMPONENTTYPE *>(comp);
  OMX_ERRORTYPE first = OMX_ErrorNone;
  for (;;) {
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        auto own = std::find(m_supplied.begin(), m_supplied.end(), *it);
        if (own != m_supplied.end()) {
          hdr = *it;
          m_held.erase(it);
          // Removed before the result of FreeBuffer is known, so a header whose free fails is not
          // tried again. This also makes the loop end, as each round shortens m_supplied.
          m_supplied.erase(own);
          break;
        }
      }
    }
    if (!hdr)
      return first;
    OMX_ERRORTYPE err = c->FreeBuffer(comp, comp_port, hdr);
    if (first == OMX_ErrorNone)
      first = err;
  }
}

// With three buffers supplied and one of them in m_held, the result is 2. A header that give_back
// has taken off the queue counts as out even while its on_give_back hook is still running.
size_t TestPeer::supplied_out() const
{
  std::lock_guard<std::mutex> g(m_lock);
  size_t out = 0;
  for (OMX_BUFFERHEADERTYPE *hdr : m_supplied)
    if (std::find(m_held.begin(), m_held.end(), hdr) == m_held.end())
      out++;
  return out;
}

std::vector<OMX_BUFFERHEADERTYPE *> TestPeer::supplied() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_supplied;
}

} // namespace testpeer
