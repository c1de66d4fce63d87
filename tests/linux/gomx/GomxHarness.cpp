/*
 * Drives a gomx component from a test through its OMX handle and records what comes back. Commands
 * go in through the handle; events and returned buffers arrive on callbacks, which find their
 * Client through the record holding the component and append to lists under the client's own lock.
 * The hooks given to the component count calls and keep buffers in a queue guarded by the
 * component's mutex, a different lock. State changes that need buffers follow a fixed order: send
 * the command, wait until the component wants the new state, move the buffers, then wait for the
 * event.
 */
#include "GomxHarness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestPeer.h"

namespace gomxtest
{

const char kName[] = "OMX.test.gomx";

// The framework logs every command at level 2: keep stderr for failures
// unless PM_LOG_LEVEL asks for more. Captures still get every line.
static void quiet_log()
{
  // Each Comp constructor comes through here, but the threshold is set once, so a level chosen
  // later by a test is not overwritten by the next component.
  static std::once_flag once;
  std::call_once(once, [] {
    if (!getenv("PM_LOG_LEVEL"))
      hostlog::set_threshold(3);
  });
}

// Polls about every millisecond. After the deadline pred gets one last look, so a thread that was
// kept off the processor too long does not report a failure that is no longer true.
bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs fn on its own thread so that a deadlock ends in a message. A stuck thread cannot be joined,
// and it uses this frame's locals by reference, so returning is no option and the program aborts.
void returns_within(const std::function<void()> &fn, const char *what,
                    std::chrono::milliseconds timeout)
{
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread t([&] {
    fn();
    std::lock_guard<std::mutex> g(m);
    finished = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> g(m);
  if (!cv.wait_for(g, timeout, [&] { return finished; })) {
    fprintf(stderr, "FATAL: %s did not return within %lld ms\n", what,
            static_cast<long long>(timeout.count()));
    fflush(stderr);
    abort();
  }
  g.unlock();
  t.join();
}

// The text is cut at 511 characters, as the buffer holds 512 with the closing null.
std::string strprintf(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::vector<std::string> lines_of(const hostlog::Capture &cap, const std::string &function)
{
  std::vector<std::string> out;
  for (const hostlog::Line &l : cap.lines())
    if (l.function == function)
      out.push_back(l.text);
  return out;
}

// ---------------------------------------------------------------------------
// Client

OMX_CALLBACKTYPE Client::callbacks() const
{
  OMX_CALLBACKTYPE cb;
  cb.EventHandler = event_handler;
  cb.EmptyBufferDone = empty_buffer_done;
  cb.FillBufferDone = fill_buffer_done;
  return cb;
}

std::vector<Event> Client::events() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_events;
}

std::vector<Done> Client::done() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_done;
}

// n is a total over the whole list, not a number of new events. To wait for the next one, take
// events().size() before sending and pass that plus one.
bool Client::wait_events(size_t n, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, timeout, [&] { return m_events.size() >= n; });
}

bool Client::wait_done(size_t n, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, timeout, [&] { return m_done.size() >= n; });
}

void Client::on_event(std::function<void(const Event &)> fn)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_on_event = std::move(fn);
}

void Client::set_done_result(OMX_ERRORTYPE err)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_done_result = err;
}

// The callbacks find the client through the handle: EmptyBufferDone's second
// argument is the header's pAppPrivate, not the component's app data.
static Client &client_of(OMX_HANDLETYPE h)
{
  // The cast holds only while the component is the first member of TestRecord, so that both share
  // one address. Comp::self relies on the same layout.
  return reinterpret_cast<TestRecord *>(h)->owner->client();
}

OMX_ERRORTYPE Client::event_handler(OMX_HANDLETYPE h, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                    OMX_U32 d2, OMX_PTR data)
{
  Client &self = client_of(h);
  Event ev{h, app, e, d1, d2, data, 0};
  // The test's function is copied and then called without m_lock, so it may itself use the client,
  // for example events(). The event is listed only after the function returns: a waiter that sees
  // the event knows the function has finished, while the function sees neither this event in the
  // list nor its sequence number, still 0.
  std::function<void(const Event &)> fn;
  {
    std::lock_guard<std::mutex> g(self.m_lock);
    fn = self.m_on_event;
  }
  if (fn)
    fn(ev);
  std::lock_guard<std::mutex> g(self.m_lock);
  ev.seq = testpeer::next_sequence();
  self.m_events.push_back(ev);
  self.m_changed.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE Client::empty_buffer_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *b)
{
  Client &self = client_of(h);
  std::lock_guard<std::mutex> g(self.m_lock);
  // The buffer is recorded even when m_done_result is an error. Taking the sequence number under
  // the lock keeps the list in number order.
  self.m_done.push_back(Done{b, app, std::this_thread::get_id(), testpeer::next_sequence()});
  self.m_changed.notify_all();
  return self.m_done_result;
}

