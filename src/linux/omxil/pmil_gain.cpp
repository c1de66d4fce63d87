// Volume and mute on the audio a standard client sends: a Q16 gain on signed
// linear little-endian samples, in place, before the component has them.
#include <string.h>

#include "linux/omxil/pmil_render.h"

namespace {

template <typename S, typename Wide> void pmil_scale(OMX_U8 *data, OMX_U32 len, OMX_U32 gain)
{
  // memcpy: the client's data need not be aligned for S.
  for (OMX_U32 i = 0; i + sizeof(S) <= len; i += sizeof(S)) {
    S s;
    memcpy(&s, data + i, sizeof s);
    s = static_cast<S>(static_cast<Wide>(s) * static_cast<Wide>(gain) >> 16);
    memcpy(data + i, &s, sizeof s);
  }
}

} // namespace

void pmil_apply_gain(OMX_U8 *data, OMX_U32 len, const OMX_AUDIO_PARAM_PCMMODETYPE &pcm,
                     OMX_U32 gain)
{
  if (omx_enum_value(pcm.ePCMMode) != OMX_AUDIO_PCMModeLinear ||
      omx_enum_value(pcm.eNumData) != OMX_NumericalDataSigned ||
      omx_enum_value(pcm.eEndian) != OMX_EndianLittle)
    return;
  switch (pcm.nBitPerSample) {
  case 8:
    pmil_scale<int8_t, int32_t>(data, len, gain);
    break;
  case 16:
    pmil_scale<int16_t, int32_t>(data, len, gain);
    break;
  case 32:
    pmil_scale<int32_t, int64_t>(data, len, gain);
    break;
  default:
    break;
  }
}
