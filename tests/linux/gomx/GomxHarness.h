#pragma once
// Test fixtures for the IL component framework: an IL client that records
// what it is told, and a small concrete component built on the framework
// with configurable ports and hooks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLog.h"
#include "TestPeer.h"
#include "linux/Pcmout.h"

namespace gomxtest
{

/// Every wait in these tests gives up after this; qemu is slow.
constexpr std::chrono::milliseconds kWait{5000};

/// Polls `pred` every millisecond until it holds; false after `timeout`.
bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout = kWait);

/// Runs `fn` on a thread and waits for it to return. If it does not within
/// `timeout`, the process aborts: the hung call still uses the fixture, so
/// the test cannot go on.
void returns_within(const std::function<void()> &fn, const char *what,
                    std::chrono::milliseconds timeout = kWait);

/// printf into a std::string, for exact log lines.
std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/// Texts of the captured lines of one function, in order.
std::vector<std::string> lines_of(const hostlog::Capture &cap, const std::string &function);

struct Event {
  OMX_HANDLETYPE handle;
  OMX_PTR app;
  OMX_EVENTTYPE type;
  OMX_U32 data1;
  OMX_U32 data2;
  OMX_PTR data;
  long seq; ///< testpeer::next_sequence() when it arrived
};

struct Done {
  OMX_BUFFERHEADERTYPE *hdr;
  OMX_PTR app; ///< the second argument of EmptyBufferDone
  std::thread::id thread;
  long seq;
};

/// The IL client: its callbacks record events and returned buffers. The
/// callbacks find the recorder through pAppData.
class Client
{
public:
  OMX_CALLBACKTYPE callbacks() const;
  std::vector<Event> events() const;
  std::vector<Done> done() const;
  /// Waits until at least `n` events arrived.
  bool wait_events(size_t n, std::chrono::milliseconds timeout = kWait) const;
  bool wait_done(size_t n, std::chrono::milliseconds timeout = kWait) const;
  /// Runs in the event handler (on the component's thread) before the event
  /// is recorded, so a test that saw the event also sees what this did.
  void on_event(std::function<void(const Event &)> fn);
  /// What EmptyBufferDone answers.
  void set_done_result(OMX_ERRORTYPE err);

private:
  static OMX_ERRORTYPE event_handler(OMX_HANDLETYPE h, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                     OMX_U32 d2, OMX_PTR data);
  static OMX_ERRORTYPE empty_buffer_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *b);
  static OMX_ERRORTYPE fill_buffer_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *b);

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::vector<Done> m_done;
  std::function<void(const Event &)> m_on_event;
  OMX_ERRORTYPE m_done_result = OMX_ErrorNone;
};

struct PortConfig {
  OMX_DIRTYPE dir = OMX_DirInput;
  OMX_PORTDOMAINTYPE domain = OMX_PortDomainAudio;
  OMX_U32 count = 2; ///< nBufferCountMin and nBufferCountActual
  OMX_U32 size = 1024;
  OMX_U32 alignment = 16;
  bool enabled = true;
  bool hold = false;  ///< a do_buffer handler that keeps every buffer
  bool flush = false; ///< a flush handler that gives the held buffers back
};

struct CompConfig {
  std::vector<PortConfig> ports = {PortConfig{}, PortConfig{}};
  bool statechange = true;
  bool worker = false;
  bool worker_ends_early = false;    ///< the worker returns at once (a failed device)
  bool worker_fails_on_stop = false; ///< the worker makes the component Invalid as it stops
  bool events = true;                ///< install the client's callbacks
};

constexpr size_t kMaxPorts = 4;
extern const char kName[];

class Comp;

/// The concrete component's record, allocated zero-filled as a concrete
/// component allocates its own: the framework record comes first.
struct TestRecord {
  GOMX_COMPONENT gomx;
  GOMX_PORT ports[kMaxPorts];
  Comp *owner;
};

/// A component built on the framework, driven through its entry table.
class Comp
{
public:
  explicit Comp(const CompConfig &config = CompConfig());
  ~Comp();
  Comp(const Comp &) = delete;
  Comp &operator=(const Comp &) = delete;

  OMX_COMPONENTTYPE *h()
  {
    return &m_rec->gomx.omx;
  }
  GOMX_COMPONENT *g()
  {
    return &m_rec->gomx;
  }
  GOMX_PORT *port(size_t i)
  {
    return &m_rec->ports[i];
  }
  Client &client()
  {
    return m_client;
  }