OMX_ERRORTYPE Client::fill_buffer_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *)
{
  // The framework has no output buffers: never called.
  abort();
}

// ---------------------------------------------------------------------------
// Comp

Comp::Comp(const CompConfig &config) : m_config(config)
{
  quiet_log();
  pthread_cond_init(&m_worker_cond, nullptr);
  // Zeroed memory leaves every port field and hook not set below at zero or null.
  m_rec = static_cast<TestRecord *>(calloc(1, sizeof(TestRecord)));
  m_rec->owner = this;
  for (size_t i = 0; i < config.ports.size(); i++) {
    const PortConfig &ps = config.ports[i];
    GOMX_PORT *p = &m_rec->ports[i];
    omx_init(p->def);
    p->def.nPortIndex = static_cast<OMX_U32>(i);
    p->def.eDir = ps.dir;
    p->def.nBufferCountMin = ps.count;
    p->def.nBufferCountActual = ps.count;
    p->def.nBufferSize = ps.size;
    p->def.nBufferAlignment = ps.alignment;
    p->def.bEnabled = ps.enabled ? OMX_TRUE : OMX_FALSE;
    p->def.eDomain = ps.domain;
    p->do_buffer = ps.hold ? hook_do_buffer : nullptr;
    p->flush = ps.flush ? hook_flush : nullptr;
  }
  OMX_CALLBACKTYPE cb = m_client.callbacks();
  // With config.events off no callback is given, so nothing is ever recorded and command(),
  // to_idle() and to_loaded() could only time out.
  gomx_init(&m_rec->gomx, kName, &m_client, config.events ? &cb : nullptr, m_rec->ports,
            config.ports.size());
  // Hooks are filled after gomx_init, as a concrete component does.
  if (config.statechange)
    m_rec->gomx.statechange = hook_statechange;
  if (config.worker)
    m_rec->gomx.worker = hook_worker;
}

Comp::~Comp()
{
  // Headers the test did not free go with the component.
  fini();
  pthread_cond_destroy(&m_worker_cond);
  free(m_rec);
}

// A test may finish the component early; the flag then keeps the destructor from running gomx_fini
// a second time. It must precede the freeing of m_rec, which holds the component.
void Comp::fini()
{
  if (m_finished)
    return;
  m_finished = true;
  gomx_fini(&m_rec->gomx);
}

Comp *Comp::self(GOMX_COMPONENT *c)
{
  return reinterpret_cast<TestRecord *>(c)->owner;
}

OMX_ERRORTYPE Comp::send(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
{
  return h()->SendCommand(h(), cmd, param, data);
}

OMX_ERRORTYPE Comp::command(OMX_COMMANDTYPE cmd, OMX_U32 param)
{
  // Taken before sending, because the completion may arrive before send returns. With 3 events so
  // far, the search starts at index 3 and older completions are ignored.
  size_t before = m_client.events().size();
  OMX_ERRORTYPE err = send(cmd, param);
  if (err != OMX_ErrorNone)
    return err;
  OMX_ERRORTYPE result = OMX_ErrorTimeout;
  wait_until([&] {
    std::vector<Event> ev = m_client.events();
    for (size_t i = before; i < ev.size(); i++) {
      if (ev[i].type == OMX_EventCmdComplete) {
        result = OMX_ErrorNone;
        return true;
      }
      // An unpopulated port is reported on the way and does not settle the command, so the wait
      // goes on past it.
      if (ev[i].type == OMX_EventError && ev[i].data1 != OMX_U32(OMX_ErrorPortUnpopulated)) {
        result = static_cast<OMX_ERRORTYPE>(ev[i].data1);
        return true;
      }
    }
    return false;
  });
  return result;
}

OMX_ERRORTYPE Comp::set_state(OMX_STATETYPE s)
{
  return command(OMX_CommandStateSet, s);
}

OMX_STATETYPE Comp::state()
{
  OMX_STATETYPE s = OMX_StateMax;
  h()->GetState(h(), &s);
  return s;
}

// Waits for the state the component is heading for, not the one it has reached, which may depend
// on buffers the caller has yet to allocate or free.
bool Comp::wait_wanted(OMX_STATETYPE s)
{
  return wait_until([&] { return gomx_wanted_state(g()) == s; });
}

OMX_ERRORTYPE Comp::allocate(size_t port, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_ERRORTYPE err = h()->AllocateBuffer(h(), &hdr, static_cast<OMX_U32>(port), this,
                                            m_rec->ports[port].def.nBufferSize);
    if (err != OMX_ErrorNone)
      return err;
    // Headers obtained before a failure stay listed, so free_all can still release them.
    m_buffers[port].push_back(hdr);
  }
  return OMX_ErrorNone;
}

