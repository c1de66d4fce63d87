// Tunnel setup of the host's IL core.
#include "ILCore.h"

// Holds no state of its own: the two components agree on the tunnel through one setup structure on
// this call's stack, whose address is good only until the call returns.
extern "C" OMX_ERRORTYPE OMX_APIENTRY OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput,
                                                      OMX_HANDLETYPE hInput, OMX_U32 nPortInput)
{
  if (!hOutput && !hInput)
    return OMX_ErrorBadParameter;
  auto *out = static_cast<OMX_COMPONENTTYPE *>(hOutput);
  auto *in = static_cast<OMX_COMPONENTTYPE *>(hInput);
  // Checked for both sides before either is called, so a missing input entry cannot leave the
  // output port already tunnelled.
  if ((out && !out->ComponentTunnelRequest) || (in && !in->ComponentTunnelRequest))
    return OMX_ErrorNotImplemented;

  OMX_TUNNELSETUPTYPE setup;
  setup.nTunnelFlags = 0;
  setup.eSupplier = OMX_BufferSupplyUnspecified;
  if (out) {
    OMX_ERRORTYPE err =
        out->ComponentTunnelRequest(hOutput, nPortOutput, hInput, nPortInput, &setup);
    if (err != OMX_ErrorNone)
      return err;
  }
  // With hOutput null, setup still has its initial values here: no flags, supplier unspecified.
  if (in) {
    OMX_ERRORTYPE err =
        in->ComponentTunnelRequest(hInput, nPortInput, hOutput, nPortOutput, &setup);
    if (err != OMX_ErrorNone) {
      // On failure both ports are left to the IL client.
      if (out)
        out->ComponentTunnelRequest(hOutput, nPortOutput, nullptr, 0, nullptr);
      return err;
    }
  }
  return OMX_ErrorNone;
}
