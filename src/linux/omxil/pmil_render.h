#pragma once
// The render component's standard face: what an OpenMAX IL 1.1.2 client that
// knows nothing of the host player's conventions gets through the IL core.
// It wraps one render component (created as the direct path creates it) with
// an entry table of its own that forwards to the component's, and owns the
// difference alone:
//   - the client's pAppData in every callback, and this handle as the
//     component in them;
//   - the Pause and WaitForResources states (Pause holds playback through the
//     component's hold; WaitForResources is kept here, resources are never
//     short);
//   - the clock port while the client leaves it alone: disabled, or enabled
//     without a tunnel, it plays at the device's pace;
//   - the standard-only parameters and configurations (role, port definition
//     and format, supplier, priority, volume and mute) and the standard's
//     answer to an unknown index;
//   - MarkBuffer, and commands on every port (OMX_ALL).
// Commands go to the component in the order sent, one component command (or a
// marker, a flush of the clock port, for what is done here) each, so that the
// component's thread runs them in order and reports each; its reports are
// translated into the client's.
#include <deque>

#include "linux/pcmout/alsasink.h"

#define PMIL_RENDER_ROLE "audio_renderer.pcm"

/// What the client hears of one command given to the component.
struct PMIL_PENDING
{
  enum Kind {
    kForward, ///< the component's event, as it is
    kState,   ///< a state command: the client's state changes to `param`
    kLocal,   ///< a marker: done here, reported as `cmd`/`param`, or as `error`
    kSilent,  ///< a marker whose action goes before the next command; no event
  };
  enum Action {
    kNone,
    kHold,       ///< playback held (Pause)
    kRelease,    ///< held no more
    kFreeClock,  ///< clock port disabled: the device's pace
  };
  Kind kind;
  OMX_U32 cmd;         ///< the client's command, for its event
  OMX_U32 param;       ///< its nData2: the state or the port
  OMX_PTR data;        ///< the client's pCmdData
  OMX_ERRORTYPE error; ///< kLocal: what the command ends with
  Action action;       ///< done when the command succeeds
  Action undo;         ///< done when it fails
};

struct PMIL_RENDER
{
  OMX_COMPONENTTYPE omx;     ///< the handle the client holds
  OMX_COMPONENTTYPE *inner;  ///< the render component
  OMX_ALSASINK *sink;        ///< the same, as its record
  OMX_CALLBACKTYPE cb;       ///< the client's callbacks
  OMX_PTR app;               ///< the client's pAppData
  pthread_mutex_t mutex;     ///< guards the fields below; never held over a callback
  OMX_STATETYPE state;       ///< the state the client sees
  OMX_STATETYPE planned;     ///< the state once every command sent has run
  std::deque<PMIL_PENDING> pending;     ///< commands with the component, oldest first
  std::deque<OMX_MARKTYPE> marks;       ///< MarkBuffer marks for the next audio buffers
  OMX_PRIORITYMGMTTYPE priority;        ///< kept for the client
  OMX_U32 gain;              ///< Q16 gain applied to audio buffers; 0x10000 leaves them alone
  OMX_BOOL mute;             ///< OMX_IndexConfigAudioMute
  OMX_AUDIO_CONFIG_VOLUMETYPE volume; ///< OMX_IndexConfigAudioVolume as set
};

inline PMIL_RENDER *pmil_from_handle(OMX_HANDLETYPE h)
{
  return h ? static_cast<PMIL_RENDER *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate)
           : nullptr;
}

/// Creates a render component with its standard face, in Loaded, with the
/// role's default PCM mode (stereo, 48 kHz, signed 16-bit little-endian).
OMX_ERRORTYPE pmil_render_create(OMX_HANDLETYPE *pHandle, OMX_PTR pAppData,
                                 OMX_CALLBACKTYPE *pCallbacks);

// Commands and the component's reports (pmil_render_commands.cpp).
OMX_ERRORTYPE pmil_send_command(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                                OMX_PTR pCmdData);
OMX_ERRORTYPE pmil_inner_event(OMX_HANDLETYPE hInner, OMX_PTR pAppData, OMX_EVENTTYPE eEvent,
                               OMX_U32 nData1, OMX_U32 nData2, OMX_PTR pEventData);
OMX_ERRORTYPE pmil_get_state(OMX_HANDLETYPE hComponent, OMX_STATETYPE *pState);

// Parameters and configurations (pmil_render_params.cpp).
OMX_ERRORTYPE pmil_get_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p);
OMX_ERRORTYPE pmil_set_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p);
OMX_ERRORTYPE pmil_get_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p);
OMX_ERRORTYPE pmil_set_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR p);
OMX_ERRORTYPE pmil_get_extension_index(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                       OMX_INDEXTYPE *pIndexType);
OMX_ERRORTYPE pmil_role_enum(OMX_HANDLETYPE hComponent, OMX_U8 *cRole, OMX_U32 nIndex);
OMX_ERRORTYPE pmil_tunnel_request(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                  OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                  OMX_TUNNELSETUPTYPE *pTunnelSetup);

/// Scales signed linear little-endian samples in place by a Q16 gain (8, 16
/// and 32 bits; other formats are left as they are).
void pmil_apply_gain(OMX_U8 *data, OMX_U32 len, const OMX_AUDIO_PARAM_PCMMODETYPE &pcm,
                     OMX_U32 gain);