  /// ComponentDeInit as the render component does it (once).
  void fini();

  OMX_ERRORTYPE send(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data = nullptr);
  /// Sends StateSet and waits for the command's event (complete or error);
  /// returns the error it reported, OMX_ErrorNone for success, or
  /// OMX_ErrorTimeout when no event came.
  OMX_ERRORTYPE set_state(OMX_STATETYPE s);
  /// Sends a command and waits for its event, as set_state.
  OMX_ERRORTYPE command(OMX_COMMANDTYPE cmd, OMX_U32 param);
  OMX_STATETYPE state();
  /// Waits until the component thread has taken up a transition to `s`.
  bool wait_wanted(OMX_STATETYPE s);

  /// Loaded -> Idle with client buffers (AllocateBuffer) on every enabled
  /// port that does not supply a tunnel; false if anything failed.
  bool to_idle();
  /// Idle -> Loaded, freeing the client buffers.
  bool to_loaded();
  std::vector<OMX_BUFFERHEADERTYPE *> &buffers(size_t port)
  {
    return m_buffers[port];
  }
  /// AllocateBuffer `n` times on `port`, keeping the headers in buffers().
  OMX_ERRORTYPE allocate(size_t port, size_t n);
  /// FreeBuffer of every kept header of `port`.
  OMX_ERRORTYPE free_all(size_t port);

  // Under the component mutex, as the framework keeps them.
  size_t num_buffers(size_t port);
  size_t supplier_queued(size_t port);
  bool populated(size_t port);
  bool enabled(size_t port);
  void with_lock(const std::function<void()> &fn);

  // ---- hooks ----
  std::atomic<int> statechange_calls{0};
  std::atomic<OMX_STATETYPE> statechange_wanted{OMX_StateInvalid};
  std::atomic<OMX_ERRORTYPE> statechange_result{OMX_ErrorNone};
  /// Runs inside the statechange hook with the component mutex released,
  /// as a client thread would run while the transition is under way.
  std::function<void()> statechange_action;
  std::atomic<int> worker_started{0};
  std::atomic<int> worker_ended{0};
  std::atomic<int> flush_calls{0};
  std::atomic<OMX_ERRORTYPE> flush_result{OMX_ErrorNone};
  std::atomic<OMX_ERRORTYPE> do_buffer_result{OMX_ErrorNone};

  /// Buffers kept by a holding port (under the component mutex).
  size_t held();
  /// Takes the oldest held buffer and gives it back the way the render
  /// component does: marks first, then __gomx_empty_buffer_done. Returns
  /// that result, or OMX_ErrorUndefined when nothing is held.
  OMX_ERRORTYPE give_back_held();

private:
  static OMX_ERRORTYPE hook_statechange(GOMX_COMPONENT *c);
  static void *hook_worker(void *arg);
  static OMX_ERRORTYPE hook_do_buffer(GOMX_COMPONENT *c, GOMX_PORT *p, OMX_BUFFERHEADERTYPE *b);
  static OMX_ERRORTYPE hook_flush(GOMX_COMPONENT *c, GOMX_PORT *p);
  static Comp *self(GOMX_COMPONENT *c);

  CompConfig m_config;
  Client m_client;
  TestRecord *m_rec;
  bool m_finished = false;
  pthread_cond_t m_worker_cond; ///< wakes the worker when the wanted state changes
  std::deque<OMX_BUFFERHEADERTYPE *> m_held;
  std::vector<OMX_BUFFERHEADERTYPE *> m_buffers[kMaxPorts];
};

/// A component whose port 1 (input, domain Other) is tunnelled to a test
/// peer's port 0, the peer asking for `wish` as the supplier.
struct Tunnelled {
  testpeer::TestPeer peer; ///< declared first: it outlives the component
  Comp comp;
  OMX_TUNNELSETUPTYPE setup;
  OMX_ERRORTYPE tunnel_result;

  static CompConfig default_config();
  explicit Tunnelled(OMX_BUFFERSUPPLIERTYPE wish = OMX_BufferSupplyUnspecified,
                     const CompConfig &config = default_config());
  /// Executing to Idle to Loaded for a component whose port supplies: the
  /// peer stops taking buffers (as a peer going to Idle does) and hands back
  /// all it holds. False if a step failed.
  bool wind_down();
};

} // namespace gomxtest
