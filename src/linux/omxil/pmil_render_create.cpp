// The standard face's creation and teardown, and the entries that only pass
// buffers and callbacks between the client and the render component.
#include <new>

#include "linux/omxil/pmil_render.h"

namespace {

// Null comes back for a null handle or one whose pComponentPrivate is null; the entries below turn
// that into an error before they touch the component.
OMX_COMPONENTTYPE *pmil_inner(OMX_HANDLETYPE h)
{
  PMIL_RENDER *r = pmil_from_handle(h);
  return r ? r->inner : nullptr;
}

OMX_ERRORTYPE pmil_get_component_version(OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE *cv,
                                         OMX_VERSIONTYPE *sv, OMX_UUIDTYPE *uuid)
{
  OMX_COMPONENTTYPE *in = pmil_inner(h);
  if (!in || !name || !cv || !sv || !uuid)
    return OMX_ErrorBadParameter;
  return in->GetComponentVersion(in, name, cv, sv, uuid);
}

// The component's buffer header reaches the client unwrapped, so FreeBuffer and EmptyThisBuffer
// can pass it straight back. Null data is refused here; a client without memory of its own uses
// AllocateBuffer.
OMX_ERRORTYPE pmil_use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port,
                              OMX_PTR app, OMX_U32 size, OMX_U8 *data)
{
  OMX_COMPONENTTYPE *in = pmil_inner(h);
  if (!in)
    return OMX_ErrorInvalidComponent;
  if (!data)
    return OMX_ErrorBadParameter;
  return in->UseBuffer(in, pp, port, app, size, data);
}

OMX_ERRORTYPE pmil_allocate_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port,
                                   OMX_PTR app, OMX_U32 size)
{
  OMX_COMPONENTTYPE *in = pmil_inner(h);
  return in ? in->AllocateBuffer(in, pp, port, app, size) : OMX_ErrorInvalidComponent;
}

OMX_ERRORTYPE pmil_free_buffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr)
{
  OMX_COMPONENTTYPE *in = pmil_inner(h);
  return in ? in->FreeBuffer(in, port, hdr) : OMX_ErrorInvalidComponent;
}

// Prepares the buffer in place, then passes it on: mark targets are translated from this handle to
// the component's, an audio buffer may take a queued mark, and its samples are scaled.
OMX_ERRORTYPE pmil_empty_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr)
{
  PMIL_RENDER *r = pmil_from_handle(h);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!hdr)
    return OMX_ErrorBadParameter;
  // A mark aimed at this handle is the component's to report.
  if (hdr->hMarkTargetComponent == &r->omx)
    hdr->hMarkTargetComponent = r->inner;
  if (hdr->nInputPortIndex == 0) {
    pthread_mutex_lock(&r->mutex);
    // A mark the client put in the header itself wins; the queued one then waits for the next
    // audio buffer without a mark. Marks leave in the order MarkBuffer stored them.
    if (!r->marks.empty() && !hdr->hMarkTargetComponent) {
      OMX_MARKTYPE m = r->marks.front();
      r->marks.pop_front();
      hdr->hMarkTargetComponent = m.hMarkTargetComponent == &r->omx ? r->inner
                                                                     : m.hMarkTargetComponent;
      hdr->pMarkData = m.pMarkData;
    }
    OMX_U32 gain = r->gain;
    // Unlocked before scaling and before EmptyThisBuffer, as a callback from inside that call
    // would take this mutex again in pmil_inner_empty_done. The bounds test below subtracts rather
    // than adds, so that a huge nOffset cannot wrap: with nAllocLen 4096 and nFilledLen 4000, an
    // offset up to 96 passes. Its nFilledLen check must come first, or the subtraction itself
    // could wrap.
    pthread_mutex_unlock(&r->mutex);
    // The client's data, given to us to play: scaled where it lies, and
    // only inside the bounds the component checks as well.
    if (gain != 0x10000 && hdr->pBuffer && hdr->nFilledLen <= hdr->nAllocLen &&
        hdr->nOffset <= hdr->nAllocLen - hdr->nFilledLen)
      pmil_apply_gain(hdr->pBuffer + hdr->nOffset, hdr->nFilledLen, r->sink->pcm, gain);
  }
  return r->inner->EmptyThisBuffer(r->inner, hdr);
}

