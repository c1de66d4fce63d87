// The render component's parameter (PCM mode), configurations (rendering
// latency, audio destination, clock reference source) and extension names.
#include <string.h>

#include "linux/pcmout/alsasink.h"

namespace {

/// One PCM description and the ALSA format that plays it. The four bytes
/// hold OpenMAX enumeration values.
struct fmtmap_row
{
  snd_pcm_format_t fmt;
  uint8_t pcm_mode;
  uint8_t bits_per_sample;
  uint8_t numerical_data;
  uint8_t endianess;
};

constexpr uint8_t Lin = OMX_AUDIO_PCMModeLinear, ALaw = OMX_AUDIO_PCMModeALaw,
                  MULaw = OMX_AUDIO_PCMModeMULaw;
constexpr uint8_t S = OMX_NumericalDataSigned, U = OMX_NumericalDataUnsigned;
constexpr uint8_t BE = OMX_EndianBig, LE = OMX_EndianLittle;

// Searched in order; the first match wins.
constexpr fmtmap_row fmtmap[16] = {
    {SND_PCM_FORMAT_S8, Lin, 8, S, LE},       {SND_PCM_FORMAT_U8, Lin, 8, U, LE},
    {SND_PCM_FORMAT_S16_LE, Lin, 16, S, LE},  {SND_PCM_FORMAT_U16_LE, Lin, 16, U, LE},
    {SND_PCM_FORMAT_S16_BE, Lin, 16, S, BE},  {SND_PCM_FORMAT_U16_BE, Lin, 16, U, BE},
    {SND_PCM_FORMAT_S24_LE, Lin, 24, S, LE},  {SND_PCM_FORMAT_U24_LE, Lin, 24, U, LE},
    {SND_PCM_FORMAT_S24_BE, Lin, 24, S, BE},  {SND_PCM_FORMAT_U24_BE, Lin, 24, U, BE},
    {SND_PCM_FORMAT_S32_LE, Lin, 32, S, LE},  {SND_PCM_FORMAT_U32_LE, Lin, 32, U, LE},
    {SND_PCM_FORMAT_S32_BE, Lin, 32, S, BE},  {SND_PCM_FORMAT_U32_BE, Lin, 32, U, BE},
    {SND_PCM_FORMAT_A_LAW, ALaw, 8, U, LE},   {SND_PCM_FORMAT_MU_LAW, MULaw, 8, U, LE},
};

const fmtmap_row *pcmoutsink_find_format(const OMX_AUDIO_PARAM_PCMMODETYPE &pcm)
{
  for (const fmtmap_row &row : fmtmap)
    if (row.pcm_mode == omx_enum_value(pcm.ePCMMode) && row.bits_per_sample == pcm.nBitPerSample &&
        row.numerical_data == omx_enum_value(pcm.eNumData) &&
        row.endianess == omx_enum_value(pcm.eEndian))
      return &row;
  return nullptr;
}

OMX_ERRORTYPE pcmoutsink_unsupported(GOMX_COMPONENT *comp, const char *func, uint32_t index,
                                     OMX_PTR param)
{
  CLog::MyLog("linux/Pcmout", func, __LINE__, 2, "[%p] %s: UNSUPPORTED %x, %p\n",
              static_cast<void *>(comp), func, static_cast<unsigned>(index), param);
  return OMX_ErrorNotImplemented;
}

// What every entry here checks first: a handle, and a component not Invalid.
OMX_ERRORTYPE pcmoutsink_enter(OMX_HANDLETYPE hComponent, OMX_ALSASINK **sink)
{
  *sink = pcmoutsink_from_handle(hComponent);
  if (!*sink)
    return OMX_ErrorInvalidComponent;
  if (gomx_state(&(*sink)->gcomp) == OMX_StateInvalid)
    return OMX_ErrorInvalidState;
  return OMX_ErrorNone;
}

} // namespace

