// The standard face's parameters and configurations: the standard-only ones
// are kept here, the rest go to the render component, and an index neither
// knows is answered as the standard answers it.
#include <math.h>
#include <string.h>

#include "linux/omxil/pmil_render.h"

namespace {

// Answers the parameter, configuration, role and tunnel calls a client makes on the standard
// handle. The four parameter and configuration calls turn the handle into its PMIL_RENDER, then
// refuse a missing record, a null structure and the Invalid state, in that order, before they look
// at the index. What is not settled here goes to r->inner with its answer passed through
// pmil_unsupported. Two locks divide the state: r->mutex covers volume, mute, gain and priority,
// while the component's own mutex covers port definitions and the PCM mode. No function here locks
// one while it holds the other.
constexpr OMX_U32 kNumPorts = 2;

// The component's "not mine" is the standard's "unsupported index".
OMX_ERRORTYPE pmil_unsupported(OMX_ERRORTYPE err)
{
  return err == OMX_ErrorNotImplemented ? OMX_ErrorUnsupportedIndex : err;
}

// A C caller may pass any 32 bits as an index. One past the enumeration's
// range is no index at all: it is answered here, since handing it on would
// load it as the enumeration.
bool pmil_past_indices(const OMX_INDEXTYPE &nIndex)
{
  // The index comes by reference and is read through omx_enum_value, so the test itself does not
  // load it as the enumeration. The by-value calls below are made after this test or after a
  // switch or comparison has matched the index.
  return omx_enum_value(nIndex) > static_cast<uint32_t>(OMX_IndexMax);
}

bool pmil_invalid(PMIL_RENDER *r)
{
  return gomx_state(&r->sink->gcomp) == OMX_StateInvalid;
}

// Port settings may change in Loaded, or on a disabled port.
bool pmil_port_settable(PMIL_RENDER *r, OMX_U32 port)
{
  // The port must already be checked against kNumPorts, as it indexes port_data. State and
  // bEnabled are read under one lock, so the answer does not mix two moments of a transition.
  GOMX_COMPONENT *comp = &r->sink->gcomp;
  pthread_mutex_lock(&comp->mutex);
  bool settable = comp->state == OMX_StateLoaded || !r->sink->port_data[port].def.bEnabled;
  pthread_mutex_unlock(&comp->mutex);
  return settable;
}

OMX_ERRORTYPE pmil_get_port_format(OMX_INDEXTYPE index, OMX_PTR p)
{
  // The callers pass just two indices, so whatever is not the audio one is the other-domain one.
  // Each belongs to one port: asked for audio, port 1 exists but gives OMX_ErrorUnsupportedIndex,
  // and port 2 gives OMX_ErrorBadPortIndex.
  if (omx_enum_value(index) == OMX_IndexParamAudioPortFormat) {
    OMX_AUDIO_PARAM_PORTFORMATTYPE *f;
    OMX_ERRORTYPE err = omx_cast(f, p);
    if (err != OMX_ErrorNone)
      return err;
    if (f->nPortIndex != 0)
      return f->nPortIndex < kNumPorts ? OMX_ErrorUnsupportedIndex : OMX_ErrorBadPortIndex;
    // A client enumerates formats by raising nIndex until OMX_ErrorNoMore; with one format, index
    // 0 succeeds and index 1 ends the list.
    if (f->nIndex > 0)
      return OMX_ErrorNoMore;
    f->eEncoding = OMX_AUDIO_CodingPCM;
    return OMX_ErrorNone;
  }
  OMX_OTHER_PARAM_PORTFORMATTYPE *f;
  OMX_ERRORTYPE err = omx_cast(f, p);
  if (err != OMX_ErrorNone)
    return err;
  if (f->nPortIndex != 1)
    return f->nPortIndex < kNumPorts ? OMX_ErrorUnsupportedIndex : OMX_ErrorBadPortIndex;
  if (f->nIndex > 0)
    return OMX_ErrorNoMore;
  f->eFormat = OMX_OTHER_FormatTime;
  return OMX_ErrorNone;
}

// One format a port: setting it is accepting it.
OMX_ERRORTYPE pmil_set_port_format(OMX_INDEXTYPE index, OMX_PTR p)
{
  if (omx_enum_value(index) == OMX_IndexParamAudioPortFormat) {
    OMX_AUDIO_PARAM_PORTFORMATTYPE *f;
    OMX_ERRORTYPE err = omx_cast(f, p);
    if (err != OMX_ErrorNone)
      return err;
    if (f->nPortIndex >= kNumPorts)
      return OMX_ErrorBadPortIndex;
    // Nothing is stored. Unlike the getter, the right kind of structure on the wrong existing port
    // is OMX_ErrorUnsupportedSetting here, and nIndex is not looked at.
    return f->nPortIndex == 0 && omx_enum_value(f->eEncoding) == OMX_AUDIO_CodingPCM
               ? OMX_ErrorNone
                                                                     : OMX_ErrorUnsupportedSetting;
  }
  OMX_OTHER_PARAM_PORTFORMATTYPE *f;
  OMX_ERRORTYPE err = omx_cast(f, p);
  if (err != OMX_ErrorNone)
    return err;
  if (f->nPortIndex >= kNumPorts)
    return OMX_ErrorBadPortIndex;
  return f->nPortIndex == 1 && omx_enum_value(f->eFormat) == OMX_OTHER_FormatTime
               ? OMX_ErrorNone
                                                                 : OMX_ErrorUnsupportedSetting;
}

OMX_ERRORTYPE pmil_get_supplier(PMIL_RENDER *r, OMX_PTR p)
{
  OMX_PARAM_BUFFERSUPPLIERTYPE *s;
  OMX_ERRORTYPE err = omx_cast(s, p);
  if (err != OMX_ErrorNone)
    return err;
  if (s->nPortIndex >= kNumPorts)
    return OMX_ErrorBadPortIndex;
  const GOMX_PORT &port = r->sink->port_data[s->nPortIndex];
  // Both ports are inputs (pmil_tunnel_request accepts only an output as peer), so when this side
  // supplies the buffers the answer is the input, otherwise the peer's output. Without a tunnel
  // there is no supplier to name.
  if (!port.tunnel_comp)
    s->eBufferSupplier = OMX_BufferSupplyUnspecified;
  else
    s->eBufferSupplier = port.tunnel_supplier ? OMX_BufferSupplyInput : OMX_BufferSupplyOutput;
  return OMX_ErrorNone;
}

// A client may ask for more or larger buffers than the port's minimum; the
// rest of a port definition is the component's.
OMX_ERRORTYPE pmil_set_port_definition(PMIL_RENDER *r, OMX_PTR p)
{
  OMX_PARAM_PORTDEFINITIONTYPE *d;
  OMX_ERRORTYPE err = omx_cast(d, p);
  if (err != OMX_ErrorNone)
    return err;
  // This comes before pmil_port_settable and the port reference below, which both index port_data
  // with the client's number.
  if (d->nPortIndex >= kNumPorts)
    return OMX_ErrorBadPortIndex;
  if (!pmil_port_settable(r, d->nPortIndex))
    return OMX_ErrorIncorrectStateOperation;
  GOMX_COMPONENT *comp = &r->sink->gcomp;
  GOMX_PORT &port = r->sink->port_data[d->nPortIndex];
  if (d->nPortIndex == 0 && omx_enum_value(d->format.audio.eEncoding) != OMX_AUDIO_CodingPCM)
    return OMX_ErrorUnsupportedSetting;
  pthread_mutex_lock(&comp->mutex);
  // The count is tested before either field is written, so a refused request leaves the definition
  // as it was.
  if (d->nBufferCountActual < port.def.nBufferCountMin) {
    pthread_mutex_unlock(&comp->mutex);
    return OMX_ErrorBadParameter;
  }
  port.def.nBufferCountActual = d->nBufferCountActual;
  // Smaller than the minimum: the minimum stays, as the client reads back.
  const OMX_U32 min_size = d->nPortIndex == 0 ? 64 : sizeof(OMX_TIME_MEDIATIMETYPE);
  // On port 0 a request for 10 bytes stores 64 and one for 4096 stores 4096. The clock port's
  // floor is one whole media-time record: pcmout_read_clock takes no scale from a smaller buffer.
  port.def.nBufferSize = d->nBufferSize > min_size ? d->nBufferSize : min_size;
  pthread_mutex_unlock(&comp->mutex);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pmil_get_pcm(PMIL_RENDER *r, OMX_PTR p)
{
  OMX_AUDIO_PARAM_PCMMODETYPE *pcm;
  OMX_ERRORTYPE err = omx_cast(pcm, p);
  if (err != OMX_ErrorNone)
    return err;
  if (pcm->nPortIndex != 0)
    return pcm->nPortIndex < kNumPorts ? OMX_ErrorUnsupportedIndex : OMX_ErrorBadPortIndex;
  GOMX_COMPONENT *comp = &r->sink->gcomp;
  pthread_mutex_lock(&comp->mutex);
  // Copied whole under the lock and handed to the client after it, so the client gets one
  // consistent mode and its memory is not written with the mutex held.
  OMX_AUDIO_PARAM_PCMMODETYPE mode = r->sink->pcm;
  pthread_mutex_unlock(&comp->mutex);
  mode.nSize = sizeof mode;
  mode.nPortIndex = 0;
  memcpy(pcm, &mode, sizeof mode);
  return OMX_ErrorNone;
}

// Q16 gain from the volume and mute the client set.
OMX_U32 pmil_gain(const OMX_AUDIO_CONFIG_VOLUMETYPE &v, OMX_BOOL mute)
{
  // Mute overrides the volume without changing it, so unmuting computes the earlier gain again.
  if (mute)
    return 0;
  double g;
  if (v.bLinear) {
    // With the 0 to 100 range that pmil_volume_config stores, a value of 25 gives 0.25 and a
    // result of 16384. An empty or reversed range counts as full scale, which also avoids dividing
    // by zero.
    OMX_S32 span = v.sVolume.nMax - v.sVolume.nMin;
    g = span > 0 ? double(v.sVolume.nValue - v.sVolume.nMin) / span : 1.0;
  } else {
    // 2000 millibels are a factor of ten in amplitude: 0 gives 1.0 and a result of 65536, -600
    // gives about 0.501 and a result of 32846.
    g = pow(10.0, v.sVolume.nValue / 2000.0); // millibels
  }
  if (g <= 0)
    return 0;
  if (g > 1.0)
    g = 1.0; // no gain above full scale: it would clip
  // After the two limits above the result lies within 0 to 0x10000, where 0x10000 is unity.
  return static_cast<OMX_U32>(lround(g * 0x10000));
}

// Serves both reading and writing of volume and mute. After a successful cast exactly one of v and
// m is set, and that pointer picks the branch from then on.
OMX_ERRORTYPE pmil_volume_config(PMIL_RENDER *r, OMX_INDEXTYPE index, OMX_PTR p, bool set)
{
  OMX_ERRORTYPE err;
  OMX_U32 port;
  OMX_AUDIO_CONFIG_VOLUMETYPE *v = nullptr;
  OMX_AUDIO_CONFIG_MUTETYPE *m = nullptr;
  if (omx_enum_value(index) == OMX_IndexConfigAudioVolume) {
    err = omx_cast(v, p);
    // The port is read only from a structure that passed the cast; the 0 used otherwise is never
    // acted on, since err returns first.
    port = v && err == OMX_ErrorNone ? v->nPortIndex : 0;
  } else {
    err = omx_cast(m, p);
    port = m && err == OMX_ErrorNone ? m->nPortIndex : 0;
  }
  if (err != OMX_ErrorNone)
    return err;
  if (port != 0)
    return port < kNumPorts ? OMX_ErrorUnsupportedIndex : OMX_ErrorBadPortIndex;
  // Only a linear value has a fixed range. A millibel value is taken as it is, and pmil_gain
  // limits its effect. Refusing before the lock leaves the stored volume untouched.
  if (set && v && omx_enum_value(v->bLinear) && (v->sVolume.nValue < 0 || v->sVolume.nValue > 100))
    return OMX_ErrorBadParameter;
  pthread_mutex_lock(&r->mutex);
  if (set) {
    if (v) {
      // The client's flag may be any 32-bit value; it is stored as plain OMX_TRUE or OMX_FALSE,
      // which is what a later read returns.
      const bool linear = omx_enum_value(v->bLinear) != 0;
      r->volume.bLinear = linear ? OMX_TRUE : OMX_FALSE;
      r->volume.sVolume.nValue = v->sVolume.nValue;
      // The linear range is always 0 to 100, whatever limits the client sent, so it matches the
      // check above and the scaling in pmil_gain.
      r->volume.sVolume.nMin = linear ? 0 : v->sVolume.nMin;
      r->volume.sVolume.nMax = linear ? 100 : v->sVolume.nMax;
    } else {
      r->mute = omx_enum_value(m->bMute) ? OMX_TRUE : OMX_FALSE;
    }
    // Recomputed in the same lock hold as the change, so whoever takes r->mutex finds a gain that
    // fits the volume and mute.
    r->gain = pmil_gain(r->volume, r->mute);
  } else if (v) {
    v->bLinear = r->volume.bLinear;
    v->sVolume = r->volume.sVolume;
  } else {
    m->bMute = r->mute;
  }
  pthread_mutex_unlock(&r->mutex);
  return OMX_ErrorNone;
}

} // namespace

OMX_ERRORTYPE pmil_get_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!p)
    return OMX_ErrorBadParameter;
  if (pmil_invalid(r))
    return OMX_ErrorInvalidState;
  switch (omx_enum_value(nIndex)) {
  case OMX_IndexParamStandardComponentRole: {
    OMX_PARAM_COMPONENTROLETYPE *role;
    OMX_ERRORTYPE err = omx_cast(role, p);
    // strncpy also fills the rest of the field with zeros, so nothing the client had there remains
    // after the name.
    if (err == OMX_ErrorNone)
      strncpy(reinterpret_cast<char *>(role->cRole), PMIL_RENDER_ROLE, OMX_MAX_STRINGNAME_SIZE);
    return err;
  }
  case OMX_IndexParamAudioPortFormat:
  case OMX_IndexParamOtherPortFormat:
    return pmil_get_port_format(nIndex, p);
  case OMX_IndexParamCompBufferSupplier:
    return pmil_get_supplier(r, p);
  case OMX_IndexParamPriorityMgmt: {
    OMX_PRIORITYMGMTTYPE *pm;
    OMX_ERRORTYPE err = omx_cast(pm, p);
    if (err != OMX_ErrorNone)
      return err;
    // Only the two values are copied, so the client's structure header stays its own; the lock
    // keeps them from one and the same setting.
    pthread_mutex_lock(&r->mutex);
    pm->nGroupPriority = r->priority.nGroupPriority;
    pm->nGroupID = r->priority.nGroupID;
    pthread_mutex_unlock(&r->mutex);
    return OMX_ErrorNone;
  }
  case OMX_IndexParamAudioPcm:
    return pmil_get_pcm(r, p);
  default:
    if (pmil_past_indices(nIndex))
      return OMX_ErrorUnsupportedIndex;
    return pmil_unsupported(r->inner->GetParameter(r->inner, nIndex, p));
  }
}

