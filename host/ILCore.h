#pragma once
// The part of an OpenMAX IL 1.1.2 core that the board's player uses with its
// components: tunnel setup between two components' ports.
#include "linux/OMXHeaders.h"

extern "C" {

/// Asks the output side's ComponentTunnelRequest first (it fills the
/// OMX_TUNNELSETUPTYPE with its supplier preference), then the input side's
/// with the same structure (it decides the supplier and writes it back). When
/// the input side fails, the output side's tunnel is taken down again (its
/// request with a null peer) and the input side's error is returned.
/// A null hOutput or hInput sets up the other component's port for the IL
/// client (its request with a null peer); both null is OMX_ErrorBadParameter.
/// Declared as OMX_Core.h declares it.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput,
                                                   OMX_HANDLETYPE hInput, OMX_U32 nPortInput);
}
