// The standard face's commands: each client command becomes one or two
// commands of the render component, sent at once and in order, so that the
// component's thread runs them in order and buffers are taken as soon as the
// component has a transition to Idle queued. What the component does not know
// (Pause, WaitForResources, MarkBuffer, the all-ports value) rides on a marker,
// a flush of the clock port, which the component completes at once: its
// completion is where that command takes effect, in its turn.
#include "linux/omxil/pmil_render.h"

namespace {

constexpr OMX_U32 kClockPort = 1;
constexpr OMX_U32 kNumPorts = 2;

// Sends one command to the component and records what the client hears of
// it. Mutex held: the record's order is the component's.
OMX_ERRORTYPE pmil_send(PMIL_RENDER *r, OMX_COMMANDTYPE cmd, OMX_U32 param,
                        const PMIL_PENDING &p)
{
  OMX_ERRORTYPE err = r->inner->SendCommand(r->inner, cmd, param, nullptr);
  if (err == OMX_ErrorNone)
    r->pending.push_back(p);
  return err;
}

OMX_ERRORTYPE pmil_marker(PMIL_RENDER *r, const PMIL_PENDING &p)
{
  return pmil_send(r, OMX_CommandFlush, kClockPort, p);
}

PMIL_PENDING pmil_local(OMX_U32 cmd, OMX_U32 param, OMX_PTR data, OMX_ERRORTYPE error,
                        PMIL_PENDING::Action action = PMIL_PENDING::kNone)
{
  return {PMIL_PENDING::kLocal, cmd, param, data, error, action, PMIL_PENDING::kNone};
}

// A state command, planned from the state the commands before it lead to.
OMX_ERRORTYPE pmil_plan_state(PMIL_RENDER *r, OMX_U32 to, OMX_PTR data)
{
  const OMX_STATETYPE from = r->planned;
  auto state = [&](PMIL_PENDING::Action action = PMIL_PENDING::kNone,
                   PMIL_PENDING::Action undo = PMIL_PENDING::kNone) {
    return PMIL_PENDING{PMIL_PENDING::kState, OMX_CommandStateSet, to, data, OMX_ErrorNone,
                        action, undo};
  };
  auto local = [&](OMX_ERRORTYPE error, PMIL_PENDING::Action action = PMIL_PENDING::kNone) {
    return pmil_marker(r, pmil_local(OMX_CommandStateSet, to, data, error, action));
  };
  OMX_ERRORTYPE err;
  if (to == OMX_StateInvalid) {
    err = pmil_send(r, OMX_CommandStateSet, to, state());
  } else if (to == static_cast<OMX_U32>(from)) {
    return local(OMX_ErrorSameState);
  } else if ((from == OMX_StateLoaded && to == OMX_StateWaitForResources) ||
             (from == OMX_StateWaitForResources && to == OMX_StateLoaded)) {
    err = local(OMX_ErrorNone);
  } else if ((from == OMX_StateLoaded || from == OMX_StateWaitForResources) &&
             to == OMX_StateIdle) {
    err = pmil_send(r, OMX_CommandStateSet, OMX_StateIdle, state());
  } else if (from == OMX_StateIdle &&
             (to == OMX_StateLoaded || to == OMX_StateExecuting)) {
    err = pmil_send(r, OMX_CommandStateSet, to, state());
  } else if (from == OMX_StateIdle && to == OMX_StatePause) {
    // Held before the worker starts, so that nothing plays.
    PMIL_PENDING hold = {PMIL_PENDING::kSilent, 0, 0, nullptr, OMX_ErrorNone,
                         PMIL_PENDING::kHold, PMIL_PENDING::kNone};
    err = pmil_marker(r, hold);
    if (err == OMX_ErrorNone)
      err = pmil_send(r, OMX_CommandStateSet, OMX_StateExecuting,
                      state(PMIL_PENDING::kNone, PMIL_PENDING::kRelease));
  } else if ((from == OMX_StateExecuting || from == OMX_StatePause) && to == OMX_StateIdle) {
    // Held no more once Idle: the next Executing plays.
    err = pmil_send(r, OMX_CommandStateSet, OMX_StateIdle, state(PMIL_PENDING::kRelease));
  } else if (from == OMX_StateExecuting && to == OMX_StatePause) {
    err = local(OMX_ErrorNone, PMIL_PENDING::kHold);
  } else if (from == OMX_StatePause && to == OMX_StateExecuting) {
    err = local(OMX_ErrorNone, PMIL_PENDING::kRelease);
  } else {
    return local(OMX_ErrorIncorrectStateTransition);
  }
  if (err == OMX_ErrorNone && to != static_cast<OMX_U32>(from))
    r->planned = static_cast<OMX_STATETYPE>(to);
  return err;
}

// In Loaded with nothing under way, a port without buffers or a tunnel is
// disabled or enabled at once (its buffers come with Idle). Reported before
// SendCommand returns: a client may go on to Idle straight away, and
// GStreamer's OpenMAX sink does, taking a report that came later for a
// command still pending. Mutex held; true when done here.
bool pmil_port_at_once(PMIL_RENDER *r, OMX_COMMANDTYPE cmd, OMX_U32 port)
{
  if ((cmd != OMX_CommandPortDisable && cmd != OMX_CommandPortEnable) || !r->pending.empty() ||
      r->state != OMX_StateLoaded)
    return false;
  GOMX_COMPONENT *comp = &r->sink->gcomp;
  GOMX_PORT *p = &r->sink->port_data[port];
  pthread_mutex_lock(&comp->mutex);
  bool at_once = comp->state == OMX_StateLoaded && comp->wanted_state != OMX_StateIdle &&
                 comp->pending_idle == 0 && comp->cmdq.num == 0 && p->num_buffers == 0 &&
                 !p->tunnel_comp;
  if (at_once)
    p->def.bEnabled = cmd == OMX_CommandPortEnable ? OMX_TRUE : OMX_FALSE;
  pthread_mutex_unlock(&comp->mutex);
  return at_once;
}

// A port command for one port.
OMX_ERRORTYPE pmil_plan_port(PMIL_RENDER *r, OMX_COMMANDTYPE cmd, OMX_U32 port, OMX_PTR data)
{
  PMIL_PENDING p = {PMIL_PENDING::kForward, static_cast<OMX_U32>(cmd), port, data,
                    OMX_ErrorNone, PMIL_PENDING::kNone, PMIL_PENDING::kNone};
  if (cmd == OMX_CommandPortDisable && port == kClockPort)
    p.action = PMIL_PENDING::kFreeClock;
  return pmil_send(r, cmd, port, p);
}

void pmil_do(PMIL_RENDER *r, PMIL_PENDING::Action action)
{
  switch (action) {
  case PMIL_PENDING::kHold:
    pcmout_hold(r->sink, true);
    break;
  case PMIL_PENDING::kRelease:
    pcmout_hold(r->sink, false);
    break;
  case PMIL_PENDING::kFreeClock:
    pcmout_set_scale(r->sink, 0x10000);
    break;
  case PMIL_PENDING::kNone:
    break;
  }
}

} // namespace