OMX_ERRORTYPE pmil_set_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!p)
    return OMX_ErrorBadParameter;
  if (pmil_invalid(r))
    return OMX_ErrorInvalidState;
  switch (omx_enum_value(nIndex)) {
  case OMX_IndexParamStandardComponentRole: {
    OMX_PARAM_COMPONENTROLETYPE *role;
    OMX_ERRORTYPE err = omx_cast(role, p);
    if (err != OMX_ErrorNone)
      return err;
    // The only role accepted is the one already played, so a match changes nothing, and another
    // name is a bad parameter.
    if (gomx_state(&r->sink->gcomp) != OMX_StateLoaded)
      return OMX_ErrorIncorrectStateOperation;
    return strncmp(reinterpret_cast<const char *>(role->cRole), PMIL_RENDER_ROLE,
                   OMX_MAX_STRINGNAME_SIZE) == 0
               ? OMX_ErrorNone
               : OMX_ErrorBadParameter;
  }
  // Only writing is handled here: reading a port definition falls to the default branch of
  // pmil_get_parameter. The PCM mode is the reverse, read here and written by the component.
  case OMX_IndexParamPortDefinition:
    return pmil_set_port_definition(r, p);
  case OMX_IndexParamAudioPortFormat:
  case OMX_IndexParamOtherPortFormat:
    return pmil_set_port_format(nIndex, p);
  case OMX_IndexParamCompBufferSupplier: {
    // The supplier is agreed in the tunnel request; a preference set on its
    // own is taken and has no further effect.
    OMX_PARAM_BUFFERSUPPLIERTYPE *s;
    OMX_ERRORTYPE err = omx_cast(s, p);
    if (err != OMX_ErrorNone)
      return err;
    if (s->nPortIndex >= kNumPorts)
      return OMX_ErrorBadPortIndex;
    // Both outcomes leave the record alone; pmil_get_supplier reports what the tunnel agreed, not
    // this preference.
    return pmil_port_settable(r, s->nPortIndex) ? OMX_ErrorNone
                                                 : OMX_ErrorIncorrectStateOperation;
  }
  case OMX_IndexParamPriorityMgmt: {
    OMX_PRIORITYMGMTTYPE *pm;
    OMX_ERRORTYPE err = omx_cast(pm, p);
    if (err != OMX_ErrorNone)
      return err;
    if (gomx_state(&r->sink->gcomp) != OMX_StateLoaded)
      return OMX_ErrorIncorrectStateOperation;
    pthread_mutex_lock(&r->mutex);
    r->priority.nGroupPriority = pm->nGroupPriority;
    r->priority.nGroupID = pm->nGroupID;
    pthread_mutex_unlock(&r->mutex);
    return OMX_ErrorNone;
  }
  default:
    if (pmil_past_indices(nIndex))
      return OMX_ErrorUnsupportedIndex;
    return pmil_unsupported(r->inner->SetParameter(r->inner, nIndex, p));
  }
}

