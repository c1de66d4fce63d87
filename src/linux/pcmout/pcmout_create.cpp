// Creation and teardown of "OMX.alsa.audio_render", its port defaults and
// its state-change hook.
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "linux/pcmout/alsasink.h"

// Builds the sink as one zeroed allocation that holds the component, its two input ports (0 for
// audio, 1 for the clock) and the worker's wake objects. PCMOUT_GetHandle checks the name and
// hands over to pcmoutsink_create, which fills in the ports and the wake objects before gomx_init
// and installs the component's own handlers after it. PCMOUT_FreeHandle comes back through
// ComponentDeInit to pcmoutsink_deinit, which undoes this in reverse. State changes and clock
// updates reach the worker through pcmout_wake_worker.
static void pcmoutsink_port_defaults(OMX_PARAM_PORTDEFINITIONTYPE &def, OMX_U32 index,
                                     OMX_U32 count, OMX_U32 size, OMX_PORTDOMAINTYPE domain)
{
  omx_init(def);
  def.nPortIndex = index;
  def.eDir = OMX_DirInput;
  def.nBufferCountActual = count;
  def.nBufferCountMin = count;
  def.nBufferSize = size;
  def.bEnabled = OMX_TRUE;
  def.bPopulated = OMX_FALSE;
  def.eDomain = domain;
  def.bBuffersContiguous = OMX_FALSE;
  def.nBufferAlignment = 4;
}

OMX_ERRORTYPE pcmoutsink_create(OMX_HANDLETYPE *pHandle, OMX_PTR pAppData,
                                OMX_CALLBACKTYPE *pCallbacks)
{
  auto *sink = static_cast<OMX_ALSASINK *>(calloc(1, sizeof(OMX_ALSASINK)));
  if (!sink)
    return OMX_ErrorInsufficientResources;
  // At most size - 1 bytes are copied, and calloc zeroed the last one, so the name stays
  // terminated.
  strncpy(sink->device_name, "default", sizeof sink->device_name - 1);
  gomxq_init(&sink->playq, offsetof(OMX_BUFFERHEADERTYPE, pInputPortPrivate));

  GOMX_PORT &audio = sink->port_data[0];
  // Four buffers of 8192 bytes make 32768 bytes: for 16-bit stereo that is 8192 frames, about 171
  // ms at 48 kHz.
  pcmoutsink_port_defaults(audio.def, 0, 4, 8192, OMX_PortDomainAudio);
  audio.def.format.audio.cMIMEType = const_cast<OMX_STRING>("raw/audio");
  audio.def.format.audio.pNativeRender = nullptr;
  audio.def.format.audio.bFlagErrorConcealment = OMX_FALSE;
  audio.def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
  audio.do_buffer = pcmoutsink_audio_do_buffer;
  audio.flush = pcmoutsink_audio_flush;
  audio.buffer_taken = pcmoutsink_audio_taken;

  GOMX_PORT &clock = sink->port_data[1];
  // One buffer, just large enough for the record that pcmout_read_clock takes the scale from.
  pcmoutsink_port_defaults(clock.def, 1, 1, sizeof(OMX_TIME_MEDIATIMETYPE), OMX_PortDomainOther);
  clock.def.format.other.eFormat = OMX_OTHER_FormatTime;
  clock.do_buffer = pcmoutsink_clock_do_buffer;
  clock.read_home = pcmoutsink_clock_read_home;

  // cond_play exists before the component thread can run a command.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Deadlines for timed waits on cond_play must come from CLOCK_MONOTONIC; a change of the wall
  // clock then cannot stretch or cut a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&sink->cond_play, &attr);
  pthread_condattr_destroy(&attr);
  sink->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // gomx_init has not run yet, so only the condition and the memory are undone here, without
  // pcmoutsink_deinit.
  if (sink->wake_fd < 0) {
    pthread_cond_destroy(&sink->cond_play);
    free(sink);
    return OMX_ErrorInsufficientResources;
  }

  GOMX_COMPONENT *comp = &sink->gcomp;
  gomx_init(comp, PCMOUT_COMPONENT_NAME, pAppData, pCallbacks, sink->port_data, 2);
  comp->omx.SetParameter = pcmoutsink_set_parameter;
  comp->omx.GetConfig = pcmoutsink_get_config;
  comp->omx.SetConfig = pcmoutsink_set_config;
  comp->omx.GetExtensionIndex = pcmoutsink_get_extension_index;
  comp->omx.ComponentDeInit = pcmoutsink_deinit;
  comp->worker = pcmoutsink_worker;
  comp->statechange = pcmoutsink_statechange;

  *pHandle = &comp->omx;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pcmoutsink_deinit(OMX_HANDLETYPE hComponent)
{
  OMX_ALSASINK *sink = pcmoutsink_from_handle(hComponent);
  if (!sink)
    return OMX_ErrorInvalidComponent;
  // Stops and joins the component thread and any worker still running.
  gomx_fini(&sink->gcomp);
  // Only after the join can no thread still wait on cond_play or use wake_fd; the memory goes last
  // because the component is embedded in it.
  pthread_cond_destroy(&sink->cond_play);
  close(sink->wake_fd);
  free(sink);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pcmoutsink_statechange(GOMX_COMPONENT *comp)
{
  // A worker in its timed wait looks at the wanted state at once.
  pcmout_wake_worker(pcmoutsink_from(comp));
  return OMX_ErrorNone;
}

void pcmout_wake_worker(OMX_ALSASINK *sink)
{
  // The signal is lost when nobody is waiting, while the eventfd stays readable until its counter
  // is read.
  pthread_cond_signal(&sink->cond_play);
  uint64_t one = 1;
  // Non-blocking: a counter already set wakes the worker just the same.
  ssize_t n = write(sink->wake_fd, &one, sizeof one);
  (void)n;
}

extern "C" OMX_ERRORTYPE PCMOUT_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName,
                                          OMX_PTR pAppData, OMX_CALLBACKTYPE *pCallbacks)
{
  if (!pHandle || !cComponentName)
    return OMX_ErrorBadParameter;
  if (strcmp(cComponentName, PCMOUT_COMPONENT_NAME) != 0)
    return OMX_ErrorComponentNotFound;
  return pcmoutsink_create(pHandle, pAppData, pCallbacks);
}

extern "C" OMX_ERRORTYPE PCMOUT_FreeHandle(OMX_HANDLETYPE hComponent)
{
  if (!hComponent)
    return OMX_ErrorInvalidComponent;
  OMX_COMPONENTTYPE *omx = static_cast<OMX_COMPONENTTYPE *>(hComponent);
  // After success the handle is dangling, since the sink that contains it has been freed.
  return omx->ComponentDeInit(hComponent);
}
