#pragma once
// The render component's record and its functions. One mutex (gcomp.mutex)
// guards playq, play_queue_size, timescale, starttime, pcm_state, pcm_delay
// and in_sample_rate; pcm, pcm_format and device_name are written by the
// client in Loaded (or with port 0 disabled) and read by the worker at start.
#include <alsa/asoundlib.h>
#include <stdint.h>

#include "linux/Pcmout.h"

#define PCMOUT_COMPONENT_NAME "OMX.alsa.audio_render"

/// The scale (Q16) the audio is stretched by: scales from 1/256 to 2.0 are
/// followed; 0 (held), negative and larger scales play at normal speed.
inline int32_t pcmout_effective_scale(int32_t scale)
{
  return scale < 256 || scale > 0x20000 ? 0x10000 : scale;
}

/// Most channels a stream may have: the worker keeps one pointer per channel
/// in fixed arrays (the device and the resampler decide below that).
constexpr unsigned PCMOUT_MAX_CHANNELS = 32;

struct OMX_ALSASINK
{
  GOMX_COMPONENT gcomp;            ///< framework record; first, so handle == record
  GOMX_PORT port_data[2];          ///< port 0 audio, port 1 clock
  GOMX_QUEUE playq;                ///< audio headers accepted and not yet played
  pthread_cond_t cond_play;        ///< wakes the worker (CLOCK_MONOTONIC)
  int wake_fd;                     ///< eventfd: wakes a worker waiting on the device
  size_t frame_size;               ///< bytes in one input frame; 0 until a device is set up
  size_t sample_rate;              ///< frame rate the device accepted
  size_t play_queue_size;          ///< bytes queued in playq
  int64_t starttime;               ///< media time (us) of the last start-time buffer
  int32_t timescale;               ///< the scale played by, Q16; 0 holds playback
  int32_t clock_scale;             ///< the scale the clock (or the standard face) set last
  bool held;                       ///< held by the standard face's Pause: timescale 0
  OMX_AUDIO_PARAM_PCMMODETYPE pcm; ///< PCM mode as the client set it
  snd_pcm_format_t pcm_format;     ///< ALSA format matching pcm
  snd_pcm_state_t pcm_state;       ///< device state the worker saw last
  snd_pcm_sframes_t pcm_delay;     ///< device + resampler frames not yet heard
  char device_name[16];            ///< ALSA device, NUL-terminated
  size_t in_sample_rate;           ///< rate of the incoming samples in the last run
  unsigned device_flushes;         ///< flushes of the audio port: the device drops what it holds
};

inline OMX_ALSASINK *pcmoutsink_from(GOMX_COMPONENT *comp)
{
  return reinterpret_cast<OMX_ALSASINK *>(comp);
}

inline OMX_ALSASINK *pcmoutsink_from_handle(OMX_HANDLETYPE h)
{
  return static_cast<OMX_ALSASINK *>(h);
}

OMX_ERRORTYPE pcmoutsink_create(OMX_HANDLETYPE *pHandle, OMX_PTR pAppData,
                                OMX_CALLBACKTYPE *pCallbacks);
OMX_ERRORTYPE pcmoutsink_deinit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE pcmoutsink_statechange(GOMX_COMPONENT *comp);

OMX_ERRORTYPE pcmoutsink_set_parameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                       OMX_PTR pComponentParameterStructure);
OMX_ERRORTYPE pcmoutsink_get_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                    OMX_PTR pComponentConfigStructure);
OMX_ERRORTYPE pcmoutsink_set_config(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                    OMX_PTR pComponentConfigStructure);
OMX_ERRORTYPE pcmoutsink_get_extension_index(OMX_HANDLETYPE hComponent,
                                             OMX_STRING cParameterName,
                                             OMX_INDEXTYPE *pIndexType);

/// Wakes the worker for a request it must act on at once (the clock's scale
/// reaching or leaving 0, a flush, a transition), whether it waits for a
/// buffer or for room in the device. Mutex held.
void pcmout_wake_worker(OMX_ALSASINK *sink);

/// For a client without a clock (the standard face): sets the scale as a
/// clock's record would. Takes the mutex.
void pcmout_set_scale(OMX_ALSASINK *sink, int32_t scale);
/// Holds playback whatever the clock says (the standard face's Pause), or
/// lets the clock's scale rule again. Takes the mutex.
void pcmout_hold(OMX_ALSASINK *sink, bool held);

OMX_ERRORTYPE pcmoutsink_clock_do_buffer(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                         OMX_BUFFERHEADERTYPE *buf);
OMX_ERRORTYPE pcmoutsink_clock_read_home(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                         OMX_BUFFERHEADERTYPE *buf);
OMX_ERRORTYPE pcmoutsink_audio_do_buffer(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                         OMX_BUFFERHEADERTYPE *buf);
void pcmoutsink_audio_taken(GOMX_COMPONENT *comp, GOMX_PORT *port);
OMX_ERRORTYPE pcmoutsink_audio_flush(GOMX_COMPONENT *comp, GOMX_PORT *port);
void *pcmoutsink_worker(void *ptr);