OMX_ERRORTYPE pmil_fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *)
{
  // Both ports take data in; there is nothing to fill.
  return pmil_from_handle(h) ? OMX_ErrorBadPortIndex : OMX_ErrorInvalidComponent;
}

// Allowed only while the client's view of the state is Loaded. The callbacks are copied, so the
// caller's structure need not outlive the call, and they change together with app under the mutex,
// so that no report pairs new callbacks with old data.
OMX_ERRORTYPE pmil_set_callbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE *cb, OMX_PTR app)
{
  PMIL_RENDER *r = pmil_from_handle(h);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!cb)
    return OMX_ErrorBadParameter;
  pthread_mutex_lock(&r->mutex);
  OMX_ERRORTYPE err = OMX_ErrorNone;
  if (r->state == OMX_StateInvalid)
    err = OMX_ErrorInvalidState;
  else if (r->state != OMX_StateLoaded)
    err = OMX_ErrorIncorrectStateOperation;
  else {
    r->cb = *cb;
    r->app = app;
  }
  pthread_mutex_unlock(&r->mutex);
  return err;
}

OMX_ERRORTYPE pmil_use_egl_image(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR,
                                 void *)
{
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE pmil_deinit(OMX_HANDLETYPE h)
{
  PMIL_RENDER *r = pmil_from_handle(h);
  if (!r)
    return OMX_ErrorInvalidComponent;
  // The component goes first, because its callbacks use r and r->mutex. The client's handle is a
  // member of r, so it ends with the delete.
  PCMOUT_FreeHandle(r->inner);
  pthread_mutex_destroy(&r->mutex);
  r->omx.pComponentPrivate = nullptr;
  delete r;
  return OMX_ErrorNone;
}

// The component's buffers come back to the client with its own app data and
// this handle, whatever the header carries. The component passes the header's
// pAppPrivate; which face it belongs to is its own application data.
OMX_ERRORTYPE pmil_inner_empty_done(OMX_HANDLETYPE hInner, OMX_PTR, OMX_BUFFERHEADERTYPE *hdr)
{
  auto *r = static_cast<PMIL_RENDER *>(
      static_cast<OMX_COMPONENTTYPE *>(hInner)->pApplicationPrivate);
  // Callbacks and app data are copied under the mutex and used after it is released: a client
  // often sends the next buffer from EmptyBufferDone, and pmil_empty_this_buffer locks the same
  // mutex.
  pthread_mutex_lock(&r->mutex);
  OMX_CALLBACKTYPE cb = r->cb;
  OMX_PTR client_app = r->app;
  pthread_mutex_unlock(&r->mutex);
  // Undoes the swap made in pmil_empty_this_buffer, so the client sees the handle it knows as the
  // mark's target.
  if (hdr->hMarkTargetComponent == r->inner)
    hdr->hMarkTargetComponent = &r->omx;
  return cb.EmptyBufferDone ? cb.EmptyBufferDone(&r->omx, client_app, hdr) : OMX_ErrorNotReady;
}

// Nothing to pass on, since pmil_fill_this_buffer refuses each request without involving the
// component.
OMX_ERRORTYPE pmil_inner_fill_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *)
{
  return OMX_ErrorNone;
}

// The PCM renderer role's default mode.
OMX_ERRORTYPE pmil_set_default_pcm(OMX_COMPONENTTYPE *inner)
{
  // Two channels of 16 bits make 4 bytes a frame, or 192000 bytes a second at 48 kHz. Signed,
  // linear and little-endian is also the layout pmil_apply_gain can scale.
  OMX_AUDIO_PARAM_PCMMODETYPE pcm{};
  omx_init(pcm);
  pcm.nPortIndex = 0;
  pcm.nChannels = 2;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = 48000;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  pcm.eChannelMapping[0] = OMX_AUDIO_ChannelLF;
  pcm.eChannelMapping[1] = OMX_AUDIO_ChannelRF;
  return inner->SetParameter(inner, OMX_IndexParamAudioPcm, &pcm);
}

} // namespace

