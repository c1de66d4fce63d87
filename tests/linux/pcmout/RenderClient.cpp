/*
 * Drives an OpenMAX IL audio render component as a test's client: it creates the component, sets
 * its format and device, sends commands and buffers, and waits for what comes back. The
 * component's callbacks append events and returned buffers to lists under m_lock and signal
 * m_cond; the waiting methods sleep on that condition until a predicate over those lists holds or
 * the time runs out. Events stay in the list once recorded, and only a cursor, m_events_seen,
 * marks how far command completions have been consumed.
 */
#include "RenderClient.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

RenderClient::RenderClient()
{
  m_cb.EventHandler = OnEvent;
  m_cb.EmptyBufferDone = OnEmptyDone;
  m_cb.FillBufferDone = OnFillDone;
}

RenderClient::~RenderClient()
{
  Free();
}

// Passes this as the application pointer, which OnEvent casts back, so the object must stay at its
// address until Free.
bool RenderClient::Create(const char *name)
{
  return PCMOUT_GetHandle(&m_handle, const_cast<OMX_STRING>(name), this, &m_cb) ==
         OMX_ErrorNone;
}

void RenderClient::Free()
{
  if (m_handle)
    PCMOUT_FreeHandle(m_handle);
  // Cleared so that a second call, such as the destructor's after an explicit Free, does nothing.
  m_handle = nullptr;
}

OMX_ERRORTYPE RenderClient::SetPcm(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits,
                                   OMX_NUMERICALDATATYPE num, OMX_ENDIANTYPE endian,
                                   bool interleaved, OMX_AUDIO_PCMMODETYPE mode)
{
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nPortIndex = 0;
  pcm.nChannels = channels;
  pcm.eNumData = num;
  pcm.eEndian = endian;
  pcm.bInterleaved = interleaved ? OMX_TRUE : OMX_FALSE;
  pcm.nBitPerSample = bits;
  pcm.nSamplingRate = rate;
  pcm.ePCMMode = mode;
  // A mapping longer than the array is cut; entries it does not reach stay zero from the memset.
  for (size_t i = 0; i < channel_mapping.size() && i < OMX_AUDIO_MAXCHANNELS; i++)
    pcm.eChannelMapping[i] = channel_mapping[i];
  return omx()->SetParameter(m_handle, OMX_IndexParamAudioPcm, &pcm);
}

OMX_ERRORTYPE RenderClient::SetDevice(const char *name)
{
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  // Zeroing pads a short name: "pulse" leaves 11 of the 16 bytes zero. A name of 16 bytes or more
  // gets no terminator.
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  // The component cuts the name itself; send up to all 16 bytes.
  memcpy(dest.sName, name, std::min(strlen(name), sizeof dest.sName));
  return omx()->SetConfig(m_handle, OMX_IndexConfigBrcmAudioDestination, &dest);
}

OMX_ERRORTYPE RenderClient::Command(OMX_COMMANDTYPE cmd, OMX_U32 param)
{
  return omx()->SendCommand(m_handle, cmd, param, nullptr);
}

// The predicate runs with m_lock held, so it reads the lists directly and must not call a method
// that locks, such as Events().
template <typename Pred> bool RenderClient::WaitFor(Pred pred, double seconds)
{
  std::unique_lock<std::mutex> lock(m_lock);
  return m_cond.wait_for(lock, std::chrono::duration<double>(seconds), pred);
}

// Consumes events from the cursor on, so a completion that arrived before the call still counts.
// Events passed over are gone for later calls: with A then B recorded, waiting for B first makes a
// later wait for A time out.
bool RenderClient::WaitComplete(OMX_COMMANDTYPE cmd, OMX_U32 param, double seconds)
{
  bool ok = false;
  bool found = WaitFor(
      [&] {
        for (; m_events_seen < m_events.size(); m_events_seen++) {
          const RenderEvent &e = m_events[m_events_seen];
          if (e.event == OMX_EventCmdComplete && e.data1 == OMX_U32(cmd) && e.data2 == param) {
            ok = true;
            m_events_seen++;
            return true;
          }
          // An error ends the wait early with false rather than at the timeout; an unpopulated
          // port's error is passed over.
          if (e.event == OMX_EventError && e.data1 != OMX_U32(OMX_ErrorPortUnpopulated)) {
            m_events_seen++;
            return true;
          }
        }
        return false;
      },
      seconds);
  return found && ok;
}

