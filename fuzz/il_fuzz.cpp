// Drives "OMX.alsa.audio_render" (and, when the input asks for it, the host's
// clock tunnelled to its clock port) with a random sequence of IL calls.
//
// The input is a small bytecode read with FuzzedDataProvider: a first value
// says whether a clock exists (bit 0) and whether the render component is
// made through the IL core, as a standard client makes it (bit 1), then up to kMaxOps operations, each an opcode,
// the thread that runs it (this one or one of two helpers) and a fixed list
// of integer arguments (kOps gives their ranges). Whatever the sequence did,
// the components are freed at the end.
//
// Traps (libFuzzer reports them with the input):
//   - a header comes back more often than it was accepted, or comes back
//     after it was freed, or is accepted or freed while the component holds it;
//   - a header never made here, freed already or of another port is taken;
//   - a completion that no command asked for, or an event after FreeHandle;
//   - teardown that does not end within kTeardownLimit (watchdog);
//   - a thread or a descriptor that outlives the input.
//
// IL_FUZZ_SEEDS=DIR il_fuzz writes the seed corpus (encoded by the same
// tables the decoder reads) into DIR and exits; IL_FUZZ_TRACE=1 prints the
// operations of each input; IL_FUZZ_KNOWN=1 also frees headers that are
// lent to the component (see check_in_flight).
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <alsa/asoundlib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLog.h"
#include "ILCore.h"
#include "OMX_Core.h"
#include "TestPeer.h"
#include "clock/HostClock.h"
#include "linux/Pcmout.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxOps = 64;
constexpr size_t kSlots = 12;
constexpr milliseconds kTeardownLimit(5000);
constexpr milliseconds kInputLimit(20000);
constexpr milliseconds kClockQuiesce(1000);
constexpr milliseconds kClockBlocked(20);
constexpr milliseconds kReturnLimit(200);

[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "il_fuzz: %s\n", what);
  fflush(stderr);
  __builtin_trap();
}

#define CHECK(cond, what)                                                                          \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      fail(what);                                                                                  \
  } while (0)

// ---------------------------------------------------------------------------
// Bytecode: opcodes and the ranges of their arguments. Every argument is an
// integer in [0, max]; the decoder and the seed writer both go by this table.

enum Op : uint32_t {
  kCommand,   // render SendCommand
  kAlloc,     // UseBuffer / AllocateBuffer into a slot
  kFree,      // FreeBuffer of a slot, right or wrong
  kEmpty,     // EmptyThisBuffer of a slot, right or wrong
  kSetParam,  // SetParameter
  kGetParam,  // GetParameter
  kConfig,    // GetConfig / SetConfig
  kWait,      // bounded wait for an event
  kClockOp,   // a call on the clock
  kTunnel,    // tunnel set-up or removal
  kMisc,      // the remaining entries
  kArm,       // the next callbacks call back into the component
  kPeer,      // a peer tunnelled to a port the render component supplies
  kNumOps
};

constexpr size_t kMaxArgs = 10;
struct OpShape
{
  size_t nargs;
  uint32_t max[kMaxArgs];
};

// clang-format off
constexpr OpShape kOps[kNumOps] = {
  /* kCommand  cmd, param, random */             {3, {6, 9, 0xFFFFFFFF}},
  /* kAlloc    port, use, size, random size */   {4, {3, 1, 7, 9000}},
  /* kFree     slot, variant */                  {2, {kSlots - 1, 3}},
  /* kEmpty    slot, variant, flags, filled, offset, ts low, ts high, scale, media size, mark */
                                                 {10, {kSlots - 1, 4, 255, 9000, 255, 0xFFFFFFFF, 3, 11, 3, 2}},
  /* kSetParam index, size, version, port, format, channels, rate, interleaved, seed */
                                                 {9, {3, 5, 3, 3, 17, 7, 7, 1, 0xFFFFFFFF}},
  /* kGetParam index, size, version, port, seed */ {5, {7, 5, 3, 3, 0xFFFFFFFF}},
  /* kConfig   set, index, size, version, name, seed */ {6, {1, 4, 5, 3, 4, 0xFFFFFFFF}},
  /* kWait     kind, ms */                       {2, {3, 30}},
  /* kClockOp  what, choice, random */           {3, {4, 9, 0xFFFFFFFF}},
  /* kTunnel   variant, clock port, render port, supplier */ {4, {4, 4, 2, 3}},
  /* kMisc     which, slot */                    {2, {9, kSlots - 1}},
  /* kArm      action, state or slot, times */   {3, {3, kSlots - 1, 7}},
  /* kPeer     action, render port, count */     {3, {6, 1, 4}},
};
// clang-format on

struct Decoded
{
  uint32_t op;
  uint32_t thread; // 0: the fuzzer's thread, 1 and 2: helpers
  uint32_t a[kMaxArgs];
};

// ---------------------------------------------------------------------------
// Values the arguments choose from.