OMX_ERRORTYPE pmil_get_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!p)
    return OMX_ErrorBadParameter;
  if (pmil_invalid(r))
    return OMX_ErrorInvalidState;
  const uint32_t index = omx_enum_value(nIndex);
  if (index == OMX_IndexConfigAudioVolume || index == OMX_IndexConfigAudioMute)
    return pmil_volume_config(r, nIndex, p, false);
  // The component reads only its latency.
  if (index != OMX_IndexConfigAudioRenderingLatency)
    return OMX_ErrorUnsupportedIndex;
  OMX_ERRORTYPE err = r->inner->GetConfig(r->inner, nIndex, p);
  // The Invalid state was ruled out above, so this error is taken to mean that no device is set
  // up. The cast then decides: a bad structure gets its own error, a good one a latency of 0.
  if (err == OMX_ErrorInvalidState) {
    // Before the first device set-up nothing is queued in a device yet.
    OMX_PARAM_U32TYPE *u;
    err = omx_cast(u, p);
    if (err == OMX_ErrorNone)
      u->nU32 = 0;
  }
  return pmil_unsupported(err);
}

OMX_ERRORTYPE pmil_set_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!p)
    return OMX_ErrorBadParameter;
  if (pmil_invalid(r))
    return OMX_ErrorInvalidState;
  const uint32_t index = omx_enum_value(nIndex);
  if (index == OMX_IndexConfigAudioVolume || index == OMX_IndexConfigAudioMute)
    return pmil_volume_config(r, nIndex, p, true);
  // Unlike the getter, which lets just the latency through, writing offers every other index in
  // range to the component.
  if (pmil_past_indices(nIndex))
    return OMX_ErrorUnsupportedIndex;
  return pmil_unsupported(r->inner->SetConfig(r->inner, nIndex, p));
}

