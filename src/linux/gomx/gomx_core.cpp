// Component set-up and teardown, port lookup, events, and the entry points
// that read the component without changing it.
#include <string.h>

#include "linux/gomx/gomx.h"
#include "linux/OMXSizes.h"

void gomx_init(GOMX_COMPONENT *comp, const char *name, OMX_PTR pAppData,
               OMX_CALLBACKTYPE *pCallbacks, GOMX_PORT *ports, size_t nports)
{
  omx_init(comp->omx);
  comp->omx.pApplicationPrivate = pAppData;
  comp->omx.GetComponentVersion = gomx_get_component_version;
  comp->omx.SendCommand = gomx_send_command;
  comp->omx.GetParameter = gomx_get_parameter;
  comp->omx.GetState = gomx_get_state;
  comp->omx.ComponentTunnelRequest = gomx_component_tunnel_request;
  comp->omx.UseBuffer = gomx_use_buffer;
  comp->omx.AllocateBuffer = gomx_allocate_buffer;
  comp->omx.FreeBuffer = gomx_free_buffer;
  comp->omx.EmptyThisBuffer = gomx_empty_this_buffer;
  comp->omx.FillThisBuffer = gomx_fill_this_buffer;
  comp->omx.SetCallbacks = gomx_set_callbacks;
  comp->omx.UseEGLImage = gomx_use_egl_image;
  comp->omx.ComponentRoleEnum = gomx_component_role_enum;

  comp->name = name;
  // Without callbacks the component has no event handler: it then refuses
  // commands until SetCallbacks installs one.
  if (pCallbacks)
    comp->cb = *pCallbacks;
  else
    memset(&comp->cb, 0, sizeof comp->cb);
  comp->state = OMX_StateLoaded;
  comp->nports = nports;
  comp->ports = ports;
  gomxq_init(&comp->cmdq, 0);
  // Monotonic: the component thread's one timed wait (a refused supplier
  // buffer offered again) must not follow the wall clock.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&comp->cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&comp->mutex, nullptr);

  // Ports first: the component thread may look at them as soon as it runs.
  for (size_t i = 0; i < nports; i++) {
    GOMX_PORT *port = &ports[i];
    pthread_cond_init(&port->cond_no_buffers, nullptr);
    pthread_cond_init(&port->cond_populated, nullptr);
    pthread_cond_init(&port->cond_idle, nullptr);
    gomxq_init(&port->tunnel_supplierq, gomx_header_link_offset(port->def.eDir));
  }

  if (pthread_create(&comp->component_thread, nullptr, gomx_worker, comp) != 0) {
    // A component that cannot run commands is of no use: it refuses them.
    comp->component_thread = 0;
    comp->state = OMX_StateInvalid;
    GOMX_LOG(2, comp, nullptr, "cannot start the component thread\n");
  }
}

void gomx_fini(GOMX_COMPONENT *comp)
{
  GOMX_LOG(2, comp, nullptr, "destroying\n");

  // Invalid ends the component thread at its next look, and every wait of
  // it (population, release, supplier buffers) gives up on seeing it.
  pthread_mutex_lock(&comp->mutex);
  comp->tearing_down = true;
  gomx_set_state(comp, OMX_StateInvalid);
  pthread_cond_broadcast(&comp->cond);
  for (size_t i = 0; i < comp->nports; i++) {
    GOMX_PORT *port = &comp->ports[i];
    pthread_cond_broadcast(&port->cond_no_buffers);
    pthread_cond_broadcast(&port->cond_populated);
    pthread_cond_broadcast(&port->cond_idle);
  }
  pthread_mutex_unlock(&comp->mutex);

  if (comp->component_thread)
    pthread_join(comp->component_thread, nullptr);
  comp->component_thread = 0;

  // A worker the component thread did not join (torn down while executing,
  // or one that ended by itself after a fatal error) must not outlive the
  // record: tell it to stop and wait for it.
  pthread_mutex_lock(&comp->mutex);
  pthread_t worker = comp->worker_thread;
  if (worker) {
    gomx_set_wanted_state(comp, OMX_StateInvalid);
    if (comp->statechange)
      comp->statechange(comp);
  }
  pthread_mutex_unlock(&comp->mutex);
  if (worker) {
    pthread_join(worker, nullptr);
    comp->worker_thread = 0;
  }

  // Headers the client never freed, and the data blocks of supplier buffers
  // (the peer, which owns their headers, may be gone already).
  __gomx_buffer_release_all(&comp->buffers);

  for (size_t i = 0; i < comp->nports; i++) {
    GOMX_PORT *port = &comp->ports[i];
    pthread_cond_destroy(&port->cond_no_buffers);
    pthread_cond_destroy(&port->cond_populated);
    pthread_cond_destroy(&port->cond_idle);
  }
  pthread_mutex_destroy(&comp->mutex);
  pthread_cond_destroy(&comp->cond);
}

GOMX_PORT *gomx_get_port(GOMX_COMPONENT *comp, size_t idx)
{
  return idx < comp->nports ? &comp->ports[idx] : nullptr;
}

