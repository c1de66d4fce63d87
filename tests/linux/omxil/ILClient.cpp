/*
 * Drives one OpenMAX IL component and turns its asynchronous callbacks into calls that block with
 * a timeout. The static callbacks get the client back from the app pointer, append to the event or
 * returned-buffer list under m_lock and wake the waiters. The waits run their checks under the
 * same lock. The event waits share one forward cursor, m_seen, so an event passed over by one wait
 * cannot be found by a later one. Returned buffers sit in a queue of their own, which the event
 * waits do not touch.
 */
#include "ILClient.h"

#include <string.h>

#include "linux/Pcmout.h"
#include "linux/gomx/gomx.h"

ILClient::ILClient()
{
  m_cb.EventHandler = OnEvent;
  m_cb.EmptyBufferDone = OnEmptyDone;
  m_cb.FillBufferDone = OnFillDone;
}

ILClient::~ILClient()
{
  Free();
}

bool ILClient::Create(Path path, const char *name)
{
  // Stored before the handle is asked for, so that Free() releases it through the same path that
  // gave it.
  m_path = path;
  if (path == kDirect)
    return PCMOUT_GetHandle(&m_handle, const_cast<OMX_STRING>(name), this, &m_cb) ==
           OMX_ErrorNone;
  if (OMX_Init() != OMX_ErrorNone)
    return false;
  // Noted before OMX_GetHandle, so that Free() undoes the OMX_Init even when no handle was given.
  m_inited = true;
  return OMX_GetHandle(&m_handle, const_cast<OMX_STRING>(name), this, &m_cb) == OMX_ErrorNone;
}

void ILClient::Free()
{
  // The handle goes first, while the core is still initialised. Both parts are reset once
  // released, so a second call, such as the destructor's after an explicit Free(), does nothing.
  if (m_handle) {
    if (m_path == kDirect)
      PCMOUT_FreeHandle(m_handle);
    else
      OMX_FreeHandle(m_handle);
    m_handle = nullptr;
  }
  if (m_inited) {
    OMX_Deinit();
    m_inited = false;
  }
}

OMX_ERRORTYPE ILClient::Command(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
{
  return omx()->SendCommand(m_handle, cmd, param, data);
}

template <typename Pred> bool ILClient::WaitFor(Pred pred, double seconds)
{
  // The predicate runs with m_lock held and may read the lists directly, but must not call a
  // method that takes the lock. It is tested before the first sleep, so something that has already
  // arrived ends the wait at once.
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, std::chrono::duration<double>(seconds), pred);
}

bool ILClient::WaitComplete(OMX_COMMANDTYPE cmd, OMX_U32 param, double seconds)
{
  bool ok = false;
  WaitFor(
      [&] {
        // The cursor stays after the last event examined, so a wake-up looks at new events only.
        // Both exits step past the deciding event first, since the return skips the loop's own
        // increment.
        for (; m_seen < m_events.size(); m_seen++) {
          const ILEvent &e = m_events[m_seen];
          if (e.event == OMX_EventCmdComplete && e.data1 == static_cast<OMX_U32>(cmd) &&
              e.data2 == param) {
            m_seen++;
            ok = true;
            return true;
          }
          // An error ends the wait early with ok still false, rather than using up the timeout.
          // OMX_ErrorPortUnpopulated is passed over and the wait goes on.
          if (e.event == OMX_EventError &&
              e.data1 != static_cast<OMX_U32>(OMX_ErrorPortUnpopulated)) {
            m_seen++;
            return true;
          }
        }
        return false;
      },
      seconds);
  return ok;
}

bool ILClient::WaitError(OMX_ERRORTYPE err, double seconds)
{
  return WaitFor(
      [&] {
        // Events that do not match, command completions included, are consumed on the way. Wait
        // for things in the order they are expected.
        for (; m_seen < m_events.size(); m_seen++)
          if (m_events[m_seen].event == OMX_EventError &&
              m_events[m_seen].data1 == static_cast<OMX_U32>(err)) {
            m_seen++;
            return true;
          }
        return false;
      },
      seconds);
}