constexpr OMX_U32 kParams[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
constexpr OMX_U32 kPorts[] = {0, 1, 2, 0xFFFFFFFFu};
constexpr OMX_U32 kSizes[] = {0, 4, 47, sizeof(OMX_TIME_MEDIATIMETYPE), 1024, 4096, 8192};
constexpr OMX_U32 kFlagBits[] = {OMX_BUFFERFLAG_EOS,          OMX_BUFFERFLAG_STARTTIME,
                                 OMX_BUFFERFLAG_DECODEONLY,   OMX_BUFFERFLAG_DATACORRUPT,
                                 OMX_BUFFERFLAG_CODECCONFIG,  OMX_BUFFERFLAG_TIME_UNKNOWN,
                                 OMX_BUFFERFLAG_DISCONTINUITY, OMX_BUFFERFLAG_ENDOFFRAME};
constexpr OMX_U32 kTsHigh[] = {0, 1, 0x7FFFFFFFu, 0xFFFFFFFFu};
constexpr OMX_S32 kScales[] = {0x10000, 0, 0x8000, 0x20000, 0x20001, 255, 256, -0x10000,
                               0x10000 - 656, 0x10000 + 656, INT32_MIN, INT32_MAX};
constexpr OMX_U32 kChannels[] = {1, 2, 6, 8, 0, 32, 33, 0xFFFFFFFFu};
constexpr OMX_U32 kRates[] = {8000, 22050, 44100, 48000, 96000, 0, 1, 0xFFFFFFFFu};
constexpr OMX_STATETYPE kStates[] = {OMX_StateLoaded,    OMX_StateIdle,  OMX_StateExecuting,
                                     OMX_StatePause,     OMX_StateInvalid,
                                     OMX_StateWaitForResources};

// PCM descriptions: the component's sixteen formats, then two it has no row for.
struct PcmRow
{
  OMX_AUDIO_PCMMODETYPE mode;
  OMX_U32 bits;
  OMX_NUMERICALDATATYPE num;
  OMX_ENDIANTYPE endian;
};
constexpr OMX_NUMERICALDATATYPE S = OMX_NumericalDataSigned, U = OMX_NumericalDataUnsigned;
constexpr OMX_ENDIANTYPE LE = OMX_EndianLittle, BE = OMX_EndianBig;
constexpr OMX_AUDIO_PCMMODETYPE Lin = OMX_AUDIO_PCMModeLinear;
constexpr PcmRow kPcmRows[18] = {
    {Lin, 16, S, LE}, {Lin, 8, S, LE},   {Lin, 8, U, LE},   {Lin, 16, U, LE},
    {Lin, 16, S, BE}, {Lin, 16, U, BE},  {Lin, 24, S, LE},  {Lin, 24, U, LE},
    {Lin, 24, S, BE}, {Lin, 24, U, BE},  {Lin, 32, S, LE},  {Lin, 32, U, LE},
    {Lin, 32, S, BE}, {Lin, 32, U, BE},  {OMX_AUDIO_PCMModeALaw, 8, U, LE},
    {OMX_AUDIO_PCMModeMULaw, 8, U, LE},  {Lin, 20, S, LE},  {Lin, 8, S, BE}};

// A C client may pass any 32-bit value where an IL enumeration goes. The
// value is converted in the call itself: a variable of the enumeration's
// type holding it would be a load the undefined-behaviour sanitizer reports
// in this file, not in the component.
#define as_command(v) static_cast<OMX_COMMANDTYPE>(static_cast<uint32_t>(v))
#define as_index(v) static_cast<OMX_INDEXTYPE>(static_cast<uint32_t>(v))

// The first bytes of every IL structure.
struct StructHead
{
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
};

OMX_VERSIONTYPE version_for(uint32_t choice, uint32_t seed)
{
  OMX_VERSIONTYPE v;
  v.nVersion = 0;
  switch (choice) {
  case 0:
    v.s.nVersionMajor = 1, v.s.nVersionMinor = 1, v.s.nRevision = 2, v.s.nStep = 0;
    break;
  case 1:
    v.s.nVersionMajor = 1, v.s.nVersionMinor = 1, v.s.nRevision = 2, v.s.nStep = 1;
    break;
  case 2:
    break;
  default:
    v.nVersion = seed;
  }
  return v;
}

// A structure block of exactly nSize bytes: random bytes, then the fields
// the caller wants (as far as they fit), then nSize and nVersion.
class Block
{
public:
  // Never shorter than nSize itself: a client always passes that much.
  Block(size_t size, uint32_t seed) : bytes_(size < sizeof(OMX_U32) ? sizeof(OMX_U32) : size)
  {
    uint32_t x = seed | 1;
    for (auto &b : bytes_) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
  }
  template <typename T> void put(const T &t)
  {
    memcpy(bytes_.data(), &t, sizeof t < bytes_.size() ? sizeof t : bytes_.size());
  }
  void head(OMX_U32 size, OMX_VERSIONTYPE v)
  {
    StructHead h{size, v};
    memcpy(bytes_.data(), &h, sizeof h < bytes_.size() ? sizeof h : bytes_.size());
  }
  void port(OMX_U32 index)
  {
    constexpr size_t at = offsetof(OMX_PARAM_PORTDEFINITIONTYPE, nPortIndex);
    if (bytes_.size() >= at + sizeof index)
      memcpy(bytes_.data() + at, &index, sizeof index);
  }
  void *data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

private:
  std::vector<uint8_t> bytes_;
};

// nSize of a structure: its own size, one less, the bare header, a little
// more, or something else small.
size_t struct_size(uint32_t choice, size_t own, uint32_t seed)
{
  switch (choice) {
  case 0:
    return own;
  case 1:
    return own - 1;
  case 2:
    return sizeof(OMX_U32);
  case 3:
    return offsetof(StructHead, nVersion) + sizeof(OMX_VERSIONTYPE);
  case 4:
    return own + 32;
  default:
    return sizeof(OMX_U32) + seed % 256;
  }
}

// ---------------------------------------------------------------------------
// Watchdog: one thread for the whole run; aborts when an armed phase runs
// past its deadline.

class Watchdog
{
public:
  Watchdog() : thread_([this] { run(); }) { thread_.detach(); }
  void arm(const char *what, milliseconds limit)
  {
    std::lock_guard<std::mutex> g(mu_);
    what_ = what;
    deadline_ = Clock::now() + limit;
    armed_ = true;
    cv_.notify_all();
  }
  void disarm()
  {
    std::lock_guard<std::mutex> g(mu_);
    armed_ = false;
    cv_.notify_all();
  }

private:
  void run()
  {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      cv_.wait(g, [this] { return armed_; });
      auto deadline = deadline_;
      if (cv_.wait_until(g, deadline, [&] { return !armed_ || deadline_ != deadline; }))
        continue;
      fprintf(stderr, "il_fuzz: watchdog: %s did not end in time\n", what_);
      fflush(stderr);
      abort();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  const char *what_ = "";
  Clock::time_point deadline_;
  bool armed_ = false;
  std::thread thread_;
};

Watchdog *g_watchdog;
bool g_trace = false; // IL_FUZZ_TRACE set
bool g_known = false; // IL_FUZZ_KNOWN set: also FreeBuffer of lent headers

size_t count_entries(const char *dir)
{
  DIR *d = opendir(dir);
  if (!d)
    return 0;
  size_t n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      n++;
  closedir(d);
  return n;
}

// ---------------------------------------------------------------------------
// One input's run: the components, the client's view of its headers, and
// the callbacks.

struct Slot
{
  enum State { kUnused, kLive, kFreed } state = kUnused;
  OMX_BUFFERHEADERTYPE *hdr = nullptr; ///< kFreed: the dangling address, for misuse
  OMX_U32 port = 0;
  OMX_U8 *data = nullptr; ///< UseBuffer's block: ours whatever happens to the header
  bool busy = false;      ///< an operation of ours works on it
  uint64_t accepted = 0;  ///< EmptyThisBuffer calls that returned OMX_ErrorNone
  uint64_t pending = 0;   ///< EmptyThisBuffer calls under way
  uint64_t returned = 0;  ///< EmptyBufferDone calls for it
  bool held() const { return accepted > returned; }
};

class Helper
{
public:
  void post(std::function<void()> f)
  {
    if (!thread_.joinable())
      thread_ = std::thread([this] { run(); });
    std::lock_guard<std::mutex> g(mu_);
    q_.push_back(std::move(f));
    cv_.notify_all();
  }
  void join()
  {
    if (!thread_.joinable())
      return;
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

private:
  void run()
  {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      cv_.wait(g, [this] { return done_ || !q_.empty(); });
      if (q_.empty())
        return;
      auto f = std::move(q_.front());
      q_.pop_front();
      g.unlock();
      f();
      g.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool done_ = false;
  std::thread thread_;
};

class Session;

// The render component as the clock sees it: every entry forwards to the
// render until teardown closes the gate, after which the clock's calls are
// refused. The render is freed before the clock; this keeps a clock call
// from reaching a freed render.
struct Shim
{
  OMX_COMPONENTTYPE omx;
  OMX_COMPONENTTYPE *render;
  std::shared_mutex gate;
  bool closed = false;
};

Shim *shim_of(OMX_HANDLETYPE h)
{
  return reinterpret_cast<Shim *>(h);
}

template <typename F> OMX_ERRORTYPE through(OMX_HANDLETYPE h, F f)
{
  Shim *s = shim_of(h);
  std::shared_lock<std::shared_mutex> g(s->gate);
  if (s->closed)
    return OMX_ErrorInvalidState;
  return f(s->render);
}

void shim_init(Shim &s, OMX_COMPONENTTYPE *render)
{
  memset(&s.omx, 0, sizeof s.omx);
  s.render = render;
  s.omx.nSize = sizeof s.omx;
  s.omx.nVersion = render->nVersion;
  s.omx.GetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
    return through(h, [&](OMX_COMPONENTTYPE *r) { return r->GetParameter(r, i, p); });
  };
  s.omx.SetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
    return through(h, [&](OMX_COMPONENTTYPE *r) { return r->SetParameter(r, i, p); });
  };
  s.omx.ComponentTunnelRequest = [](OMX_HANDLETYPE h, OMX_U32 port, OMX_HANDLETYPE peer,
                                    OMX_U32 peer_port, OMX_TUNNELSETUPTYPE *setup) {
    return through(h, [&](OMX_COMPONENTTYPE *r) {
      return r->ComponentTunnelRequest(r, port, peer, peer_port, setup);
    });
  };
  s.omx.UseBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port, OMX_PTR app,
                       OMX_U32 size, OMX_U8 *data) {
    return through(h, [&](OMX_COMPONENTTYPE *r) {
      return r->UseBuffer(r, pp, port, app, size, data);
    });
  };
  s.omx.FreeBuffer = [](OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr) {
    return through(h, [&](OMX_COMPONENTTYPE *r) { return r->FreeBuffer(r, port, hdr); });
  };
  s.omx.EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr) {
    return through(h, [&](OMX_COMPONENTTYPE *r) { return r->EmptyThisBuffer(r, hdr); });
  };
  s.omx.FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr) {
    return through(h, [&](OMX_COMPONENTTYPE *r) { return r->FillThisBuffer(r, hdr); });
  };
}

class Session
{
public:
  Session(bool with_clock, bool core);
  void run(const Decoded &d);
  void teardown();
  void send_clock_state(OMX_U32 state);
  void quiesce_clock();

private:
  // Callbacks; pAppData is the session.
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                OMX_PTR);
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE on_clock_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                      OMX_PTR);

  void command(const Decoded &d);
  void alloc(const Decoded &d);
  void free_buffer(const Decoded &d);
  void empty(const Decoded &d);
  void set_param(const Decoded &d);
  void get_param(const Decoded &d);
  void config(const Decoded &d);
  void wait(const Decoded &d);
  void clock_op(const Decoded &d);
  void tunnel(const Decoded &d);
  void misc(const Decoded &d);
  void arm(const Decoded &d);
  void peer(const Decoded &d);
  /// SendCommand with the count of commands kept.
  void send_command(OMX_U32 cmd, OMX_U32 param, void *tag);
  /// FreeBuffer of a claimed live slot at its own port, checked.
  void free_claimed(Slot *s);
  /// EmptyThisBuffer of a claimed live slot, checked; held says whether the
  /// component has it (the misuse), before the returns counted then.
  void send_claimed(Slot *s, bool held, uint64_t before, bool other_port);
  void check_in_flight(std::unique_lock<std::mutex> &g, Slot *s, uint64_t before,
                       const char *what);

  /// Claims a slot for one of our operations; null if it is in use.
  Slot *claim(uint32_t index);
  void release(Slot *s);
  /// A live slot with that header address (address reuse after a free).
  bool live_address(const OMX_BUFFERHEADERTYPE *hdr);
  template <typename Pred> void wait_for(milliseconds limit, Pred pred);

public:
  OMX_CALLBACKTYPE cb_{on_event, on_empty_done, nullptr};
  OMX_CALLBACKTYPE clock_cb_{on_clock_event, nullptr, nullptr};
  OMX_COMPONENTTYPE *render_ = nullptr;
  OMX_COMPONENTTYPE *clock_ = nullptr;
  Shim shim_;
  Helper helpers_[2];

  std::mutex mu_; // guards everything below; never held across a call into a component
  std::condition_variable changed_;
  std::array<Slot, kSlots> slots_{};
  uint64_t commands_ = 0;     // render commands accepted
  uint64_t completions_ = 0;  // render OMX_EventCmdComplete
  uint64_t events_ = 0;       // every render event
  uint64_t returns_ = 0;      // every EmptyBufferDone
  uint64_t clock_commands_ = 0;
  uint64_t clock_events_ = 0;
  std::vector<OMX_U32> clock_sent_; // StateSet targets the clock accepted, in order
  OMX_U32 clock_state_ = OMX_StateLoaded; // as its completions tell
  bool freed_ = false;        // the render component has been freed
  bool core_ = false;         // made through the IL core (its standard face)
  bool blind_ = false;        // callbacks without EmptyBufferDone were installed:
                              // returned headers may not have been seen
  uint32_t arm_action_ = 0;   // 1: a command, 2: a FreeBuffer from the event
                              // handler; 3: the header sent again from EmptyBufferDone
  uint32_t arm_arg_ = 0;
  uint32_t arm_left_ = 0;     // callbacks that still act
  OMX_BUFFERHEADERTYPE fake_{}; // a header no component made
  // A peer whose port the render component supplies: it holds what it is
  // sent, echoes it straight back, or refuses it (not yet running). Made by
  // the first kPeer, freed after the render component.
  std::mutex peer_mu_;
  std::unique_ptr<testpeer::TestPeer> peer_;
  // pCmdData values we pass; marks, as MarkBuffer reads one through the core.
  OMX_MARKTYPE cmd_tags_[4] = {};
};