OMX_ERRORTYPE pcmoutsink_set_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                       OMX_PTR pComponentParameterStructure)
{
  OMX_ALSASINK *sink;
  if (OMX_ERRORTYPE err = pcmoutsink_enter(hComponent, &sink))
    return err;
  GOMX_COMPONENT *comp = &sink->gcomp;
  if (omx_enum_value(nParamIndex) != OMX_IndexParamAudioPcm)
    return pcmoutsink_unsupported(comp, __func__, omx_enum_value(nParamIndex),
                                  pComponentParameterStructure);

  OMX_AUDIO_PARAM_PCMMODETYPE *pcm;
  OMX_ERRORTYPE err = omx_cast(pcm, pComponentParameterStructure);
  if (err != OMX_ErrorNone)
    return err;
  if (pcm->nPortIndex >= comp->nports)
    return OMX_ErrorBadPortIndex;
  if (pcm->nPortIndex == 1)
    return OMX_ErrorBadParameter;
  const fmtmap_row *row = pcmoutsink_find_format(*pcm);
  // A mode the worker could never play is refused now rather than failing
  // the component on Executing.
  if (!row || pcm->nChannels == 0 || pcm->nChannels > PCMOUT_MAX_CHANNELS ||
      pcm->nSamplingRate == 0)
    return OMX_ErrorBadParameter;
  // The state test and the write are one step: a port enable or disable
  // changes bEnabled under the mutex, and the worker copies the mode under it.
  pthread_mutex_lock(&comp->mutex);
  if (comp->state != OMX_StateLoaded && sink->port_data[0].def.bEnabled) {
    pthread_mutex_unlock(&comp->mutex);
    return OMX_ErrorIncorrectStateOperation;
  }
  memcpy(&sink->pcm, pcm, sizeof sink->pcm);
  sink->pcm_format = row->fmt;
  pthread_mutex_unlock(&comp->mutex);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pcmoutsink_get_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                    OMX_PTR pComponentConfigStructure)
{
  OMX_ALSASINK *sink;
  if (OMX_ERRORTYPE err = pcmoutsink_enter(hComponent, &sink))
    return err;
  GOMX_COMPONENT *comp = &sink->gcomp;
  pthread_mutex_lock(&comp->mutex);
  size_t frame_size = sink->frame_size;
  pthread_mutex_unlock(&comp->mutex);
  if (frame_size == 0)
    return OMX_ErrorInvalidState;
  if (omx_enum_value(nIndex) != OMX_IndexConfigAudioRenderingLatency)
    return pcmoutsink_unsupported(comp, __func__, omx_enum_value(nIndex),
                                  pComponentConfigStructure);

  OMX_PARAM_U32TYPE *latency;
  OMX_ERRORTYPE err = omx_cast(latency, pComponentConfigStructure);
  if (err != OMX_ErrorNone)
    return err;
  pthread_mutex_lock(&comp->mutex);
  // Queued input frames counted at the device rate, so that both terms are
  // in one unit when the stream's rate and the device's differ.
  uint64_t queued = sink->play_queue_size / sink->frame_size;
  if (sink->in_sample_rate && sink->sample_rate != sink->in_sample_rate)
    queued = queued * sink->sample_rate / sink->in_sample_rate;
  // Stretched by the clock's speed on their way out.
  queued = queued * 0x10000 / static_cast<uint64_t>(pcmout_effective_scale(sink->timescale));
  uint64_t frames = queued;
  if (sink->pcm_state == SND_PCM_STATE_RUNNING && sink->pcm_delay > 0)
    frames += static_cast<uint64_t>(sink->pcm_delay);
  latency->nU32 = static_cast<OMX_U32>(frames);
  pthread_mutex_unlock(&comp->mutex);
  GOMX_LOG(0, comp, nullptr, "OMX_IndexConfigAudioRenderingLatency %d\n",
           static_cast<int>(latency->nU32));
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pcmoutsink_set_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                    OMX_PTR pComponentConfigStructure)
{
  OMX_ALSASINK *sink;
  if (OMX_ERRORTYPE err = pcmoutsink_enter(hComponent, &sink))
    return err;
  GOMX_COMPONENT *comp = &sink->gcomp;

  uint32_t index = omx_enum_value(nIndex);
  if (index == OMX_IndexConfigBrcmClockReferenceSource) {
    OMX_CONFIG_BOOLEANTYPE *b;
    OMX_ERRORTYPE err = omx_cast(b, pComponentConfigStructure);
    if (err != OMX_ErrorNone)
      return err;
    GOMX_LOG(0, comp, nullptr, "OMX_IndexConfigBrcmClockReferenceSource %d\n",
             static_cast<int>(omx_enum_value(b->bEnabled)));
    return OMX_ErrorNone;
  }
  if (index == OMX_IndexConfigBrcmAudioDestination) {
    OMX_CONFIG_BRCMAUDIODESTINATIONTYPE *dest;
    OMX_ERRORTYPE err = omx_cast(dest, pComponentConfigStructure);
    if (err != OMX_ErrorNone)
      return err;
    // At most 15 characters whatever the client sent; the rest, byte 16
    // included, is NUL.
    pthread_mutex_lock(&comp->mutex);
    size_t n = 0;
    for (; n < sizeof sink->device_name - 1 && dest->sName[n]; n++)
      sink->device_name[n] = static_cast<char>(dest->sName[n]);
    memset(sink->device_name + n, 0, sizeof sink->device_name - n);
    pthread_mutex_unlock(&comp->mutex);
    GOMX_LOG(0, comp, nullptr, "OMX_IndexConfigBrcmAudioDestination %.16s\n",
             reinterpret_cast<const char *>(dest->sName));
    return OMX_ErrorNone;
  }
  return pcmoutsink_unsupported(comp, __func__, index, pComponentConfigStructure);
}

OMX_ERRORTYPE pcmoutsink_get_extension_index(OMX_HANDLETYPE hComponent,
                                             OMX_STRING cParameterName,
                                             OMX_INDEXTYPE *pIndexType)
{
  GOMX_COMPONENT *comp = gomx_from_handle(hComponent);
  if (!comp)
    return OMX_ErrorInvalidComponent;
  GOMX_LOG(2, comp, nullptr, "UNSUPPORTED '%s', %p\n", cParameterName ? cParameterName : "(null)",
           static_cast<void *>(pIndexType));
  return OMX_ErrorNotImplemented;
}
