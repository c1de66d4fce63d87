// SendCommand, the component thread, the state machine and port commands.
#include <stdlib.h>
#include <time.h>

#include "linux/gomx/gomx.h"

// Keeps count of the commands queued whose buffers a client may give or take
// as soon as SendCommand has returned, before the component thread takes them
// up (delta +1 when queued, -1 when taken up; mutex held).
static void gomx_count_pending(GOMX_COMPONENT *comp, const GOMX_COMMAND *cmd, int delta)
{
  size_t *count = nullptr;
  GOMX_PORT *port = gomx_get_port(comp, cmd->param);
  if (cmd->cmd == OMX_CommandStateSet && cmd->param == OMX_StateIdle)
    count = &comp->pending_idle;
  else if (cmd->cmd == OMX_CommandStateSet && cmd->param == OMX_StateLoaded)
    count = &comp->pending_loaded;
  else if (cmd->cmd == OMX_CommandPortEnable && port)
    count = &port->pending_enable;
  else if (cmd->cmd == OMX_CommandPortDisable && port)
    count = &port->pending_disable;
  if (count)
    *count += static_cast<size_t>(delta);
}

OMX_ERRORTYPE gomx_send_command(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                                OMX_PTR pCmdData)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (gomx_state(comp) == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  pthread_mutex_lock(&comp->mutex);
  bool has_handler = comp->cb.EventHandler != nullptr;
  pthread_mutex_unlock(&comp->mutex);
  if (!has_handler)
    return OMX_ErrorNotReady;

  GOMX_COMMAND *cmd = static_cast<GOMX_COMMAND *>(calloc(1, sizeof *cmd));
  if (!cmd)
    return OMX_ErrorInsufficientResources;
  uint32_t cmd_value = omx_enum_value(Cmd);
  GOMX_LOG(2, comp, nullptr, "SendCommand %x, %x, %p\n", static_cast<unsigned>(cmd_value),
           static_cast<unsigned>(nParam1), pCmdData);
  cmd->cmd = cmd_value;
  cmd->param = nParam1;
  cmd->data = pCmdData;

  pthread_mutex_lock(&comp->mutex);
  // The component thread may have ended since the test above; a command
  // queued now would never run nor be released.
  if (gomx_state(comp) == OMX_StateInvalid) {
    pthread_mutex_unlock(&comp->mutex);
    free(cmd);
    return OMX_ErrorInvalidState;
  }
  gomxq_enqueue(&comp->cmdq, cmd);
  gomx_count_pending(comp, cmd, 1);
  pthread_mutex_unlock(&comp->mutex);
  // After the unlock: woken at once on a single core, the component thread
  // would only block on the mutex still held here.
  pthread_cond_signal(&comp->cond);
  return OMX_ErrorNone;
}

// Hands the supplier buffers that are at home to the peers. Each port gets
// one pass over the buffers it holds now, so a peer that gives a buffer
// straight back cannot keep us here. True when a peer refused one (a clock
// not yet in Executing does): it is offered again a little later.
static bool gomx_feed_tunnels(GOMX_COMPONENT *comp)
{
  bool refused = false;
  for (size_t i = 0; i < comp->nports; i++) {
    GOMX_PORT *port = &comp->ports[i];
    if (!gomx_port_supplies(port))
      continue;
    for (size_t n = port->tunnel_supplierq.num; n > 0 && gomx_supplier_sends(comp, port); n--) {
      auto *hdr = static_cast<OMX_BUFFERHEADERTYPE *>(gomxq_dequeue(&port->tunnel_supplierq));
      if (!hdr)
        break;
      if (__gomx_supplier_send(comp, port, hdr) != OMX_ErrorNone) {
        refused = true;
        break;
      }
    }
  }
  return refused;
}