void __gomx_event(GOMX_COMPONENT *comp, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                  OMX_PTR pEventData)
{
  // A client that is freeing the component hears nothing more from it.
  if (!comp->cb.EventHandler || comp->tearing_down)
    return;
  OMX_CALLBACKTYPE cb = comp->cb;
  OMX_PTR app = comp->omx.pApplicationPrivate;
  // Released so that the client may call back in from its handler.
  pthread_mutex_unlock(&comp->mutex);
  cb.EventHandler(&comp->omx, app, eEvent, nData1, nData2, pEventData);
  pthread_mutex_lock(&comp->mutex);
}

OMX_ERRORTYPE gomx_get_component_version(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                         OMX_VERSIONTYPE *pComponentVersion,
                                         OMX_VERSIONTYPE *pSpecVersion,
                                         OMX_UUIDTYPE *pComponentUUID)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (!pComponentName || !pComponentVersion || !pSpecVersion || !pComponentUUID)
    return OMX_ErrorBadParameter;
  GOMX_LOG(0, comp, nullptr, "enter\n");
  // The standard name buffer holds 128 bytes.
  strncpy(pComponentName, comp->name, 127);
  pComponentName[127] = '\0';
  omx_set_version(*pComponentVersion);
  omx_set_version(*pSpecVersion);
  memcpy(*pComponentUUID, &hComponent, sizeof hComponent);
  return OMX_ErrorNone;
}

// Counts the ports of one domain: the first one's position and how many.
static OMX_ERRORTYPE gomx_count_domain_ports(GOMX_COMPONENT *comp, OMX_PTR param,
                                             OMX_PORTDOMAINTYPE domain)
{
  OMX_PORT_PARAM_TYPE *p;
  OMX_ERRORTYPE err = omx_cast(p, param);
  if (err != OMX_ErrorNone)
    return err;
  p->nPorts = 0;
  p->nStartPortNumber = 0;
  for (size_t i = 0; i < comp->nports; i++) {
    if (comp->ports[i].def.eDomain != domain)
      continue;
    if (p->nPorts == 0)
      p->nStartPortNumber = static_cast<OMX_U32>(i);
    p->nPorts++;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE gomx_get_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                 OMX_PTR pComponentParameterStructure)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (gomx_state(comp) == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  uint32_t index = omx_enum_value(nParamIndex);
  GOMX_LOG(0, comp, nullptr, "called %x, %p\n", static_cast<unsigned>(index),
           pComponentParameterStructure);

  switch (index) {
  case OMX_IndexParamAudioInit:
    return gomx_count_domain_ports(comp, pComponentParameterStructure, OMX_PortDomainAudio);
  case OMX_IndexParamImageInit:
    return gomx_count_domain_ports(comp, pComponentParameterStructure, OMX_PortDomainImage);
  case OMX_IndexParamVideoInit:
    return gomx_count_domain_ports(comp, pComponentParameterStructure, OMX_PortDomainVideo);
  case OMX_IndexParamOtherInit:
    return gomx_count_domain_ports(comp, pComponentParameterStructure, OMX_PortDomainOther);
  case OMX_IndexParamPortDefinition: {
    OMX_PARAM_PORTDEFINITIONTYPE *def;
    OMX_ERRORTYPE err = omx_cast(def, pComponentParameterStructure);
    if (err != OMX_ErrorNone)
      return err;
    GOMX_PORT *port = gomx_get_port(comp, def->nPortIndex);
    if (!port)
      return OMX_ErrorBadPortIndex;
    // The definition changes under the mutex (port commands, population).
    pthread_mutex_lock(&comp->mutex);
    memcpy(def, &port->def, sizeof *def);
    pthread_mutex_unlock(&comp->mutex);
    return OMX_ErrorNone;
  }
  default:
    GOMX_LOG(2, comp, nullptr, "UNSUPPORTED %x, %p\n", static_cast<unsigned>(index),
             pComponentParameterStructure);
    return OMX_ErrorNotImplemented;
  }
}

OMX_ERRORTYPE gomx_get_state(OMX_HANDLETYPE hComponent, OMX_STATETYPE *pState)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  if (!pState)
    return OMX_ErrorBadParameter;
  *pState = gomx_state(comp);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE gomx_set_callbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE *pCallbacks,
                                 OMX_PTR pAppData)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  OMX_STATETYPE state = gomx_state(comp);
  if (state == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  if (state != OMX_StateLoaded)
    return OMX_ErrorIncorrectStateOperation;
  if (!pCallbacks)
    return OMX_ErrorBadParameter;
  pthread_mutex_lock(&comp->mutex);
  comp->omx.pApplicationPrivate = pAppData;
  comp->cb = *pCallbacks;
  pthread_mutex_unlock(&comp->mutex);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE gomx_use_egl_image(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR,
                                 void *)
{
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE gomx_component_role_enum(OMX_HANDLETYPE, OMX_U8 *, OMX_U32)
{
  return OMX_ErrorNotImplemented;
}