bool ILClient::WaitEvent(OMX_EVENTTYPE event, ILEvent *out, double seconds)
{
  return WaitFor(
      [&] {
        for (; m_seen < m_events.size(); m_seen++)
          if (m_events[m_seen].event == event) {
            if (out)
              *out = m_events[m_seen];
            m_seen++;
            return true;
          }
        return false;
      },
      seconds);
}

bool ILClient::Go(OMX_STATETYPE state)
{
  // A command refused by SendCommand is not waited for, as no completion would follow.
  return Command(OMX_CommandStateSet, state) == OMX_ErrorNone &&
         WaitComplete(OMX_CommandStateSet, state);
}

OMX_STATETYPE ILClient::State()
{
  OMX_STATETYPE s = OMX_StateInvalid;
  omx()->GetState(m_handle, &s);
  return s;
}

std::vector<ILEvent> ILClient::Events()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_events;
}

bool ILClient::WaitCommandEvents(size_t n, std::vector<ILEvent> *out, double seconds)
{
  return WaitFor(
      [&] {
        // Rebuilt from the first event on each wake-up, without reading or moving m_seen. Results
        // already consumed by other waits therefore count towards n: two port disables followed by
        // 18 state commands need n = 20.
        out->clear();
        for (const ILEvent &e : m_events)
          if (e.event == OMX_EventCmdComplete ||
              (e.event == OMX_EventError &&
               e.data1 != static_cast<OMX_U32>(OMX_ErrorPortUnpopulated)))
            out->push_back(e);
        return out->size() >= n;
      },
      seconds);
}

OMX_ERRORTYPE ILClient::SetPcm(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits)
{
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  // Cleared before omx_init, as the other order would wipe what omx_init sets.
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nPortIndex = 0;
  pcm.nChannels = channels;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = bits;
  pcm.nSamplingRate = rate;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  return omx()->SetParameter(m_handle, OMX_IndexParamAudioPcm, &pcm);
}

OMX_ERRORTYPE ILClient::SetDevice(const char *name)
{
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  // Copies at most one byte less than the field holds into a zeroed structure, so a longer name is
  // cut but still terminated.
  strncpy(reinterpret_cast<char *>(dest.sName), name, sizeof dest.sName - 1);
  return omx()->SetConfig(m_handle, OMX_IndexConfigBrcmAudioDestination, &dest);
}

OMX_BUFFERHEADERTYPE *ILClient::WaitReturned(double seconds)
{
  // Stays null on a timeout, which is how callers tell that no buffer came back. Otherwise the
  // buffer returned longest ago comes first.
  OMX_BUFFERHEADERTYPE *b = nullptr;
  WaitFor(
      [&] {
        if (m_returned.empty())
          return false;
        b = m_returned.front();
        m_returned.pop_front();
        return true;
      },
      seconds);
  return b;
}

size_t ILClient::ReturnedCount()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_returned.size();
}

bool ILClient::CallbacksNamedUs()
{
  std::lock_guard<std::mutex> g(m_lock);
  return !m_foreign;
}

OMX_ERRORTYPE ILClient::OnEvent(OMX_HANDLETYPE h, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR data)
{
  auto *c = static_cast<ILClient *>(app);
  // The handle check and the append share one lock, so a waiter woken by this event also sees
  // m_foreign up to date.
  std::lock_guard<std::mutex> g(c->m_lock);
  if (h != c->m_handle)
    c->m_foreign = true;
  c->m_events.push_back({e, d1, d2, data});
  c->m_changed.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ILClient::OnEmptyDone(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *b)
{
  // The direct path passes the header's pAppPrivate: this client's too.
  auto *c = static_cast<ILClient *>(app);
  std::lock_guard<std::mutex> g(c->m_lock);
  if (h != c->m_handle)
    c->m_foreign = true;
  c->m_returned.push_back(b);
  c->m_changed.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE ILClient::OnFillDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *)
{
  return OMX_ErrorNone;
}