// The component is made first and the face filled in around it. *pHandle is written last, so on an
// error the client's variable keeps its value.
OMX_ERRORTYPE pmil_render_create(OMX_HANDLETYPE *pHandle, OMX_PTR pAppData,
                                 OMX_CALLBACKTYPE *pCallbacks)
{
  if (!pHandle || !pCallbacks)
    return OMX_ErrorBadParameter;
  // The parentheses matter: they zero the plain members before the deques are constructed. With
  // nothrow, running out of memory becomes an OMX error instead of an exception crossing a C
  // interface.
  auto *r = new (std::nothrow) PMIL_RENDER();
  if (!r)
    return OMX_ErrorInsufficientResources;
  // One static table serves every face, as it holds nothing of any single one; r travels as the
  // component's application data and tells the callbacks whose report it is.
  static OMX_CALLBACKTYPE inner_cb = {pmil_inner_event, pmil_inner_empty_done,
                                      pmil_inner_fill_done};
  OMX_HANDLETYPE inner = nullptr;
  OMX_ERRORTYPE err =
      PCMOUT_GetHandle(&inner, const_cast<OMX_STRING>(PCMOUT_COMPONENT_NAME), r, &inner_cb);
  if (err != OMX_ErrorNone) {
    delete r;
    return err;
  }
  r->inner = static_cast<OMX_COMPONENTTYPE *>(inner);
  r->sink = pcmoutsink_from_handle(inner);
  err = pmil_set_default_pcm(r->inner);
  if (err != OMX_ErrorNone) {
    PCMOUT_FreeHandle(inner);
    delete r;
    return err;
  }
  // Until a clock is tunnelled, the device's pace.
  pcmout_set_scale(r->sink, 0x10000);

  // Initialised only after the steps that can fail, which is why the error paths above delete r
  // without destroying a mutex.
  pthread_mutex_init(&r->mutex, nullptr);
  r->cb = *pCallbacks;
  r->app = pAppData;
  // Equal at the start because no command is pending; planned then runs ahead of state as commands
  // are sent.
  r->state = r->planned = OMX_StateLoaded;
  omx_init(r->priority);
  // Q16, so 0x10000 is 1.0 and pmil_empty_this_buffer skips the scaling. A gain of 0x8000 would
  // turn a sample of 1000 into 1000 * 32768 >> 16 = 500.
  r->gain = 0x10000;
  r->mute = OMX_FALSE;
  omx_init(r->volume);
  // Full volume on a linear scale of 0 to 100, in agreement with the gain of 1.0 set above.
  r->volume.bLinear = OMX_TRUE;
  r->volume.sVolume.nValue = 100;
  r->volume.sVolume.nMin = 0;
  r->volume.sVolume.nMax = 100;

  OMX_COMPONENTTYPE &omx = r->omx;
  omx_init(omx);
  // The link pmil_from_handle follows; without it every entry would take the handle for an invalid
  // one.
  omx.pComponentPrivate = r;
  omx.pApplicationPrivate = pAppData;
  omx.GetComponentVersion = pmil_get_component_version;
  omx.SendCommand = pmil_send_command;
  omx.GetParameter = pmil_get_parameter;
  omx.SetParameter = pmil_set_parameter;
  omx.GetConfig = pmil_get_config;
  omx.SetConfig = pmil_set_config;
  omx.GetExtensionIndex = pmil_get_extension_index;
  omx.GetState = pmil_get_state;
  omx.ComponentTunnelRequest = pmil_tunnel_request;
  omx.UseBuffer = pmil_use_buffer;
  omx.AllocateBuffer = pmil_allocate_buffer;
  omx.FreeBuffer = pmil_free_buffer;
  omx.EmptyThisBuffer = pmil_empty_this_buffer;
  omx.FillThisBuffer = pmil_fill_this_buffer;
  omx.SetCallbacks = pmil_set_callbacks;
  // Reached from OMX_FreeHandle by way of pmil_render_free.
  omx.ComponentDeInit = pmil_deinit;
  omx.UseEGLImage = pmil_use_egl_image;
  omx.ComponentRoleEnum = pmil_role_enum;
  *pHandle = &omx;
  return OMX_ErrorNone;
}