OMX_ERRORTYPE pmil_get_extension_index(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                       OMX_INDEXTYPE *pIndexType)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (!cParameterName || !pIndexType)
    return OMX_ErrorBadParameter;
  return pmil_unsupported(r->inner->GetExtensionIndex(r->inner, cParameterName, pIndexType));
}

OMX_ERRORTYPE pmil_role_enum(OMX_HANDLETYPE hComponent, OMX_U8 *cRole, OMX_U32 nIndex)
{
  if (!pmil_from_handle(hComponent))
    return OMX_ErrorInvalidComponent;
  if (!cRole)
    return OMX_ErrorBadParameter;
  if (nIndex > 0)
    return OMX_ErrorNoMore;
  // The whole OMX_MAX_STRINGNAME_SIZE bytes are written, zeros after the name, so the caller's
  // buffer must be that large.
  strncpy(reinterpret_cast<char *>(cRole), PMIL_RENDER_ROLE, OMX_MAX_STRINGNAME_SIZE);
  return OMX_ErrorNone;
}

// The component checks the domain; the standard also asks that what flows
// agrees: PCM audio on port 0, time on the clock port.
OMX_ERRORTYPE pmil_tunnel_request(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                  OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                  OMX_TUNNELSETUPTYPE *pTunnelSetup)
{
  PMIL_RENDER *r = pmil_from_handle(hComponent);
  if (!r)
    return OMX_ErrorInvalidComponent;
  if (pmil_invalid(r))
    return OMX_ErrorInvalidState;
  if (nPort >= kNumPorts)
    return OMX_ErrorBadPortIndex;
  // A null peer or setup means the tunnel is being taken down: there is no port to ask, and the
  // request goes straight to the component.
  if (hTunneledComp && pTunnelSetup) {
    auto *peer = static_cast<OMX_COMPONENTTYPE *>(hTunneledComp);
    OMX_PARAM_PORTDEFINITIONTYPE def;
    // Cleared first, so a field the peer leaves unwritten reads as zero and not as stack bytes.
    memset(&def, 0, sizeof def);
    omx_init(def);
    def.nPortIndex = nTunneledPort;
    if (!peer->GetParameter ||
        peer->GetParameter(hTunneledComp, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone)
      return OMX_ErrorPortsNotCompatible;
    // The peer wrote these: read as they came.
    const uint32_t domain = omx_enum_value(def.eDomain);
    // The format is a union, so its audio or other member is read only once the domain says which
    // one the peer filled in.
    bool agrees = nPort == 0 ? domain == OMX_PortDomainAudio &&
                                   omx_enum_value(def.format.audio.eEncoding) == OMX_AUDIO_CodingPCM
                             : domain == OMX_PortDomainOther &&
                                   omx_enum_value(def.format.other.eFormat) == OMX_OTHER_FormatTime;
    if (omx_enum_value(def.eDir) != OMX_DirOutput || !agrees)
      return OMX_ErrorPortsNotCompatible;
  }
  // Asked only after the peer has passed, so a mismatch leaves the component's port untouched.
  // Once a clock is joined, scale 0 holds playback until its first record brings a scale through
  // pcmout_read_clock; taking it down sets 0x10000, which is 1.0 in Q16. pcmout_set_scale locks
  // the component's mutex, so it must be called without it.
  OMX_ERRORTYPE err =
      r->inner->ComponentTunnelRequest(r->inner, nPort, hTunneledComp, nTunneledPort,
                                       pTunnelSetup);
  // A clock now decides the scale; without one the device's pace.
  if (err == OMX_ErrorNone && nPort == 1)
    pcmout_set_scale(r->sink, hTunneledComp && pTunnelSetup ? 0 : 0x10000);
  return err;
}