Session::Session(bool with_clock, bool core) : core_(core)
{
  fake_.nSize = sizeof fake_;
  OMX_HANDLETYPE h = nullptr;
  const OMX_STRING name = const_cast<OMX_STRING>("OMX.alsa.audio_render");
  if (core) {
    CHECK(OMX_Init() == OMX_ErrorNone, "OMX_Init failed");
    CHECK(OMX_GetHandle(&h, name, this, &cb_) == OMX_ErrorNone, "OMX_GetHandle failed");
  } else {
    CHECK(PCMOUT_GetHandle(&h, name, this, &cb_) == OMX_ErrorNone, "PCMOUT_GetHandle failed");
  }
  render_ = static_cast<OMX_COMPONENTTYPE *>(h);
  shim_init(shim_, render_);
  // ALSA's "null" device exists everywhere, so Executing plays.
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  dest.nSize = sizeof dest;
  dest.nVersion = version_for(0, 0);
  strcpy(reinterpret_cast<char *>(dest.sName), "null");
  CHECK(render_->SetConfig(render_, OMX_IndexConfigBrcmAudioDestination, &dest) ==
            OMX_ErrorNone,
        "setting the device failed");
  if (with_clock) {
    OMX_HANDLETYPE c = nullptr;
    CHECK(HostClock_Create(&c, &clock_cb_, this) == OMX_ErrorNone, "HostClock_Create failed");
    clock_ = static_cast<OMX_COMPONENTTYPE *>(c);
  }
}

Slot *Session::claim(uint32_t index)
{
  std::lock_guard<std::mutex> g(mu_);
  Slot &s = slots_[index % kSlots];
  if (s.busy)
    return nullptr;
  s.busy = true;
  return &s;
}

void Session::release(Slot *s)
{
  std::lock_guard<std::mutex> g(mu_);
  s->busy = false;
}

bool Session::live_address(const OMX_BUFFERHEADERTYPE *hdr)
{
  for (const Slot &s : slots_)
    if (s.state == Slot::kLive && s.hdr == hdr)
      return true;
  return false;
}

template <typename Pred> void Session::wait_for(milliseconds limit, Pred pred)
{
  std::unique_lock<std::mutex> g(mu_);
  changed_.wait_for(g, limit, [&] { return pred(); });
}

