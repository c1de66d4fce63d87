// The clock's thread: state commands one at a time, and the delivery of held
// buffers to the tunnelled peers whenever the scale or clock state changed.
#include <pthread.h>

#include "clock/ClockComponent.h"

namespace hostclock
{

namespace
{

/// How long a buffer the peer refused waits before it is offered again.
constexpr std::chrono::milliseconds kRetry(10);

bool executing(const Clock &c)
{
  return c.state == OMX_StateExecuting && c.wanted == OMX_StateExecuting;
}

/// A buffer that is home and has not carried the latest change yet.
Buffer *pending(Port &p, uint64_t gen)
{
  if (!p.peer)
    return nullptr;
  for (Buffer &b : p.buffers)
    if (b.home && b.sent < gen)
      return &b;
  return nullptr;
}

bool has_pending(Clock &c)
{
  if (!executing(c) || (c.retry && std::chrono::steady_clock::now() < c.retry_at))
    return false;
  for (Port &p : c.ports)
    if (pending(p, c.gen))
      return true;
  return false;
}

/// Sends every pending buffer; a refusal puts delivery off for kRetry.
void deliver(Clock &c, Lock &lk)
{
  if (c.retry && std::chrono::steady_clock::now() >= c.retry_at)
    c.retry = false;
  if (!has_pending(c))
    return;
  c.retry = false;
  for (Port &p : c.ports) {
    while (Buffer *b = executing(c) ? pending(p, c.gen) : nullptr) {
      if (send_buffer(c, lk, p, *b) != OMX_ErrorNone) {
        c.retry = true;
        c.retry_at = std::chrono::steady_clock::now() + kRetry;
        return;
      }
    }
  }
}

/// Leaving Executing: buffers a supplying peer lent us go back to it (its
/// FillThisBuffer answer is then a refusal, so they stay there); our own are
/// awaited home.
void give_back(Clock &c, Lock &lk)
{
  for (Port &p : c.ports) {
    if (!p.peer || p.supplies())
      continue;
    std::vector<OMX_BUFFERHEADERTYPE *> held;
    for (Buffer &b : p.buffers)
      if (b.home)
        held.push_back(b.hdr);
    for (OMX_BUFFERHEADERTYPE *hdr : held)
      if (Buffer *b = p.find(hdr))
        send_buffer(c, lk, p, *b);
  }
  for (Port &p : c.ports)
    if (p.supplies())
      c.wake.wait(lk, [&] {
        if (c.quit)
          return true;
        for (const Buffer &b : p.buffers)
          if (!b.home)
            return false;
        return true;
      });
}

OMX_ERRORTYPE set_state(Clock &c, Lock &lk, OMX_STATETYPE to)
{
  OMX_STATETYPE from = c.state;
  if (to == from)
    return OMX_ErrorSameState;
  if (from == OMX_StateLoaded && to == OMX_StateIdle) {
    c.wanted = to;
    OMX_ERRORTYPE err = populate(c, lk);
    if (err != OMX_ErrorNone) {
      c.wanted = from;
      return err;
    }
  } else if (from == OMX_StateIdle && to == OMX_StateLoaded) {
    c.wanted = to;
    unpopulate(c, lk);
  } else if (from == OMX_StateIdle && to == OMX_StateExecuting) {
    c.wanted = to;
  } else if (from == OMX_StateExecuting && to == OMX_StateIdle) {
    c.wanted = to;
    give_back(c, lk);
  } else {
    return OMX_ErrorIncorrectStateTransition;
  }
  if (c.quit)
    return OMX_ErrorInvalidState;
  c.state = to;
  return OMX_ErrorNone;
}

} // namespace

OMX_ERRORTYPE send_command(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR)
{
  Clock *c = clock_of(h);
  if (!c)
    return OMX_ErrorBadParameter;
  // Read as an integer: a C client may pass values beyond the enumeration.
  uint32_t cmd_value;
  memcpy(&cmd_value, &cmd, sizeof cmd_value);
  if (cmd_value != OMX_CommandStateSet)
    return OMX_ErrorNotImplemented;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->state == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  c->commands.push_back(param);
  c->wake.notify_all();
  return OMX_ErrorNone;
}

void run(Clock *c)
{
  pthread_setname_np(pthread_self(), "omx-clock");
  Lock lk(c->mu);
  while (!c->quit) {
    if (!c->commands.empty()) {
      // Values beyond the enumeration are no state: held as OMX_StateMax,
      // which no transition accepts.
      OMX_U32 value = c->commands.front();
      OMX_STATETYPE to = value <= OMX_StateMax ? static_cast<OMX_STATETYPE>(value) : OMX_StateMax;
      c->commands.pop_front();
      OMX_ERRORTYPE err = set_state(*c, lk, to);
      if (c->quit)
        break;
      if (err == OMX_ErrorNone)
        emit(*c, lk, OMX_EventCmdComplete, OMX_CommandStateSet, to);
      else
        emit(*c, lk, OMX_EventError, static_cast<OMX_U32>(err), 0);
      continue;
    }
    deliver(*c, lk);
    auto ready = [c] { return c->quit || !c->commands.empty() || has_pending(*c); };
    if (c->retry)
      c->wake.wait_until(lk, c->retry_at, ready);
    else
      c->wake.wait(lk, ready);
  }
}

} // namespace hostclock
