// The clock port: takes the clock's scale from each media-time buffer and
// gives the buffer straight back.
#include "linux/pcmout/alsasink.h"

namespace {

// The scale played by follows the clock's unless held. True when it reached
// or left 0 (the worker acts on that at once). Mutex held.
bool pcmout_apply_scale(OMX_ALSASINK *sink)
{
  int32_t scale = sink->held ? 0 : sink->clock_scale;
  bool wake = (sink->timescale == 0) != (scale == 0);
  sink->timescale = scale;
  return wake;
}

// Takes the clock's scale from a media-time record; true when the scale
// reached or left 0 (the worker acts on that at once). Mutex held.
bool pcmout_read_clock(OMX_ALSASINK *sink, GOMX_PORT *port, OMX_BUFFERHEADERTYPE *buf)
{
  GOMX_COMPONENT *comp = &sink->gcomp;
  unsigned long long ts = static_cast<unsigned long long>(omx_ticks_to_s64(buf->nTimeStamp));
  OMX_TIME_MEDIATIMETYPE *mt;
  // The record sits at pBuffer (nOffset is not applied); a buffer too small
  // to hold its header is not read at all.
  bool readable = buf->pBuffer && buf->nAllocLen >= sizeof(mt->nSize) + sizeof(mt->nVersion);
  if (readable && omx_cast(mt, buf->pBuffer) == OMX_ErrorNone &&
      buf->nAllocLen >= sizeof(OMX_TIME_MEDIATIMETYPE)) {
    GOMX_LOG(0, comp, port,
             "%p: clock %u bytes, flags=%x, nTimeStamp=%llx, eState=%d, xScale=%x\n",
             static_cast<void *>(buf), static_cast<unsigned>(buf->nFilledLen),
             static_cast<unsigned>(buf->nFlags), ts, static_cast<int>(omx_enum_value(mt->eState)),
             static_cast<unsigned>(mt->xScale));
    sink->clock_scale = static_cast<int32_t>(mt->xScale);
    return pcmout_apply_scale(sink);
  }
  GOMX_LOG(0, comp, port, "%p: clock %u bytes, flags=%x, nTimeStamp=%llx\n",
           static_cast<void *>(buf), static_cast<unsigned>(buf->nFilledLen),
           static_cast<unsigned>(buf->nFlags), ts);
  return false;
}

} // namespace

OMX_ERRORTYPE pcmoutsink_clock_do_buffer(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                         OMX_BUFFERHEADERTYPE *buf)
{
  OMX_ALSASINK *sink = pcmoutsink_from(comp);
  bool wake = pcmout_read_clock(sink, port, buf);
  __gomx_process_mark(comp, buf);
  __gomx_empty_buffer_done(comp, buf);
  // Sent after the buffer went back, with the mutex held again.
  if (wake)
    pcmout_wake_worker(sink);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pcmoutsink_clock_read_home(GOMX_COMPONENT *comp, GOMX_PORT *port,
                                         OMX_BUFFERHEADERTYPE *buf)
{
  // The last scale the clock sent holds for the next run, whose clock may
  // have nothing new to send.
  OMX_ALSASINK *sink = pcmoutsink_from(comp);
  if (pcmout_read_clock(sink, port, buf))
    pcmout_wake_worker(sink);
  return OMX_ErrorNone;
}

void pcmout_set_scale(OMX_ALSASINK *sink, int32_t scale)
{
  pthread_mutex_lock(&sink->gcomp.mutex);
  sink->clock_scale = scale;
  if (pcmout_apply_scale(sink))
    pcmout_wake_worker(sink);
  pthread_mutex_unlock(&sink->gcomp.mutex);
}

void pcmout_hold(OMX_ALSASINK *sink, bool held)
{
  pthread_mutex_lock(&sink->gcomp.mutex);
  sink->held = held;
  if (pcmout_apply_scale(sink))
    pcmout_wake_worker(sink);
  pthread_mutex_unlock(&sink->gcomp.mutex);
}