OMX_ERRORTYPE Session::on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32,
                                OMX_U32, OMX_PTR data)
{
  Session *s = static_cast<Session *>(app);
  std::unique_lock<std::mutex> g(s->mu_);
  CHECK(!s->freed_, "render event after PCMOUT_FreeHandle");
  s->events_++;
  if (e == OMX_EventCmdComplete) {
    s->completions_++;
    CHECK(s->completions_ <= s->commands_, "a completion no command asked for");
    const char *tags = reinterpret_cast<const char *>(s->cmd_tags_);
    bool ours = data >= static_cast<const void *>(tags) &&
                data < static_cast<const void *>(tags + sizeof s->cmd_tags_);
    CHECK(ours, "a completion carrying data no command passed");
  }
  s->changed_.notify_all();
  // The handler may call back in: the component released its lock for it.
  if (s->arm_left_ && (s->arm_action_ == 1 || s->arm_action_ == 2)) {
    s->arm_left_--;
    uint32_t action = s->arm_action_, arg = s->arm_arg_;
    Slot *slot = &s->slots_[arg];
    bool claimed = action == 2 && !slot->busy && slot->state == Slot::kLive;
    if (claimed)
      slot->busy = true;
    g.unlock();
    if (action == 1)
      s->send_command(OMX_CommandStateSet, kParams[arg % 9], &s->cmd_tags_[1]);
    else if (claimed)
      s->free_claimed(slot);
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE Session::on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
  Session *s = static_cast<Session *>(app);
  std::unique_lock<std::mutex> g(s->mu_);
  CHECK(!s->freed_, "EmptyBufferDone after PCMOUT_FreeHandle");
  s->returns_++;
  Slot *live = nullptr;
  bool freed = false;
  for (Slot &slot : s->slots_) {
    if (slot.hdr != hdr)
      continue;
    if (slot.state == Slot::kLive)
      live = &slot;
    else if (slot.state == Slot::kFreed)
      freed = true;
  }
  // Headers we did not make ourselves (a clock that supplies gets render
  // headers made for it) may come our way once a tunnel is taken down.
  if (!live) {
    CHECK(!freed, "a freed header came back");
    s->changed_.notify_all();
    return OMX_ErrorNone;
  }
  live->returned++;
  CHECK(live->returned <= live->accepted + live->pending, "a header came back twice");
  s->changed_.notify_all();
  // A client that refills and sends the header again at once, from inside
  // the callback.
  if (s->arm_left_ && s->arm_action_ == 3 && !live->busy && !live->held() && !live->pending) {
    s->arm_left_--;
    live->busy = true;
    g.unlock();
    s->send_claimed(live, false, 0, false);
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE Session::on_clock_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                      OMX_U32 d2, OMX_PTR)
{
  Session *s = static_cast<Session *>(app);
  std::lock_guard<std::mutex> g(s->mu_);
  if (e == OMX_EventCmdComplete || e == OMX_EventError)
    s->clock_events_++;
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    s->clock_state_ = d2;
  s->changed_.notify_all();
  return OMX_ErrorNone;
}

void Session::run(const Decoded &d)
{
  switch (d.op) {
  case kCommand:
    return command(d);
  case kAlloc:
    return alloc(d);
  case kFree:
    return free_buffer(d);
  case kEmpty:
    return empty(d);
  case kSetParam:
    return set_param(d);
  case kGetParam:
    return get_param(d);
  case kConfig:
    return config(d);
  case kWait:
    return wait(d);
  case kClockOp:
    return clock_op(d);
  case kTunnel:
    return tunnel(d);
  case kMisc:
    return misc(d);
  case kArm:
    return arm(d);
  case kPeer:
    return peer(d);
  }
}

void Session::command(const Decoded &d)
{
  constexpr OMX_U32 kCmds[] = {OMX_CommandStateSet,   OMX_CommandFlush,
                               OMX_CommandPortDisable, OMX_CommandPortEnable,
                               OMX_CommandMarkBuffer};
  OMX_U32 cmd = d.a[0] < 5 ? kCmds[d.a[0]] : d.a[0] == 5 ? d.a[2] : 0x80000000u | d.a[2];
  OMX_U32 param = d.a[1] < 9 ? kParams[d.a[1]] : d.a[2];
  send_command(cmd, param, &cmd_tags_[d.a[2] % 4]);
}

void Session::send_command(OMX_U32 cmd, OMX_U32 param, void *tag)
{
  // Through the core a port command on every port completes once a port.
  const uint64_t n = core_ && param == OMX_ALL &&
                             (cmd == OMX_CommandFlush || cmd == OMX_CommandPortDisable ||
                              cmd == OMX_CommandPortEnable)
                         ? 2
                         : 1;
  {
    // Counted before the call: the completion may come before it returns.
    std::lock_guard<std::mutex> g(mu_);
    commands_ += n;
  }
  if (render_->SendCommand(render_, as_command(cmd), param, tag) != OMX_ErrorNone) {
    std::lock_guard<std::mutex> g(mu_);
    commands_ -= n;
  }
}

void Session::alloc(const Decoded &d)
{
  Slot *s = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    // An empty slot first; a freed one forgets its dangling address.
    for (int pass = 0; pass < 2 && !s; pass++)
      for (Slot &slot : slots_)
        if (!slot.busy && (slot.state == Slot::kUnused ||
                           (pass == 1 && slot.state == Slot::kFreed))) {
          slot.busy = true;
          s = &slot;
          break;
        }
  }
  if (!s)
    return;
  OMX_U32 port = kPorts[d.a[0]];
  OMX_U32 size = d.a[2] < 7 ? kSizes[d.a[2]] : d.a[3];
  OMX_U8 *data = nullptr;
  if (d.a[1])
    data = static_cast<OMX_U8 *>(calloc(size ? size : 1, 1));
  OMX_BUFFERHEADERTYPE *hdr = nullptr;
  OMX_ERRORTYPE err = data ? render_->UseBuffer(render_, &hdr, port, this, size, data)
                           : render_->AllocateBuffer(render_, &hdr, port, this, size);
  if (err != OMX_ErrorNone) {
    free(data);
    release(s);
    return;
  }
  CHECK(hdr && hdr->nAllocLen == size && hdr->nInputPortIndex == port &&
            hdr->pAppPrivate == this && (!data || hdr->pBuffer == data),
        "a new header does not describe the buffer asked for");
  std::lock_guard<std::mutex> g(mu_);
  *s = Slot{};
  s->state = Slot::kLive;
  s->hdr = hdr;
  s->port = port;
  s->data = data;
}

void Session::free_buffer(const Decoded &d)
{
  Slot *s = claim(d.a[0]);
  if (!s)
    return;
  OMX_ERRORTYPE err;
  switch (d.a[1]) {
  case 0:
    if (s->state == Slot::kLive)
      return free_claimed(s);
    break;
  case 1: // another port
    if (s->state == Slot::kLive) {
      err = render_->FreeBuffer(render_, s->port == 0 ? 1 : 0, s->hdr);
      CHECK(err != OMX_ErrorNone, "FreeBuffer took a header of another port");
    }
    break;
  case 2: { // freed already
    bool reused;
    {
      std::lock_guard<std::mutex> g(mu_);
      reused = live_address(s->hdr);
    }
    if (s->state == Slot::kFreed && !reused) {
      err = render_->FreeBuffer(render_, s->port, s->hdr);
      CHECK(err != OMX_ErrorNone, "FreeBuffer took a header freed already");
    }
    break;
  }
  default:
    err = render_->FreeBuffer(render_, d.a[0] % 2, &fake_);
    CHECK(err != OMX_ErrorNone, "FreeBuffer took a header it never made");
  }
  release(s);
}

// A header taken back (freed or sent again) although it was not returned
// yet. The component counts a header as returned once it lets go of its lock
// to call EmptyBufferDone, so a call that lands in that window is taken and
// the callback follows (reported; trapped only with IL_FUZZ_KNOWN). A header
// whose return does not follow was taken while the component held it.
void Session::check_in_flight(std::unique_lock<std::mutex> &g, Slot *s, uint64_t before,
                              const char *what)
{
  bool came = changed_.wait_for(g, kReturnLimit, [&] { return s->returned != before; });
  CHECK(came, what);
  CHECK(!g_known, "a header was taken back between its release and EmptyBufferDone");
}

// Refused only while the component holds the header.
void Session::free_claimed(Slot *s)
{
  bool held;
  uint64_t before;
  {
    std::lock_guard<std::mutex> g(mu_);
    held = s->held();
    before = s->returned;
    // Freeing a header that is on its way back lets the component read it
    // after the free (reported); left out unless IL_FUZZ_KNOWN is set.
    if (held && !g_known) {
      s->busy = false;
      return;
    }
  }
  OMX_ERRORTYPE err = render_->FreeBuffer(render_, s->port, s->hdr);
  std::unique_lock<std::mutex> g(mu_);
  if (err == OMX_ErrorNone) {
    if (!blind_ && held && s->returned == before)
      check_in_flight(g, s, before, "FreeBuffer took a header the component held");
    s->state = Slot::kFreed;
    free(s->data);
    s->data = nullptr;
  } else {
    CHECK(held, "FreeBuffer refused a header the client holds");
  }
  s->busy = false;
}

void Session::empty(const Decoded &d)
{
  Slot *s = claim(d.a[0]);
  if (!s)
    return;
  uint32_t variant = d.a[1];
  if (variant == 3) { // never made here
    CHECK(render_->EmptyThisBuffer(render_, &fake_) != OMX_ErrorNone,
          "EmptyThisBuffer took a header it never made");
    return release(s);
  }
  if (variant == 2) { // freed already
    bool reused;
    {
      std::lock_guard<std::mutex> g(mu_);
      reused = live_address(s->hdr);
    }
    if (s->state == Slot::kFreed && !reused)
      CHECK(render_->EmptyThisBuffer(render_, s->hdr) != OMX_ErrorNone,
            "EmptyThisBuffer took a freed header");
    return release(s);
  }
  if (s->state != Slot::kLive)
    return release(s);

  bool held;
  uint64_t before;
  {
    std::lock_guard<std::mutex> g(mu_);
    held = s->held();
    before = s->returned;
  }
  if (held && variant != 1) // only the misuse variant sends a header it lent
    return release(s);

  OMX_BUFFERHEADERTYPE *h = s->hdr;
  if (!held) {
    // The header is ours until the call: fill it.
    OMX_U32 flags = 0;
    for (size_t i = 0; i < 8; i++)
      if (d.a[2] & (1u << i))
        flags |= kFlagBits[i];
    h->nFlags = flags;
    h->nOffset = d.a[4] % 64 == 0 ? d.a[4] : 0;
    h->nFilledLen = d.a[3];
    if (h->nFilledLen + h->nOffset > h->nAllocLen && d.a[3] % 16 != 1)
      h->nFilledLen = h->nAllocLen - (h->nOffset < h->nAllocLen ? h->nOffset : h->nAllocLen);
    h->nTimeStamp.nLowPart = d.a[5];
    h->nTimeStamp.nHighPart = kTsHigh[d.a[6]];
    h->nInputPortIndex = variant == 4 ? s->port + 1 + d.a[5] % 2 : s->port;
    h->hMarkTargetComponent = d.a[9] == 1 ? render_ : d.a[9] == 2 ? clock_ : nullptr;
    h->pMarkData = d.a[9] ? &cmd_tags_[0] : nullptr;
    if (s->port == 1 && h->pBuffer) {
      OMX_TIME_MEDIATIMETYPE mt;
      memset(&mt, 0, sizeof mt);
      constexpr OMX_U32 kMediaSizes[] = {sizeof mt, sizeof mt - 8, 4, 1000};
      mt.nSize = kMediaSizes[d.a[8]];
      mt.nVersion = version_for(d.a[8] == 3 ? 1 : 0, 0);
      mt.xScale = kScales[d.a[7]];
      mt.eState = OMX_TIME_ClockStateRunning;
      memcpy(h->pBuffer, &mt, sizeof mt < h->nAllocLen ? sizeof mt : h->nAllocLen);
    } else if (h->pBuffer) {
      uint32_t x = d.a[5] | 1;
      for (OMX_U32 i = 0; i < h->nAllocLen; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        h->pBuffer[i] = static_cast<OMX_U8>(x);
      }
    }
  }

  send_claimed(s, held, before, variant == 4);
}

void Session::send_claimed(Slot *s, bool held, uint64_t before, bool other_port)
{
  {
    std::lock_guard<std::mutex> g(mu_);
    s->pending++;
  }
  OMX_ERRORTYPE err = render_->EmptyThisBuffer(render_, s->hdr);
  std::unique_lock<std::mutex> g(mu_);
  s->pending--;
  if (err == OMX_ErrorNone) {
    s->accepted++;
    if (!blind_ && held && s->returned == before)
      check_in_flight(g, s, before, "EmptyThisBuffer took a header the component held");
    CHECK(!other_port, "EmptyThisBuffer took a header naming another port");
  } else {
    CHECK(s->returned <= s->accepted, "a refused header came back");
  }
  s->busy = false;
}

void Session::set_param(const Decoded &d)
{
  constexpr OMX_U32 kIndex[] = {OMX_IndexParamAudioPcm, OMX_IndexParamPortDefinition,
                                OMX_IndexParamCompBufferSupplier};
  OMX_U32 index = d.a[0] < 3 ? kIndex[d.a[0]] : d.a[8];
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  const PcmRow &row = kPcmRows[d.a[4]];
  pcm.nChannels = kChannels[d.a[5]];
  pcm.eNumData = row.num;
  pcm.eEndian = row.endian;
  pcm.bInterleaved = d.a[7] ? OMX_TRUE : OMX_FALSE;
  pcm.nBitPerSample = row.bits;
  pcm.nSamplingRate = kRates[d.a[6]];
  pcm.ePCMMode = row.mode;
  if (d.a[4] == 17) // a description whose enumeration fields hold any 32 bits
    memcpy(&pcm.eEndian, &d.a[8], sizeof(uint32_t));
  Block b(struct_size(d.a[1], sizeof pcm, d.a[8]), d.a[8]);
  if (index == OMX_IndexParamAudioPcm)
    b.put(pcm);
  b.head(static_cast<OMX_U32>(b.size()), version_for(d.a[2], d.a[8]));
  b.port(kPorts[d.a[3]]);
  render_->SetParameter(render_, as_index(index), b.data());
}

void Session::get_param(const Decoded &d)
{
  constexpr OMX_U32 kIndex[] = {OMX_IndexParamAudioInit,     OMX_IndexParamImageInit,
                                OMX_IndexParamVideoInit,     OMX_IndexParamOtherInit,
                                OMX_IndexParamPortDefinition, OMX_IndexParamPriorityMgmt,
                                OMX_IndexParamCompBufferSupplier};
  OMX_U32 index = d.a[0] < 7 ? kIndex[d.a[0]] : d.a[4];
  size_t own = index == OMX_IndexParamPortDefinition ? sizeof(OMX_PARAM_PORTDEFINITIONTYPE)
                                                     : sizeof(OMX_PORT_PARAM_TYPE);
  Block b(struct_size(d.a[1], own, d.a[4]), d.a[4]);
  b.head(static_cast<OMX_U32>(b.size()), version_for(d.a[2], d.a[4]));
  b.port(kPorts[d.a[3]]);
  OMX_ERRORTYPE err = render_->GetParameter(render_, as_index(index), b.data());
  if (err == OMX_ErrorNone && index == OMX_IndexParamPortDefinition) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    memcpy(&def, b.data(), sizeof def);
    CHECK(def.nPortIndex == kPorts[d.a[3]] && def.eDir == OMX_DirInput,
          "GetParameter reported another port's definition");
  }
}

void Session::config(const Decoded &d)
{
  constexpr OMX_U32 kIndex[] = {OMX_IndexConfigAudioRenderingLatency,
                                OMX_IndexConfigBrcmAudioDestination,
                                OMX_IndexConfigBrcmClockReferenceSource,
                                OMX_IndexConfigTimeScale};
  OMX_U32 index = d.a[1] < 4 ? kIndex[d.a[1]] : d.a[5];
  size_t own = sizeof(OMX_PARAM_U32TYPE);
  if (index == OMX_IndexConfigBrcmAudioDestination)
    own = sizeof(OMX_CONFIG_BRCMAUDIODESTINATIONTYPE);
  else if (index == OMX_IndexConfigBrcmClockReferenceSource)
    own = sizeof(OMX_CONFIG_BOOLEANTYPE);
  Block b(struct_size(d.a[2], own, d.a[5]), d.a[5]);
  if (index == OMX_IndexConfigBrcmClockReferenceSource) {
    // Any 32 bits, as a C client may pass: values above 0x7FFFFFFF lie
    // outside the enumeration's range.
    OMX_CONFIG_BOOLEANTYPE on;
    memset(&on, 0, sizeof on);
    uint32_t value = d.a[5];
    memcpy(&on.bEnabled, &value, sizeof value);
    b.put(on);
  } else if (index == OMX_IndexConfigBrcmAudioDestination) {
    // Names that open, do not open, or do not end within the field. Never
    // a name ALSA would turn into a file or a real card.
    OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
    memset(&dest, 0, sizeof dest);
    const char *names[] = {"null", "", "nosuchdevice", "nullnullnullnull", "null"};
    memcpy(dest.sName, names[d.a[4]], strlen(names[d.a[4]]));
    if (d.a[4] == 4) // "null" then junk after the terminator
      for (size_t i = 5; i < sizeof dest.sName; i++)
        dest.sName[i] = static_cast<OMX_U8>('a' + i);
    b.put(dest);
  }
  b.head(static_cast<OMX_U32>(b.size()), version_for(d.a[3], d.a[5]));
  if (d.a[0])
    render_->SetConfig(render_, as_index(index), b.data());
  else
    render_->GetConfig(render_, as_index(index), b.data());
}