// Waits for a command or teardown; with a refused supplier buffer to offer
// again, for at most kRefusedRetry.
static void gomx_wait_for_work(GOMX_COMPONENT *comp, bool retry)
{
  if (!retry) {
    pthread_cond_wait(&comp->cond, &comp->mutex);
    return;
  }
  constexpr long kRefusedRetryNs = 20 * 1000000L;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_nsec += kRefusedRetryNs;
  if (ts.tv_nsec > 999999999) {
    ts.tv_nsec -= 1000000000;
    ts.tv_sec += 1;
  }
  pthread_cond_timedwait(&comp->cond, &comp->mutex, &ts);
}

void *gomx_worker(void *ptr)
{
  GOMX_COMPONENT *comp = static_cast<GOMX_COMPONENT *>(ptr);
  // Named, so that top and /proc tell what costs what.
  pthread_setname_np(pthread_self(), "omx-command");
  GOMX_LOG(2, comp, nullptr, "start\n");
  pthread_mutex_lock(&comp->mutex);
  bool retry = false;
  while (gomx_state(comp) != OMX_StateInvalid) {
    auto *cmd = static_cast<GOMX_COMMAND *>(gomxq_dequeue(&comp->cmdq));
    if (cmd) {
      gomx_count_pending(comp, cmd, -1);
      OMX_ERRORTYPE err = gomx_do_command(comp, cmd);
      if (err == OMX_ErrorNone)
        __gomx_event(comp, OMX_EventCmdComplete, cmd->cmd, cmd->param, cmd->data);
      else
        __gomx_event(comp, OMX_EventError, static_cast<OMX_U32>(err), 0, nullptr);
      free(cmd);
    } else {
      gomx_wait_for_work(comp, retry);
    }
    retry = gomx_state(comp) == OMX_StateExecuting && gomx_feed_tunnels(comp);
  }
  // Commands queued behind the end are never run; they are released here.
  while (void *left = gomxq_dequeue(&comp->cmdq))
    free(left);
  pthread_mutex_unlock(&comp->mutex);
  GOMX_LOG(2, comp, nullptr, "stop\n");
  return nullptr;
}

OMX_ERRORTYPE gomx_do_command(GOMX_COMPONENT *comp, GOMX_COMMAND *cmd)
{
  switch (cmd->cmd) {
  case OMX_CommandStateSet:
    GOMX_LOG(2, comp, nullptr, "state %x\n", static_cast<unsigned>(cmd->param));
    return gomx_do_set_state(comp, cmd);
  case OMX_CommandFlush:
  case OMX_CommandPortDisable:
  case OMX_CommandPortEnable: {
    GOMX_PORT *port = gomx_get_port(comp, cmd->param);
    if (!port)
      return OMX_ErrorBadPortIndex;
    GOMX_LOG(2, comp, port, "command %x\n", static_cast<unsigned>(cmd->cmd));
    return gomx_do_port_command(comp, port, cmd);
  }
  default:
    GOMX_LOG(2, comp, nullptr, "UNSUPPORTED %x, %x, %p\n", static_cast<unsigned>(cmd->cmd),
             static_cast<unsigned>(cmd->param), cmd->data);
    return OMX_ErrorNotImplemented;
  }
}

// Waits until every enabled supplier port has all its buffers at home.
static void gomx_wait_supplier_buffers(GOMX_COMPONENT *comp)
{
  for (size_t i = 0; i < comp->nports; i++) {
    GOMX_PORT *port = &comp->ports[i];
    if (!gomx_port_supplies(port) || !port->def.bEnabled)
      continue;
    while (port->tunnel_supplierq.num != port->num_buffers &&
           gomx_state(comp) != OMX_StateInvalid)
      pthread_cond_wait(&port->cond_idle, &comp->mutex);
  }
}