OMX_ERRORTYPE pmil_send_command(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                                OMX_PTR pCmdData)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  // A C client may pass a value beyond the enumeration: read as it came.
  const uint32_t cmd = omx_enum_value(Cmd);
  pthread_mutex_lock(&r->mutex);
  OMX_ERRORTYPE err = OMX_ErrorNone;
  if (r->state == OMX_StateInvalid) {
    err = OMX_ErrorInvalidState;
  } else if (!r->cb.EventHandler) {
    err = OMX_ErrorNotReady;
  } else {
    switch (cmd) {
    case OMX_CommandStateSet:
      err = pmil_plan_state(r, nParam1, pCmdData);
      break;
    case OMX_CommandFlush:
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable:
      if (nParam1 < kNumPorts && pmil_port_at_once(r, Cmd, nParam1)) {
        OMX_CALLBACKTYPE cb = r->cb;
        OMX_PTR app = r->app;
        pthread_mutex_unlock(&r->mutex);
        if (cmd == OMX_CommandPortDisable && nParam1 == kClockPort)
          pmil_do(r, PMIL_PENDING::kFreeClock);
        cb.EventHandler(&r->omx, app, OMX_EventCmdComplete, Cmd, nParam1, pCmdData);
        return OMX_ErrorNone;
      }
      if (nParam1 == OMX_ALL) {
        // One command a port, each reported with its own port.
        for (OMX_U32 port = 0; port < kNumPorts && err == OMX_ErrorNone; port++)
          err = pmil_plan_port(r, Cmd, port, pCmdData);
      } else if (nParam1 < kNumPorts) {
        err = pmil_plan_port(r, Cmd, nParam1, pCmdData);
      } else {
        err = OMX_ErrorBadPortIndex;
      }
      break;
    case OMX_CommandMarkBuffer: {
      auto *mark = static_cast<OMX_MARKTYPE *>(pCmdData);
      if (nParam1 != 0 && nParam1 != OMX_ALL)
        err = nParam1 < kNumPorts ? OMX_ErrorUnsupportedSetting : OMX_ErrorBadPortIndex;
      else if (!mark)
        err = OMX_ErrorBadParameter;
      else {
        // Taken now: it marks the next audio buffer sent after this call.
        r->marks.push_back(*mark);
        err = pmil_marker(r, pmil_local(OMX_CommandMarkBuffer, 0, pCmdData, OMX_ErrorNone));
      }
      break;
    }
    default:
      err = OMX_ErrorBadParameter;
      break;
    }
  }
  pthread_mutex_unlock(&r->mutex);
  return err;
}