void Session::wait(const Decoded &d)
{
  milliseconds limit(1 + d.a[1]);
  std::unique_lock<std::mutex> g(mu_);
  uint64_t events = events_, returns = returns_;
  switch (d.a[0]) {
  case 0:
    changed_.wait_for(g, limit, [&] { return events_ > events; });
    break;
  case 1:
    changed_.wait_for(g, limit, [&] { return returns_ > returns; });
    break;
  case 2: // every command answered
    changed_.wait_for(g, limit, [&] { return completions_ >= commands_; });
    break;
  default:
    changed_.wait_for(g, limit, [&] { return clock_events_ >= clock_commands_; });
  }
}

void Session::clock_op(const Decoded &d)
{
  if (!clock_)
    return;
  switch (d.a[0]) {
  case 0: { // StateSet
    OMX_U32 state = d.a[1] < 6 ? static_cast<OMX_U32>(kStates[d.a[1]]) : d.a[2];
    send_clock_state(state);
    break;
  }
  case 1: { // scale
    OMX_TIME_CONFIG_SCALETYPE scale;
    memset(&scale, 0, sizeof scale);
    scale.nSize = sizeof scale;
    scale.nVersion = version_for(0, 0);
    scale.xScale = d.a[1] < 9 ? kScales[d.a[1]] : static_cast<OMX_S32>(d.a[2]);
    clock_->SetConfig(clock_, OMX_IndexConfigTimeScale, &scale);
    break;
  }
  case 2: { // clock state
    OMX_TIME_CONFIG_CLOCKSTATETYPE cs;
    memset(&cs, 0, sizeof cs);
    cs.nSize = sizeof cs;
    cs.nVersion = version_for(0, 0);
    cs.eState = static_cast<OMX_TIME_CLOCKSTATE>(d.a[1] % 3);
    cs.nStartTime.nLowPart = d.a[2];
    cs.nWaitMask = d.a[1] >= 6 ? 1 : 0;
    clock_->SetConfig(clock_, OMX_IndexConfigTimeClockState, &cs);
    break;
  }
  case 3: { // which side the clock would like to supply
    OMX_PARAM_BUFFERSUPPLIERTYPE sup;
    memset(&sup, 0, sizeof sup);
    sup.nSize = sizeof sup;
    sup.nVersion = version_for(0, 0);
    sup.nPortIndex = HOSTCLOCK_PORT_BASE + d.a[1] % 4;
    sup.eBufferSupplier = static_cast<OMX_BUFFERSUPPLIERTYPE>(d.a[2] % 3);
    clock_->SetParameter(clock_, OMX_IndexParamCompBufferSupplier, &sup);
    break;
  }
  default: {
    OMX_TIME_CONFIG_TIMESTAMPTYPE ts;
    memset(&ts, 0, sizeof ts);
    ts.nSize = sizeof ts;
    ts.nVersion = version_for(0, 0);
    ts.nPortIndex = OMX_ALL;
    clock_->GetConfig(clock_, OMX_IndexConfigTimeCurrentMediaTime, &ts);
  }
  }
}

void Session::tunnel(const Decoded &d)
{
  if (!clock_)
    return;
  OMX_U32 clock_port = HOSTCLOCK_PORT_BASE + d.a[1];
  OMX_U32 render_port = d.a[2];
  switch (d.a[0]) {
  case 0: // the clock to the render, as a player sets it up
    OMX_SetupTunnel(clock_, clock_port, &shim_.omx, render_port);
    break;
  case 1: // the render's port left to the client
    OMX_SetupTunnel(nullptr, 0, &shim_.omx, render_port);
    break;
  case 2: // the render as the output side
    OMX_SetupTunnel(&shim_.omx, render_port, clock_, clock_port);
    break;
  case 3: // the clock's port left to the client
    OMX_SetupTunnel(clock_, clock_port, nullptr, 0);
    break;
  default: { // the render's request alone, the clock not told
    OMX_TUNNELSETUPTYPE setup;
    setup.nTunnelFlags = 0;
    setup.eSupplier = static_cast<OMX_BUFFERSUPPLIERTYPE>(d.a[3]);
    render_->ComponentTunnelRequest(render_, render_port, d.a[3] == 3 ? nullptr : clock_,
                                    clock_port, d.a[3] == 2 ? nullptr : &setup);
  }
  }
}

void Session::peer(const Decoded &d)
{
  std::lock_guard<std::mutex> g(peer_mu_);
  if (!peer_) {
    peer_ = std::make_unique<testpeer::TestPeer>(3);
    // Whatever it is sent it gives back as a buffer of silence, or a clock
    // record at normal speed.
    peer_->on_give_back([](OMX_BUFFERHEADERTYPE *b) {
      if (b->nAllocLen >= sizeof(OMX_TIME_MEDIATIMETYPE)) {
        auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(b->pBuffer);
        memset(b->pBuffer, 0, b->nAllocLen);
        mt->nSize = sizeof *mt;
        mt->nVersion.s.nVersionMajor = 1;
        mt->nVersion.s.nVersionMinor = 1;
        mt->nVersion.s.nRevision = 2;
        mt->xScale = 0x10000;
      }
      b->nOffset = 0;
      b->nFilledLen = b->nAllocLen < 4096 ? b->nAllocLen : 4096;
    });
  }
  OMX_U32 port = d.a[1];
  switch (d.a[0]) {
  case 0: { // tunnelled to the render's port, which supplies
    OMX_PARAM_PORTDEFINITIONTYPE def = peer_->port_def();
    def.eDir = OMX_DirOutput;
    def.eDomain = port == 0 ? OMX_PortDomainAudio : OMX_PortDomainOther;
    if (port == 0)
      def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    else
      def.format.other.eFormat = OMX_OTHER_FormatTime;
    def.nBufferCountActual = def.nBufferCountMin = 1 + d.a[2];
    def.nBufferSize = port == 0 ? 8192 : sizeof(OMX_TIME_MEDIATIMETYPE);
    peer_->set_port_def(def);
    OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
    render_->ComponentTunnelRequest(render_, port, peer_->handle(), 3, &setup);
    break;
  }
  case 1: // gives back what it holds
    peer_->give_back(render_, d.a[2] == 0 ? SIZE_MAX : d.a[2]);
    break;
  case 2:
    peer_->echo_to(render_);
    break;
  case 3:
    peer_->stop_echo();
    peer_->echo_within(nullptr);
    break;
  case 6: // gives each buffer back from inside FillThisBuffer
    peer_->echo_within(render_);
    break;
  case 4: // refuses what it is sent (not running yet), or takes it again
    peer_->refuse_fill(d.a[2] % 2 ? OMX_ErrorIncorrectStateOperation : OMX_ErrorNone);
    break;
  default: // refuses its next UseBuffer calls
    peer_->refuse_use_buffer(static_cast<int>(d.a[2]));
    break;
  }
}

void Session::misc(const Decoded &d)
{
  switch (d.a[0]) {
  case 0: {
    OMX_STATETYPE st;
    CHECK(render_->GetState(render_, &st) == OMX_ErrorNone, "GetState failed");
    break;
  }
  case 1: {
    char name[128];
    OMX_VERSIONTYPE v1, v2;
    OMX_UUIDTYPE uuid;
    CHECK(render_->GetComponentVersion(render_, name, &v1, &v2, &uuid) == OMX_ErrorNone &&
              strcmp(name, "OMX.alsa.audio_render") == 0,
          "GetComponentVersion");
    break;
  }
  case 2:
    render_->SetCallbacks(render_, &cb_, this);
    break;
  case 3: { // no EmptyBufferDone: returned headers are lost to us, never doubled
    static OMX_CALLBACKTYPE no_done{on_event, nullptr, nullptr};
    if (render_->SetCallbacks(render_, &no_done, this) == OMX_ErrorNone) {
      std::lock_guard<std::mutex> g(mu_);
      blind_ = true;
    }
    break;
  }
  case 4:
    render_->SetCallbacks(render_, nullptr, this);
    break;
  case 5: {
    OMX_INDEXTYPE idx = OMX_IndexMax;
    render_->GetExtensionIndex(render_, const_cast<OMX_STRING>("OMX.example.anything"), &idx);
    CHECK(idx == OMX_IndexMax, "GetExtensionIndex wrote an index");
    break;
  }
  case 6: {
    Slot *s = claim(d.a[1]);
    if (!s)
      break;
    // Never taken, so the header stays the client's whatever its state.
    if (s->state == Slot::kLive)
      CHECK(render_->FillThisBuffer(render_, s->hdr) != OMX_ErrorNone, "FillThisBuffer took it");
    release(s);
    break;
  }
  case 7: {
    OMX_BUFFERHEADERTYPE *h = nullptr;
    render_->UseEGLImage(render_, &h, 0, nullptr, nullptr);
    CHECK(!h, "UseEGLImage made a header");
    break;
  }
  case 8: {
    OMX_U8 role[128];
    render_->ComponentRoleEnum(render_, role, d.a[1]);
    break;
  }
  default: {
    OMX_HANDLETYPE h = nullptr;
    CHECK(PCMOUT_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_rende"), this, &cb_) ==
                  OMX_ErrorComponentNotFound &&
              !h,
          "PCMOUT_GetHandle made a component of another name");
  }
  }
}

void Session::arm(const Decoded &d)
{
  std::lock_guard<std::mutex> g(mu_);
  arm_action_ = d.a[0];
  arm_arg_ = d.a[1];
  arm_left_ = d.a[0] ? d.a[2] + 1 : 0;
}

