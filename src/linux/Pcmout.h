#pragma once
// The ALSA audio render component "OMX.alsa.audio_render", created and freed
// through the two functions below and driven through its OMX_COMPONENTTYPE.
// The framework it is built on is reachable from here as well.
#include "linux/gomx/gomx.h"

extern "C" {

/// Creates the component when cComponentName is exactly
/// "OMX.alsa.audio_render"; otherwise OMX_ErrorComponentNotFound.
OMX_ERRORTYPE PCMOUT_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName,
                               OMX_PTR pAppData, OMX_CALLBACKTYPE *pCallbacks);

/// Runs the component's ComponentDeInit and returns its result.
OMX_ERRORTYPE PCMOUT_FreeHandle(OMX_HANDLETYPE hComponent);
}