void RenderClient::SkipEvents()
{
  std::lock_guard<std::mutex> lock(m_lock);
  m_events_seen = m_events.size();
}

// Searches the whole history and leaves the cursor alone, so an event from long before the call
// matches, and the earliest one is copied out.
bool RenderClient::WaitEvent(OMX_EVENTTYPE event, RenderEvent *out, double seconds)
{
  return WaitFor(
      [&] {
        for (const RenderEvent &e : m_events)
          if (e.event == event) {
            if (out)
              *out = e;
            return true;
          }
        return false;
      },
      seconds);
}

bool RenderClient::WaitEventCount(OMX_EVENTTYPE event, size_t n, double seconds)
{
  return WaitFor(
      [&] {
        size_t seen = 0;
        for (const RenderEvent &e : m_events)
          seen += e.event == event;
        return seen >= n;
      },
      seconds);
}

bool RenderClient::WaitEventMatching(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
                                     double seconds)
{
  return WaitFor(
      [&] {
        for (const RenderEvent &e : m_events)
          if (e.event == event && e.data1 == data1 && e.data2 == data2)
            return true;
        return false;
      },
      seconds);
}

bool RenderClient::Go(OMX_STATETYPE state)
{
  return Command(OMX_CommandStateSet, state) == OMX_ErrorNone &&
         WaitComplete(OMX_CommandStateSet, state);
}

// Refused allocations are retried 1 ms apart. All n buffers share the 5000 tries, so lasting
// refusal gives up after 5 s or more and returns fewer than n.
std::vector<OMX_BUFFERHEADERTYPE *> RenderClient::AllocateAudio(size_t n, OMX_U32 size)
{
  std::vector<OMX_BUFFERHEADERTYPE *> bufs;
  for (int tries = 0; bufs.size() < n && tries < 5000; tries++) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    if (omx()->AllocateBuffer(m_handle, &b, 0, this, size) == OMX_ErrorNone)
      bufs.push_back(b);
    else
      usleep(1000);
  }
  return bufs;
}

std::vector<RenderEvent> RenderClient::Events()
{
  std::lock_guard<std::mutex> lock(m_lock);
  return m_events;
}

OMX_BUFFERHEADERTYPE *RenderClient::WaitReturned(double seconds)
{
  if (!WaitFor([&] { return !m_returned.empty(); }, seconds))
    return nullptr;
  std::lock_guard<std::mutex> lock(m_lock);
  OMX_BUFFERHEADERTYPE *b = m_returned.front();
  m_returned.pop_front();
  return b;
}

size_t RenderClient::ReturnedCount()
{
  std::lock_guard<std::mutex> lock(m_lock);
  return m_returned.size();
}

OMX_ERRORTYPE RenderClient::SendScale(OMX_BUFFERHEADERTYPE *clock_buf, OMX_S32 scale)
{
  auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(clock_buf->pBuffer);
  memset(mt, 0, sizeof *mt);
  omx_init(*mt);
  // A 16.16 factor: 0x10000 is normal speed and 0 a hold. The clock state stays running even for a
  // hold.
  mt->xScale = scale;
  mt->eState = OMX_TIME_ClockStateRunning;
  clock_buf->nFilledLen = sizeof *mt;
  return omx()->EmptyThisBuffer(m_handle, clock_buf);
}

OMX_ERRORTYPE RenderClient::OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event,
                                    OMX_U32 d1, OMX_U32 d2, OMX_PTR data)
{
  auto *self = static_cast<RenderClient *>(app);
  std::lock_guard<std::mutex> lock(self->m_lock);
  self->m_events.push_back({event, d1, d2, data});
  self->m_cond.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE RenderClient::OnEmptyDone(OMX_HANDLETYPE h, OMX_PTR, OMX_BUFFERHEADERTYPE *buf)
{
  // pAppPrivate of our headers is the client (set when the buffer was made).
  auto *self = static_cast<RenderClient *>(static_cast<OMX_COMPONENTTYPE *>(h)->pApplicationPrivate);
  // Called before the lock is taken, so the hook may use locking methods, and it sees the buffer
  // before WaitReturned can hand it out.
  if (self->on_return)
    self->on_return(buf);
  std::lock_guard<std::mutex> lock(self->m_lock);
  self->m_returned.push_back(buf);
  self->m_cond.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE RenderClient::OnFillDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *)
{
  return OMX_ErrorNone;
}