void Session::send_clock_state(OMX_U32 state)
{
  // Counted before the call: the answer may come before it returns.
  {
    std::lock_guard<std::mutex> g(mu_);
    clock_commands_++;
    clock_sent_.push_back(state);
  }
  if (clock_->SendCommand(clock_, OMX_CommandStateSet, state, nullptr) != OMX_ErrorNone) {
    std::lock_guard<std::mutex> g(mu_);
    clock_commands_--;
    clock_sent_.pop_back();
  }
}

// The render is freed before the clock (the clock owns the headers of the
// render's supplier buffers). A clock that runs hands buffers to the render
// and writes into their data from its own thread, so it is stopped first;
// one blocked in a transition (waiting for buffers) calls nothing.
void Session::quiesce_clock()
{
  auto answered = [&] { return clock_events_ >= clock_commands_; };
  auto blocked = [&] {
    // The command under way waits for the peer's buffers if it populates or
    // releases the clock's ports.
    if (answered())
      return false;
    OMX_U32 next = clock_sent_[clock_events_];
    return (clock_state_ == OMX_StateLoaded && next == OMX_StateIdle) ||
           (clock_state_ == OMX_StateIdle && next == OMX_StateLoaded) ||
           (clock_state_ == OMX_StateExecuting && next == OMX_StateIdle);
  };
  std::unique_lock<std::mutex> g(mu_);
  changed_.wait_for(g, kClockBlocked, answered);
  if (!answered() && !blocked())
    changed_.wait_for(g, kClockQuiesce, answered);
  bool executing = answered() && clock_state_ == OMX_StateExecuting;
  g.unlock();
  if (executing) {
    send_clock_state(OMX_StateIdle);
    wait_for(kClockQuiesce, answered);
  }
  // From here on the clock's calls do not reach the render.
  std::unique_lock<std::shared_mutex> gate(shim_.gate);
  shim_.closed = true;
}

void Session::teardown()
{
  for (Helper &h : helpers_)
    h.join();
  g_watchdog->arm("teardown", kTeardownLimit);
  {
    // Nothing calls back in once the client frees the components.
    std::lock_guard<std::mutex> g(mu_);
    arm_left_ = 0;
  }
  if (clock_)
    quiesce_clock();
  {
    // The peer stops calling in before the render component goes.
    std::lock_guard<std::mutex> g(peer_mu_);
    if (peer_)
      peer_->stop_echo();
  }
  if (core_) {
    CHECK(OMX_FreeHandle(render_) == OMX_ErrorNone, "OMX_FreeHandle failed");
    CHECK(OMX_Deinit() == OMX_ErrorNone, "OMX_Deinit failed");
  } else {
    CHECK(PCMOUT_FreeHandle(render_) == OMX_ErrorNone, "PCMOUT_FreeHandle failed");
  }
  peer_.reset();
  {
    std::lock_guard<std::mutex> g(mu_);
    freed_ = true;
  }
  if (clock_)
    CHECK(HostClock_Free(clock_) == OMX_ErrorNone, "HostClock_Free failed");
  g_watchdog->disarm();
  if (g_trace)
    fprintf(stderr, "il_fuzz: %llu commands, %llu completions, %llu events, %llu returns\n",
            static_cast<unsigned long long>(commands_),
            static_cast<unsigned long long>(completions_),
            static_cast<unsigned long long>(events_), static_cast<unsigned long long>(returns_));
  // The component freed the headers we did not; their data blocks are ours.
  for (Slot &s : slots_)
    free(s.data);
}

// ---------------------------------------------------------------------------
// Decoding.

bool decode(FuzzedDataProvider &in, Decoded &d)
{
  if (in.remaining_bytes() == 0)
    return false;
  d.op = in.ConsumeIntegralInRange<uint32_t>(0, kNumOps - 1);
  d.thread = in.ConsumeIntegralInRange<uint32_t>(0, 2);
  const OpShape &shape = kOps[d.op];
  for (size_t i = 0; i < kMaxArgs; i++)
    d.a[i] = i < shape.nargs ? in.ConsumeIntegralInRange<uint32_t>(0, shape.max[i]) : 0;
  return true;
}

// IL_FUZZ_TRACE=1 prints each operation as decoded, to turn an input into
// a plain list of calls.

void trace(const Decoded &d)
{
  static const char *const names[kNumOps] = {"command", "alloc",  "free",  "empty",
                                             "setparam", "getparam", "config", "wait",
                                             "clock",   "tunnel", "misc",  "arm",
                                             "peer"};
  fprintf(stderr, "il_fuzz: %s thread %u:", names[d.op], static_cast<unsigned>(d.thread));
  for (size_t i = 0; i < kOps[d.op].nargs; i++)
    fprintf(stderr, " %u", static_cast<unsigned>(d.a[i]));
  fprintf(stderr, "\n");
}

// ---------------------------------------------------------------------------
// Seeds: an encoder that FuzzedDataProvider decodes back into the same ops.
// Integers are read from the end of the input, most significant byte first.

