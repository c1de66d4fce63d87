#pragma once
// The few IL extensions of the board vendor that the render component uses.
// They are not in the Khronos headers; the values are the vendor's.
#include <OMX_Types.h>

#define OMX_IndexConfigAudioRenderingLatency ((OMX_INDEXTYPE)0x7F00003B)
#define OMX_IndexConfigBrcmAudioDestination ((OMX_INDEXTYPE)0x7F00007A)
#define OMX_IndexConfigBrcmClockReferenceSource ((OMX_INDEXTYPE)0x7F000095)

/// No clock update for this buffer.
#define OMX_BUFFERFLAG_TIME_UNKNOWN 0x00000100
/// A discontinuity: a new start time, reported to the clock.
#define OMX_BUFFERFLAG_DISCONTINUITY 0x00001000

/// The audio destination: the ALSA device name, NUL-terminated.
typedef struct OMX_CONFIG_BRCMAUDIODESTINATIONTYPE
{
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U8 sName[16];
} OMX_CONFIG_BRCMAUDIODESTINATIONTYPE;