// Goes on after a failure so that each header is tried once, and returns the first error. The list
// is emptied either way.
OMX_ERRORTYPE Comp::free_all(size_t port)
{
  OMX_ERRORTYPE first = OMX_ErrorNone;
  for (OMX_BUFFERHEADERTYPE *hdr : m_buffers[port]) {
    OMX_ERRORTYPE err = h()->FreeBuffer(h(), static_cast<OMX_U32>(port), hdr);
    if (first == OMX_ErrorNone)
      first = err;
  }
  m_buffers[port].clear();
  return first;
}

// command() would not do here: the change completes only once the ports have their buffers, so
// these are allocated between the command and its event. Disabled ports need none, and a port that
// supplies its tunnel gets its buffers from the component.
bool Comp::to_idle()
{
  size_t before = m_client.events().size();
  if (send(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone || !wait_wanted(OMX_StateIdle))
    return false;
  for (size_t i = 0; i < m_config.ports.size(); i++) {
    if (!enabled(i) || gomx_port_supplies(port(i)))
      continue;
    if (allocate(i, port(i)->def.nBufferCountActual) != OMX_ErrorNone)
      return false;
  }
  if (!m_client.wait_events(before + 1))
    return false;
  // An error event also ends the wait, so the state decides whether the change worked.
  return state() == OMX_StateIdle;
}

bool Comp::to_loaded()
{
  size_t before = m_client.events().size();
  if (send(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone || !wait_wanted(OMX_StateLoaded))
    return false;
  for (size_t i = 0; i < m_config.ports.size(); i++)
    if (free_all(i) != OMX_ErrorNone)
      return false;
  if (!m_client.wait_events(before + 1))
    return false;
  return state() == OMX_StateLoaded;
}

// fn must not call held(), enabled() or another helper that comes through here, as that would lock
// the same mutex twice.
void Comp::with_lock(const std::function<void()> &fn)
{
  pthread_mutex_lock(&g()->mutex);
  fn();
  pthread_mutex_unlock(&g()->mutex);
}

size_t Comp::num_buffers(size_t i)
{
  size_t n;
  with_lock([&] { n = port(i)->num_buffers; });
  return n;
}

size_t Comp::supplier_queued(size_t i)
{
  size_t n;
  with_lock([&] { n = port(i)->tunnel_supplierq.num; });
  return n;
}

bool Comp::populated(size_t i)
{
  bool b;
  with_lock([&] { b = port(i)->def.bPopulated != OMX_FALSE; });
  return b;
}

bool Comp::enabled(size_t i)
{
  bool b;
  with_lock([&] { b = port(i)->def.bEnabled != OMX_FALSE; });
  return b;
}

size_t Comp::held()
{
  size_t n;
  with_lock([&] { n = m_held.size(); });
  return n;
}

// Returns the oldest held buffer, after its mark is processed. It leaves the queue first, because
// the mutex is released while the buffer goes out and a flush could otherwise return it again.
// OMX_ErrorUndefined means nothing was held.
OMX_ERRORTYPE Comp::give_back_held()
{
  OMX_ERRORTYPE err = OMX_ErrorUndefined;
  with_lock([&] {
    if (m_held.empty())
      return;
    OMX_BUFFERHEADERTYPE *hdr = m_held.front();
    m_held.pop_front();
    __gomx_process_mark(g(), hdr);
    err = __gomx_empty_buffer_done(g(), hdr);
  });
  return err;
}

OMX_ERRORTYPE Comp::hook_statechange(GOMX_COMPONENT *c)
{
  Comp *s = self(c);
  s->statechange_calls++;
  s->statechange_wanted = gomx_wanted_state(c);
  // Sent with the mutex held, so the worker is either waiting already or will see the new wanted
  // state when it checks.
  pthread_cond_broadcast(&s->m_worker_cond);
  if (s->statechange_action) {
    // The action runs unlocked so that it can call back into the component. The mutex is taken
    // again before returning, and the result is read afterwards, so the action may still change
    // it.
    pthread_mutex_unlock(&c->mutex);
    s->statechange_action();
    pthread_mutex_lock(&c->mutex);
  }
  return s->statechange_result;
}

void *Comp::hook_worker(void *arg)
{
  auto *c = static_cast<GOMX_COMPONENT *>(arg);
  Comp *s = self(c);
  s->worker_started++;
  if (!s->m_config.worker_ends_early) {
    // Runs until the component wants another state; the statechange hook
    // wakes it.
    pthread_mutex_lock(&c->mutex);
    while (gomx_wanted_state(c) == OMX_StateExecuting)
      pthread_cond_wait(&s->m_worker_cond, &c->mutex);
    // A fatal device error: the component goes Invalid, as the render
    // component's worker does.
    if (s->m_config.worker_fails_on_stop)
      gomx_set_state(c, OMX_StateInvalid);
    pthread_mutex_unlock(&c->mutex);
  }
  s->worker_ended++;
  return nullptr;
}

OMX_ERRORTYPE Comp::hook_do_buffer(GOMX_COMPONENT *c, GOMX_PORT *, OMX_BUFFERHEADERTYPE *b)
{
  Comp *s = self(c);
  OMX_ERRORTYPE err = s->do_buffer_result;
  // An accepted buffer stays out until give_back_held or a flush returns it; a refused one is
  // never queued.
  if (err == OMX_ErrorNone)
    s->m_held.push_back(b);
  return err;
}

OMX_ERRORTYPE Comp::hook_flush(GOMX_COMPONENT *c, GOMX_PORT *p)
{
  Comp *s = self(c);
  s->flush_calls++;
  // Gives back this port's held buffers, as the render component's flush
  // does. The mutex is released while each goes out, so take them all first.
  std::deque<OMX_BUFFERHEADERTYPE *> all, keep;
  all.swap(s->m_held);
  for (OMX_BUFFERHEADERTYPE *hdr : all) {
    if (hdr->nInputPortIndex == p->def.nPortIndex)
      __gomx_empty_buffer_done(c, hdr);
    else
      keep.push_back(hdr);
  }
  // Other ports' buffers go back in front of those that arrived meanwhile. If port 0 is flushed
  // with A (port 0) and B (port 1) held, and C arrives while A goes out, the queue ends as B, C.
  s->m_held.insert(s->m_held.begin(), keep.begin(), keep.end());
  return s->flush_result;
}

// ---------------------------------------------------------------------------
// Tunnelled

CompConfig Tunnelled::default_config()
{
  CompConfig config;
  config.ports[1].domain = OMX_PortDomainOther;
  return config;
}

Tunnelled::Tunnelled(OMX_BUFFERSUPPLIERTYPE wish, const CompConfig &config) : comp(config)
{
  memset(&setup, 0, sizeof setup);
  setup.eSupplier = wish;
  // The request goes straight to the component's port 1, with wish as the proposed supplier. The
  // outcome is kept for the test to judge, since refusal may be what it expects.
  tunnel_result = comp.h()->ComponentTunnelRequest(comp.h(), 1, peer.handle(), 0, &setup);
}

// The peer starts refusing buffers before Idle is requested, so none can reach it after it has
// given back those it holds. Only once Idle is reached does it accept again, and the component
// goes on to Loaded.
bool Tunnelled::wind_down()
{
  peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
  size_t before = comp.client().events().size();
  if (comp.send(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone ||
      !comp.wait_wanted(OMX_StateIdle))
    return false;
  for (OMX_ERRORTYPE err : peer.give_back(comp.h()))
    if (err != OMX_ErrorNone)
      return false;
  if (!comp.client().wait_events(before + 1) || comp.state() != OMX_StateIdle)
    return false;
  peer.refuse_fill(OMX_ErrorNone);
  return comp.to_loaded();
}

} // namespace gomxtest