class SeedWriter
{
public:
  explicit SeedWriter(uint32_t mode) { put(mode, 3); }
  SeedWriter &op(Op o, std::initializer_list<uint32_t> args, uint32_t thread = 0)
  {
    put(o, kNumOps - 1);
    put(thread, 2);
    const OpShape &shape = kOps[o];
    size_t i = 0;
    for (uint32_t v : args)
      put(v, shape.max[i++]);
    for (; i < shape.nargs; i++)
      put(0, shape.max[i]);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return {stream_.rbegin(), stream_.rend()}; }

private:
  void put(uint32_t v, uint32_t max)
  {
    if (v > max)
      fail("seed value out of range");
    // As many bytes as the range needs, most significant first.
    int n = 0;
    while (n < 4 && (max >> (8 * n)) > 0)
      n++;
    for (int i = n - 1; i >= 0; i--)
      stream_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> stream_; // in the order the decoder takes the bytes
};

// Common stretches of the seeds.
enum : uint32_t { kStateLoaded = 1, kStateIdle = 2, kStateExec = 3 };

void pcm_s16_stereo(SeedWriter &w)
{
  // index AudioPcm, exact size, valid version, port 0, S16LE, 2 ch, 48 kHz, interleaved
  w.op(kSetParam, {0, 0, 0, 0, 0, 1, 3, 1, 7});
}

void to_idle_with_buffers(SeedWriter &w, bool clock_port_buffers, bool use_buffer = false)
{
  w.op(kCommand, {0, kStateIdle});
  for (int i = 0; i < 4; i++)
    w.op(kAlloc, {0, use_buffer && i % 2 ? 1u : 0u, 5});
  if (clock_port_buffers)
    w.op(kAlloc, {1, 0, 3});
  w.op(kWait, {2, 30});
}

void write_seeds(const char *dir)
{
  mkdir(dir, 0755);
  std::vector<std::pair<std::string, SeedWriter>> seeds;
  auto add = [&](const char *name, uint32_t mode) -> SeedWriter & {
    seeds.emplace_back(name, SeedWriter(mode));
    return seeds.back().second;
  };

  { // Loaded -> Idle -> Loaded with every buffer given and freed.
    SeedWriter &w = add("idle-and-back", false);
    pcm_s16_stereo(w);
    to_idle_with_buffers(w, true, true);
    w.op(kCommand, {0, kStateLoaded});
    for (uint32_t s = 0; s < 5; s++)
      w.op(kFree, {s, 0});
    w.op(kWait, {2, 30});
  }
  { // Playing without a tunnel: the client sends the clock's scale on port 1.
    SeedWriter &w = add("play-no-tunnel", false);
    pcm_s16_stereo(w);
    to_idle_with_buffers(w, true);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {4, 0, 0, 48, 0, 0, 0, 0, 0});   // clock buffer, scale 1.0
    w.op(kEmpty, {0, 0, 2, 4096, 0, 1000, 0, 0}); // start time
    w.op(kEmpty, {1, 0, 0, 4096, 0, 22000});
    w.op(kEmpty, {2, 0, 0, 4096, 0, 43000, 0, 0, 0, 1}); // a mark for the render
    w.op(kWait, {1, 20});
    w.op(kConfig, {0, 0});                                // latency
    w.op(kEmpty, {3, 0, 1, 2048, 0, 64000});              // end of stream
    w.op(kWait, {0, 30}).op(kWait, {1, 30});
    w.op(kEmpty, {4, 0, 0, 48, 0, 0, 0, 9, 0});           // scale 0.99
    w.op(kEmpty, {0, 0, 0, 4096, 0, 86000});
    w.op(kWait, {1, 20});
    w.op(kCommand, {0, kStateIdle}).op(kWait, {2, 30});
    w.op(kCommand, {0, kStateLoaded});
    for (uint32_t s = 0; s < 5; s++)
      w.op(kFree, {s, 0});
    w.op(kWait, {2, 30});
  }
  // The render component supplying a peer's tunnel: the peer holds what it
  // is sent until after the stop, echoes it straight back, or refuses it
  // until it runs.
  { // Port 0 to a peer that holds; the client's clock buffer on port 1.
    SeedWriter &w = add("supplier-audio-holds", false);
    pcm_s16_stereo(w);
    w.op(kPeer, {0, 0, 3});
    w.op(kCommand, {0, kStateIdle}).op(kAlloc, {1, 0, 3}).op(kWait, {2, 30});
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 0, 48, 0, 0, 0, 0, 0}); // scale 1.0
    w.op(kPeer, {1, 0, 2}).op(kWait, {1, 10});
    w.op(kCommand, {0, kStateIdle}).op(kWait, {0, 10});
    w.op(kPeer, {1, 0, 0}).op(kWait, {2, 30});
    w.op(kCommand, {0, kStateLoaded}).op(kFree, {0, 0}).op(kWait, {2, 30});
  }
  { // Port 0 to a peer that echoes, stopped and disabled while it does.
    SeedWriter &w = add("supplier-audio-echoes", false);
    pcm_s16_stereo(w);
    w.op(kPeer, {0, 0, 3}).op(kPeer, {2});
    w.op(kCommand, {0, kStateIdle}).op(kAlloc, {1, 0, 3}).op(kWait, {2, 30});
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 0, 48, 0, 0, 0, 0, 0});
    w.op(kWait, {1, 20}).op(kCommand, {2, 0}).op(kWait, {2, 30});
    w.op(kCommand, {3, 0}).op(kWait, {2, 30});
    w.op(kCommand, {0, kStateIdle}).op(kWait, {2, 30}).op(kPeer, {3});
    w.op(kCommand, {0, kStateLoaded}).op(kFree, {0, 0}).op(kWait, {2, 30});
  }
  // A clock peer that fills its buffer and gives it back from inside its
  // own FillThisBuffer, on the direct path and through the IL core.
  for (uint32_t mode : {0u, 2u}) {
    SeedWriter &w = add(mode ? "core-clock-echoes-within" : "clock-echoes-within", mode);
    pcm_s16_stereo(w);
    w.op(kPeer, {0, 1, 0}).op(kPeer, {6});
    to_idle_with_buffers(w, false);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 2, 4096, 0, 0}).op(kWait, {1, 20});
    w.op(kCommand, {2, 1}).op(kWait, {2, 30}).op(kCommand, {3, 1}).op(kWait, {2, 30});
    w.op(kCommand, {0, kStateIdle}).op(kWait, {2, 30}).op(kPeer, {3});
    w.op(kCommand, {0, kStateLoaded});
    for (uint32_t slot = 0; slot < 4; slot++)
      w.op(kFree, {slot, 0});
    w.op(kWait, {2, 30});
  }
  { // A standard client through the IL core, as GStreamer's OpenMAX sink
    // drives it: both ports disabled in Loaded, WaitForResources and back,
    // buffers given on enabling the audio port in Idle, Pause, Executing, a
    // flush in Pause, a mark, commands on every port.
    SeedWriter &w = add("core-standard-client", 2);
    w.op(kCommand, {2, 0}).op(kCommand, {2, 1}).op(kWait, {2, 10});
    pcm_s16_stereo(w);
    w.op(kCommand, {0, 5}).op(kCommand, {0, kStateLoaded}).op(kCommand, {0, kStateIdle});
    w.op(kWait, {2, 30}).op(kCommand, {3, 0});
    for (int i = 0; i < 4; i++)
      w.op(kAlloc, {0, 0, 5});
    w.op(kWait, {2, 30}).op(kCommand, {0, 4}).op(kCommand, {0, kStateExec});
    w.op(kEmpty, {0, 0, 0, 4096}).op(kEmpty, {1, 0, 0, 4096});
    w.op(kCommand, {0, 4}).op(kCommand, {1, 0}).op(kWait, {2, 30});
    w.op(kCommand, {4, 0}).op(kCommand, {0, kStateExec}).op(kEmpty, {2, 0, 1, 1024});
    w.op(kWait, {0, 30}).op(kCommand, {1, 6}).op(kCommand, {0, kStateIdle});
    w.op(kWait, {2, 30}).op(kCommand, {0, kStateLoaded});
    for (uint32_t slot = 0; slot < 4; slot++)
      w.op(kFree, {slot, 0});
    w.op(kWait, {2, 30});
  }
  { // Port 1 to a peer that refuses until it runs, then echoes.
    SeedWriter &w = add("supplier-clock-late", false);
    pcm_s16_stereo(w);
    w.op(kPeer, {0, 1, 0}).op(kPeer, {4, 1, 1});
    to_idle_with_buffers(w, false);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30}).op(kWait, {1, 25});
    w.op(kPeer, {4, 1, 0}).op(kWait, {1, 25}).op(kPeer, {1, 1, 0}).op(kPeer, {2});
    w.op(kEmpty, {0, 0, 2, 4096, 0, 0}).op(kEmpty, {1, 0, 0, 4096, 0, 21333});
    w.op(kWait, {1, 20}).op(kCommand, {0, kStateIdle}).op(kWait, {2, 30}).op(kPeer, {3});
    w.op(kCommand, {0, kStateLoaded});
    for (uint32_t s = 0; s < 4; s++)
      w.op(kFree, {s, 0});
    w.op(kWait, {2, 30});
  }
  { // Playing with the host's clock tunnelled to port 1.
    SeedWriter &w = add("play-tunnel", true);
    pcm_s16_stereo(w);
    w.op(kTunnel, {0, 0, 1});
    w.op(kClockOp, {0, 1}); // clock to Idle
    to_idle_with_buffers(w, false);
    w.op(kWait, {3, 30});
    w.op(kClockOp, {0, 2}).op(kWait, {3, 30}); // clock Executing first
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 2, 4096, 0, 0});
    w.op(kEmpty, {1, 0, 0, 4096, 0, 21333});
    w.op(kEmpty, {2, 0, 64, 4096, 0, 42666}); // a discontinuity
    w.op(kWait, {1, 20});
    w.op(kClockOp, {1, 2}).op(kClockOp, {1, 1}); // scale 0.5, then stopped
    w.op(kEmpty, {3, 0, 0, 4096, 0, 64000});
    w.op(kWait, {1, 10}).op(kClockOp, {1, 0}).op(kWait, {1, 20});
    w.op(kConfig, {0, 0});
    w.op(kClockOp, {0, 1}).op(kCommand, {0, kStateIdle}).op(kWait, {2, 30});
    w.op(kClockOp, {0, 0}).op(kCommand, {0, kStateLoaded});
    for (uint32_t s = 0; s < 4; s++)
      w.op(kFree, {s, 0});
    w.op(kWait, {2, 30}).op(kWait, {3, 30});
  }
  { // The same, buffers sent from the two helper threads, torn down while playing.
    SeedWriter &w = add("play-threads", true);
    pcm_s16_stereo(w);
    w.op(kTunnel, {0, 0, 1}).op(kClockOp, {0, 1});
    to_idle_with_buffers(w, false);
    w.op(kClockOp, {0, 2}).op(kWait, {3, 30});
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    for (uint32_t s = 0; s < 4; s++)
      w.op(kEmpty, {s, 0, s == 0 ? 2u : 0u, 4096, 0, s * 21333}, 1 + s % 2);
    w.op(kWait, {1, 5}, 1).op(kEmpty, {0, 0, 0, 4096}, 1).op(kFree, {1, 0}, 2);
    w.op(kCommand, {1, 0}, 2).op(kWait, {1, 10});
  }
  { // Port commands while playing: flush, disable, buffers back, enable.
    SeedWriter &w = add("port-commands", false);
    pcm_s16_stereo(w);
    to_idle_with_buffers(w, true);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 0, 4096}).op(kEmpty, {1, 0, 0, 4096});
    w.op(kCommand, {1, 0}).op(kWait, {2, 20}); // flush port 0
    w.op(kCommand, {2, 0});                    // disable port 0
    for (uint32_t s = 0; s < 4; s++)
      w.op(kFree, {s, 0});
    w.op(kWait, {2, 20});
    w.op(kCommand, {3, 0}); // enable port 0: new buffers
    for (int i = 0; i < 4; i++)
      w.op(kAlloc, {0, 0, 4});
    w.op(kWait, {2, 20});
    w.op(kCommand, {2, 1}).op(kFree, {4, 0}).op(kWait, {2, 20}); // the clock port too
    w.op(kCommand, {1, 2}).op(kCommand, {1, 6}).op(kCommand, {3, 8, 0xFFFFFFFF});
    w.op(kWait, {2, 20});
  }
  { // Buffers misused: held, freed twice, of another port, never made, bad lengths.
    SeedWriter &w = add("buffer-misuse", false);
    pcm_s16_stereo(w);
    to_idle_with_buffers(w, true);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 0, 4096});
    w.op(kEmpty, {0, 1}).op(kFree, {0, 0}); // the component holds it
    w.op(kFree, {1, 1}).op(kFree, {1, 3}).op(kEmpty, {1, 3}).op(kEmpty, {1, 4});
    w.op(kEmpty, {2, 0, 0, 8193}); // longer than the buffer
    w.op(kEmpty, {3, 0, 0, 100, 64});
    w.op(kFree, {3, 0}).op(kFree, {3, 2}).op(kEmpty, {3, 2}); // freed, then again
    w.op(kAlloc, {1, 0, 1}).op(kEmpty, {4, 0, 0, 4, 0, 0, 0, 0, 2}); // a 4-byte clock buffer
    w.op(kWait, {1, 10});
  }
  { // Every parameter index, right and wrong structures.
    SeedWriter &w = add("parameters", false);
    for (uint32_t i = 0; i < 8; i++)
      for (uint32_t size = 0; size < 6; size += 2)
        w.op(kGetParam, {i, size, 0, i % 4, 1234 + i});
    w.op(kGetParam, {4, 0, 1}).op(kGetParam, {4, 1, 0}).op(kGetParam, {4, 0, 0, 2});
    for (uint32_t row = 0; row < 18; row++)
      w.op(kSetParam, {0, 0, 0, 0, row, row % 8, row % 8, row % 2});
    w.op(kSetParam, {0, 1}).op(kSetParam, {0, 0, 1}).op(kSetParam, {0, 0, 0, 1});
    w.op(kSetParam, {1}).op(kSetParam, {2}).op(kSetParam, {3, 0, 0, 0, 0, 0, 0, 0, 99});
  }
  { // Every configuration index, before and after a device was set up.
    SeedWriter &w = add("configs", false);
    for (uint32_t i = 0; i < 5; i++)
      w.op(kConfig, {0, i}).op(kConfig, {1, i});
    for (uint32_t name = 0; name < 5; name++)
      w.op(kConfig, {1, 1, 0, 0, name});
    w.op(kConfig, {1, 1, 1}).op(kConfig, {1, 2, 3}).op(kConfig, {1, 1, 0, 1});
    pcm_s16_stereo(w);
    w.op(kConfig, {1, 1, 0, 0, 0});
    to_idle_with_buffers(w, true);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    for (uint32_t size = 0; size < 6; size++)
      w.op(kConfig, {0, 0, size});
    w.op(kConfig, {0, 4, 0, 0, 0, 0x7F000001});
  }
  { // Commands of every kind and value.
    SeedWriter &w = add("commands", false);
    for (uint32_t c = 0; c < 7; c++)
      for (uint32_t p = 0; p < 10; p += 3)
        w.op(kCommand, {c, p, 0x80000001});
    w.op(kWait, {2, 30});
  }
  { // A device that does not open: the component goes Invalid on Executing.
    SeedWriter &w = add("bad-device", false);
    pcm_s16_stereo(w);
    w.op(kConfig, {1, 1, 0, 0, 2});
    to_idle_with_buffers(w, true);
    w.op(kCommand, {0, kStateExec}).op(kWait, {0, 30}).op(kWait, {0, 30});
    w.op(kEmpty, {0, 0, 0, 4096}).op(kCommand, {0, kStateIdle}).op(kFree, {0, 0});
  }
  { // The remaining entries, and callbacks replaced.
    SeedWriter &w = add("misc", false);
    for (uint32_t i = 0; i < 10; i++)
      w.op(kMisc, {i, 0});
    w.op(kMisc, {3}).op(kCommand, {0, kStateIdle}).op(kMisc, {4});
  }
  { // Tunnels in every direction and state, and the clock alone.
    SeedWriter &w = add("tunnels", true);
    for (uint32_t v = 0; v < 5; v++)
      for (uint32_t rp = 0; rp < 3; rp++)
        w.op(kTunnel, {v, rp % 2 ? 4u : 0u, rp, v % 4});
    w.op(kClockOp, {3, 0, 2}).op(kTunnel, {0, 0, 1}); // the clock supplies
    w.op(kClockOp, {0, 1});
    to_idle_with_buffers(w, false);
    w.op(kClockOp, {0, 2}).op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 2, 4096}).op(kClockOp, {2, 1, 5}).op(kClockOp, {4});
    w.op(kCommand, {2, 1}).op(kTunnel, {1, 0, 1}).op(kWait, {2, 20});
  }
  { // A client header on port 1, then the tunnel set up on that port.
    SeedWriter &w = add("client-header-then-tunnel", true);
    pcm_s16_stereo(w);
    w.op(kCommand, {0, kStateIdle}).op(kAlloc, {1, 0, 3}).op(kTunnel, {0, 0, 1});
    w.op(kClockOp, {0, 1});
    for (int i = 0; i < 4; i++)
      w.op(kAlloc, {0, 0, 5});
    w.op(kWait, {2, 30}).op(kClockOp, {0, 2}).op(kCommand, {0, kStateExec});
    w.op(kWait, {2, 30}).op(kEmpty, {0, 0, 0, 48}).op(kWait, {1, 10});
    w.op(kCommand, {0, kStateIdle}).op(kWait, {2, 30}).op(kCommand, {0, kStateLoaded});
    for (uint32_t s = 1; s < 5; s++)
      w.op(kFree, {s, 0});
    w.op(kWait, {2, 30});
  }
  { // The tunnel taken down while Loaded to Idle populates the supplying port.
    SeedWriter &w = add("tunnel-removed-while-populating", true);
    w.op(kTunnel, {0, 0, 1}).op(kCommand, {0, kStateIdle});
    for (int i = 0; i < 4; i++)
      w.op(kAlloc, {0, 0, 5});
    w.op(kWait, {0, 10}).op(kTunnel, {1, 0, 1}).op(kTunnel, {4, 0, 1, 3}).op(kWait, {0, 30});
  }

  { // Every sample format played, some non-interleaved, at other rates and speeds.
    struct Fmt { const char *name; uint32_t row, channels, rate, interleaved, scale; };
    const Fmt fmts[] = {{"play-s8-mono-8k", 1, 0, 0, 1, 0},
                        {"play-u16be-6ch-96k", 5, 2, 4, 1, 9},
                        {"play-s24le-planar", 6, 1, 2, 0, 8},
                        {"play-u24be-stereo", 9, 1, 3, 1, 2},
                        {"play-s32be-planar-8ch", 12, 3, 1, 0, 3},
                        {"play-alaw", 14, 1, 0, 1, 6},
                        {"play-mulaw-planar", 15, 1, 3, 0, 0}};
    for (const Fmt &f : fmts) {
      SeedWriter &w = add(f.name, false);
      w.op(kSetParam, {0, 0, 0, 0, f.row, f.channels, f.rate, f.interleaved, 7});
      to_idle_with_buffers(w, true, true);
      w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
      w.op(kEmpty, {4, 0, 0, 48, 0, 0, 0, f.scale, 0});
      w.op(kEmpty, {0, 0, 2, 4096, 0, 0}).op(kEmpty, {1, 0, 0, 4000, 64, 40000});
      w.op(kEmpty, {2, 0, 0, 1001, 0, 80000}).op(kEmpty, {3, 0, 1, 4096, 0, 120000});
      w.op(kWait, {0, 30}).op(kWait, {1, 30}).op(kConfig, {0, 0});
      w.op(kCommand, {1, 0}).op(kCommand, {0, kStateIdle}).op(kWait, {2, 30});
    }
  }
  { // The tunnelled clock port disabled and enabled again while playing.
    SeedWriter &w = add("clock-port-disable", true);
    pcm_s16_stereo(w);
    w.op(kTunnel, {0, 0, 1}).op(kClockOp, {0, 1});
    to_idle_with_buffers(w, false);
    w.op(kClockOp, {0, 2}).op(kWait, {3, 30});
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {0, 0, 2, 4096}).op(kEmpty, {1, 0, 0, 4096, 0, 21333});
    w.op(kCommand, {2, 1}).op(kWait, {2, 30}).op(kClockOp, {1, 2});
    w.op(kTunnel, {1, 0, 1}).op(kTunnel, {0, 1, 1}); // removed and set again, disabled
    w.op(kCommand, {3, 1}).op(kWait, {2, 30}).op(kEmpty, {2, 0, 0, 4096, 0, 42666});
    w.op(kWait, {1, 20}).op(kCommand, {0, kStateIdle}).op(kClockOp, {0, 1});
    w.op(kWait, {2, 30}).op(kCommand, {0, kStateLoaded});
    for (uint32_t s = 0; s < 4; s++)
      w.op(kFree, {s, 0}, 1);
    w.op(kClockOp, {0, 0}).op(kWait, {2, 30});
  }

  { // A client that calls back in from its callbacks: headers sent again from
    // EmptyBufferDone (also during a flush), a command and a FreeBuffer from
    // the event handler.
    SeedWriter &w = add("reentrant", false);
    pcm_s16_stereo(w);
    to_idle_with_buffers(w, true);
    w.op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kArm, {3, 0, 7}).op(kEmpty, {4, 0, 0, 48}).op(kEmpty, {0, 0, 2, 4096});
    w.op(kEmpty, {1, 0, 0, 4096}).op(kWait, {1, 10}).op(kCommand, {1, 0}).op(kWait, {2, 20});
    w.op(kArm, {2, 2, 0}).op(kFree, {3, 0}).op(kWait, {0, 10}); // unpopulated: free another
    w.op(kArm, {1, 1, 0}).op(kCommand, {1, 1}).op(kWait, {2, 30}); // Idle from the handler
    w.op(kArm, {3, 1, 3}).op(kCommand, {0, kStateExec}).op(kWait, {2, 30});
    w.op(kEmpty, {1, 0, 0, 4096}).op(kCommand, {0, kStateIdle}).op(kWait, {2, 30});
  }

  for (auto &[name, w] : seeds) {
    std::string path = std::string(dir) + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
      fail("cannot write a seed");
    std::vector<uint8_t> b = w.bytes();
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  fprintf(stderr, "il_fuzz: %zu seeds written to %s\n", seeds.size(), dir);
}