static OMX_ERRORTYPE gomx_transition(GOMX_COMPONENT *comp, OMX_STATETYPE from, OMX_STATETYPE to)
{
  if (from == OMX_StateLoaded && to == OMX_StateIdle) {
    for (size_t i = 0; i < comp->nports; i++) {
      if (!comp->ports[i].def.bEnabled)
        continue;
      OMX_ERRORTYPE err = __gomx_port_populate(comp, &comp->ports[i]);
      if (err != OMX_ErrorNone)
        return err;
    }
    return OMX_ErrorNone;
  }
  if (from == OMX_StateIdle && to == OMX_StateLoaded) {
    for (size_t i = 0; i < comp->nports; i++) {
      OMX_ERRORTYPE err = __gomx_port_unpopulate(comp, &comp->ports[i]);
      if (err != OMX_ErrorNone)
        return err;
    }
    return OMX_ErrorNone;
  }
  if (from == OMX_StateIdle && to == OMX_StateExecuting) {
    if (comp->worker &&
        pthread_create(&comp->worker_thread, nullptr, comp->worker, comp) != 0) {
      comp->worker_thread = 0;
      return OMX_ErrorInsufficientResources;
    }
    return OMX_ErrorNone;
  }
  if (from == OMX_StateExecuting && to == OMX_StateIdle) {
    if (comp->worker_thread) {
      // Released so that the worker can finish what it holds the mutex for.
      pthread_t worker = comp->worker_thread;
      pthread_mutex_unlock(&comp->mutex);
      pthread_join(worker, nullptr);
      pthread_mutex_lock(&comp->mutex);
      comp->worker_thread = 0;
    }
    gomx_wait_supplier_buffers(comp);
    return OMX_ErrorNone;
  }
  return OMX_ErrorIncorrectStateTransition;
}

OMX_ERRORTYPE gomx_do_set_state(GOMX_COMPONENT *comp, GOMX_COMMAND *cmd)
{
  OMX_STATETYPE from = comp->state;
  // Values beyond the enumeration's range are no state of ours; they are
  // held as OMX_StateMax, which no transition accepts either.
  OMX_STATETYPE to = cmd->param <= OMX_StateMax ? static_cast<OMX_STATETYPE>(cmd->param)
                                                : OMX_StateMax;
  if (to == from)
    return OMX_ErrorSameState;
  if (to == OMX_StateInvalid) {
    gomx_set_state(comp, OMX_StateInvalid);
    return OMX_ErrorNone;
  }

  GOMX_LOG(0, comp, nullptr, "starting transition to state %d\n", static_cast<int>(cmd->param));
  gomx_set_wanted_state(comp, to);
  OMX_ERRORTYPE err = comp->statechange ? comp->statechange(comp) : OMX_ErrorNone;
  if (err == OMX_ErrorNone)
    err = gomx_transition(comp, from, to);
  // A wait of the transition gives up when teardown (or a fatal error) made
  // the component Invalid; it must stay Invalid, or the thread never ends.
  if (err == OMX_ErrorNone && comp->state == OMX_StateInvalid)
    err = OMX_ErrorInvalidState;

  if (err == OMX_ErrorNone) {
    gomx_set_state(comp, to);
    GOMX_LOG(0, comp, nullptr, "transition to state %d: success\n",
             static_cast<int>(cmd->param));
  } else {
    // Teardown may have moved us to Invalid meanwhile; wanted_state follows.
    gomx_set_wanted_state(comp, comp->state);
    GOMX_LOG(0, comp, nullptr, "transition to state %d: result %x\n",
             static_cast<int>(cmd->param), static_cast<unsigned>(err));
  }
  return err;
}

OMX_ERRORTYPE gomx_do_port_command(GOMX_COMPONENT *comp, GOMX_PORT *port, GOMX_COMMAND *cmd)
{
  switch (cmd->cmd) {
  case OMX_CommandFlush:
    return port->flush ? port->flush(comp, port) : OMX_ErrorNone;
  case OMX_CommandPortDisable:
    port->def.bEnabled = OMX_FALSE;
    if (port->flush)
      port->flush(comp, port);
    return __gomx_port_unpopulate(comp, port);
  case OMX_CommandPortEnable: {
    port->def.bEnabled = OMX_TRUE;
    // Buffers offered while this enable waits for them are taken in any state.
    port->enabling = true;
    OMX_ERRORTYPE err = __gomx_port_populate(comp, port);
    port->enabling = false;
    if (err != OMX_ErrorNone)
      port->def.bEnabled = OMX_FALSE;
    return err;
  }
  default:
    return OMX_ErrorNotImplemented;
  }
}