OMX_ERRORTYPE pmil_inner_event(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_EVENTTYPE eEvent,
                               OMX_U32 nData1, OMX_U32 nData2, OMX_PTR pEventData)
{
  auto *r = static_cast<PMIL_RENDER *>(pAppData);
  GOMX_COMPONENT *comp = &r->sink->gcomp;
  // The component reports each command once, on its own thread; a buffer
  // freed too early is reported on the freeing thread, maybe that one too.
  bool command_report =
      (eEvent == OMX_EventCmdComplete || eEvent == OMX_EventError) &&
      nData1 != static_cast<OMX_U32>(OMX_ErrorPortUnpopulated) &&
      pthread_equal(pthread_self(), comp->component_thread);

  pthread_mutex_lock(&r->mutex);
  if (command_report && !r->pending.empty()) {
    PMIL_PENDING p = r->pending.front();
    r->pending.pop_front();
    bool ok = eEvent == OMX_EventCmdComplete;
    if (p.kind == PMIL_PENDING::kLocal && ok && p.error != OMX_ErrorNone) {
      ok = false;
      nData1 = static_cast<OMX_U32>(p.error);
    }
    if (ok && (p.kind == PMIL_PENDING::kState || p.kind == PMIL_PENDING::kLocal) &&
        p.cmd == OMX_CommandStateSet)
      r->state = static_cast<OMX_STATETYPE>(p.param);
    if (!ok && p.cmd == OMX_CommandStateSet && r->pending.empty())
      r->planned = r->state; // what was planned past a failure did not happen
    OMX_CALLBACKTYPE cb = r->cb;
    OMX_PTR app = r->app;
    pthread_mutex_unlock(&r->mutex);
    pmil_do(r, ok ? p.action : p.undo);
    if (p.kind == PMIL_PENDING::kSilent || !cb.EventHandler)
      return OMX_ErrorNone;
    if (ok)
      cb.EventHandler(&r->omx, app, OMX_EventCmdComplete, p.cmd, p.param, p.data);
    else
      cb.EventHandler(&r->omx, app, OMX_EventError, nData1, 0, nullptr);
    return OMX_ErrorNone;
  }
  // A fatal error of the component leaves it Invalid.
  if (eEvent == OMX_EventError && nData1 == static_cast<OMX_U32>(OMX_ErrorInvalidState))
    r->state = r->planned = OMX_StateInvalid;
  OMX_CALLBACKTYPE cb = r->cb;
  OMX_PTR app = r->app;
  pthread_mutex_unlock(&r->mutex);
  if (cb.EventHandler)
    cb.EventHandler(&r->omx, app, eEvent, nData1, nData2, pEventData);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pmil_get_state(OMX_HANDLETYPE hComponent, OMX_STATETYPE *pState)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!pState)
    return OMX_ErrorBadParameter;
  pthread_mutex_lock(&r->mutex);
  // The component's own fatal state shows through at once.
  *pState = gomx_state(&r->sink->gcomp) == OMX_StateInvalid ? OMX_StateInvalid : r->state;
  pthread_mutex_unlock(&r->mutex);
  return OMX_ErrorNone;
}