// ALSA's own error lines (an unknown device name) would flood the output.
void quiet_alsa(const char *, int, const char *, int, const char *, ...) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  if (const char *dir = getenv("IL_FUZZ_SEEDS")) {
    write_seeds(dir);
    exit(0);
  }
  g_trace = getenv("IL_FUZZ_TRACE") != nullptr;
  g_known = getenv("IL_FUZZ_KNOWN") != nullptr;
  // Quiet unless PM_LOG_LEVEL asks for the modules' lines (to follow a seed).
  if (!getenv("PM_LOG_LEVEL"))
    hostlog::set_threshold(100);
  snd_lib_error_set_handler(quiet_alsa);
  // ALSA reads its configuration once per process: done here, so that its
  // first reading is not taken for a leak of the first input.
  snd_pcm_t *pcm = nullptr;
  if (snd_pcm_open(&pcm, "null", SND_PCM_STREAM_PLAYBACK, 0) == 0)
    snd_pcm_close(pcm);
  g_watchdog = new Watchdog;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzedDataProvider in(data, size);
  uint32_t mode = in.ConsumeIntegralInRange<uint32_t>(0, 3);
  size_t fds = count_entries("/proc/self/fd");
  size_t threads = count_entries("/proc/self/task");
  g_watchdog->arm("the input", kInputLimit);
  {
    Session session((mode & 1) != 0, (mode & 2) != 0);
    Decoded d;
    for (size_t n = 0; n < kMaxOps && decode(in, d); n++) {
      if (g_trace)
        trace(d);
      if (d.thread == 0)
        session.run(d);
      else
        session.helpers_[d.thread - 1].post([&session, d] { session.run(d); });
    }
    session.teardown();
  }
  g_watchdog->disarm();

  // A joined thread leaves the task list a moment after the join returns;
  // the kernel gives no event for it, so the count is polled, bounded.
  auto until = Clock::now() + milliseconds(500);
  while (count_entries("/proc/self/task") > threads && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  CHECK(count_entries("/proc/self/task") <= threads, "a thread outlived the input");
  CHECK(count_entries("/proc/self/fd") <= fds, "a descriptor outlived the input");
  return 0;
}
