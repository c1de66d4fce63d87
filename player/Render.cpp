/*
 * Drives an OpenMAX IL audio render component and the clock component tunnelled to it. Open
 * creates both, gives the audio port its buffers and takes the pair through Idle to Executing.
 * TakeBuffer and Send then hand audio over, and OnEmptyDone puts each returned buffer back on the
 * free list. The callbacks record completions, errors and the end of the stream under a lock and
 * notify, which is what WaitFor, TakeBuffer and Flush sleep on. Flush empties the port for a seek
 * and makes the clock wait for a new start time; Close steps the states back before everything is
 * freed.
 */
#include "Render.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ILCore.h"
#include "clock/HostClock.h"
#include "linux/Alignheap.h"
#include "linux/OMXBrcmExt.h"
#include "linux/Pcmout.h"

namespace
{

// WaitFor's message spells this out as "10 s", so the two change together.
constexpr int kCommandTimeoutMs = 10000;
// The least audio an audio buffer holds, in milliseconds (see Open).
constexpr size_t kBufferMs = 200;

// IL structures carry their own size and version for the component to check. T must be a plain
// structure with nSize and nVersion; the fields a caller does not set stay zero.
template <typename T> void il_init(T &t)
{
  memset(&t, 0, sizeof t);
  t.nSize = sizeof t;
  t.nVersion.s.nVersionMajor = 1;
  t.nVersion.s.nVersionMinor = 1;
  t.nVersion.s.nRevision = 2;
  t.nVersion.s.nStep = 0;
}

// OMX_TICKS is two 32-bit halves here. 5000000000 us becomes high 1 and low 705032704; going
// through uint64_t keeps the bits of a negative time, which from_ticks restores.
OMX_TICKS to_ticks(int64_t us)
{
  OMX_TICKS t;
  t.nLowPart = static_cast<OMX_U32>(static_cast<uint64_t>(us));
  t.nHighPart = static_cast<OMX_U32>(static_cast<uint64_t>(us) >> 32);
  return t;
}

int64_t from_ticks(const OMX_TICKS &t)
{
  // The high half is widened before the shift: shifting a 32-bit value by 32 is undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(t.nHighPart) << 32 | t.nLowPart);
}

// Converts to 16.16 fixed point, rounded to nearest for scales of 0 and up: 1.05 gives 68813, and
// 0 stays exactly 0, which is a pause.
OMX_S32 q16(double scale)
{
  return static_cast<OMX_S32>(scale * 65536.0 + 0.5);
}

const char *il_error(OMX_ERRORTYPE e)
{
  switch (e) {
  case OMX_ErrorInsufficientResources:
    return "out of resources";
  case OMX_ErrorBadParameter:
    return "bad parameter";
  case OMX_ErrorInvalidState:
    return "invalid state";
  case OMX_ErrorIncorrectStateOperation:
    return "not in this state";
  case OMX_ErrorTimeout:
    return "timed out";
  default:
    return "IL error";
  }
}

std::string il_failure(const char *what, OMX_ERRORTYPE e)
{
  char text[160];
  snprintf(text, sizeof text, "%s: %s (0x%x)", what, il_error(e), static_cast<unsigned>(e));
  return text;
}

} // namespace

// If eventfd fails the descriptor is -1, which Alert and the destructor check for; playback then
// goes on without alerts.
CRenderClient::CRenderClient() : m_alert_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CRenderClient::~CRenderClient()
{
  Release();
  if (m_alert_fd >= 0)
    close(m_alert_fd);
}

void CRenderClient::Alert()
{
  uint64_t one = 1;
  // Non-blocking: a counter already set alerts just the same.
  if (m_alert_fd >= 0 && write(m_alert_fd, &one, sizeof one) < 0)
    return;
}


// Completions are counted rather than flagged, so that a waiter can tell its own command's from an
// earlier one's. OMX_ErrorPortUnpopulated is not kept: a stored error is never cleared here, and
// would make every later wait on these events fail.
OMX_ERRORTYPE CRenderClient::OnRenderEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                           OMX_U32 d2, OMX_PTR)
{
  auto *self = static_cast<CRenderClient *>(app);
  Events &ev = self->m_render_ev;
  std::lock_guard<std::mutex> guard(ev.lock);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    ev.state_done++;
  else if (e == OMX_EventCmdComplete && d1 == OMX_CommandFlush)
    ev.flush_done++;
  else if (e == OMX_EventError && d1 != static_cast<OMX_U32>(OMX_ErrorPortUnpopulated))
    ev.error = static_cast<OMX_ERRORTYPE>(d1);
  else if (e == OMX_EventBufferFlag && d1 == 0 && (d2 & OMX_BUFFERFLAG_EOS))
    self->m_ended = true;
  ev.changed.notify_all();
  // Command completions concern only the waits inside this class, so they do not wake the holder
  // of the alert descriptor.
  if (e == OMX_EventError || e == OMX_EventBufferFlag)
    self->Alert();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE CRenderClient::OnClockEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                          OMX_U32, OMX_PTR)
{
  auto *self = static_cast<CRenderClient *>(app);
  Events &ev = self->m_clock_ev;
  {
    // This lock is released before the render's is taken below. Holding one at a time leaves no
    // lock order for other threads to break.
    std::lock_guard<std::mutex> guard(ev.lock);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
      ev.state_done++;
    else if (e == OMX_EventError && d1 != static_cast<OMX_U32>(OMX_ErrorPortUnpopulated))
      ev.error = static_cast<OMX_ERRORTYPE>(d1);
    ev.changed.notify_all();
  }
  // The play loop waits on the render's events only: wake it for the clock's too.
  std::lock_guard<std::mutex> guard(self->m_render_ev.lock);
  self->m_render_ev.changed.notify_all();
  if (e == OMX_EventError)
    self->Alert();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE CRenderClient::OnEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *b)
{
  auto *self = static_cast<CRenderClient *>(app);
  std::lock_guard<std::mutex> guard(self->m_render_ev.lock);
  // A buffer returned during a flush was taken back, not played out. Its length is counted in
  // frames: 35280 bytes at 4 bytes a frame add 8820.
  if (self->m_flushing)
    self->m_frames_flushed += b->nFilledLen / self->m_format.frame_bytes();
  self->m_free.push_back(b);
  self->m_render_ev.changed.notify_all();
  return OMX_ErrorNone;
}

// Waits until counter reaches target. The counter is passed by reference because it has to be read
// again, under ev.lock, at each wake-up. An error ends the wait early and wins even if the count
// was reached.
bool CRenderClient::WaitFor(Events &ev, int &counter, int target, const char *what,
                            std::string &err)
{
  std::unique_lock<std::mutex> lk(ev.lock);
  bool done = ev.changed.wait_for(lk, std::chrono::milliseconds(kCommandTimeoutMs),
                                  [&] { return counter >= target || ev.error != OMX_ErrorNone; });
  if (ev.error != OMX_ErrorNone) {
    err = il_failure(what, ev.error);
    return false;
  }
  if (!done) {
    err = std::string(what) + ": no answer in 10 s";
    return false;
  }
  return true;
}

bool CRenderClient::ClockWaitForStart()
{
  // The clock starts at the first start time the render component reports
  // on the clock's port (bit 0 of the mask: the first port).
  OMX_TIME_CONFIG_CLOCKSTATETYPE cs;
  il_init(cs);
  cs.eState = OMX_TIME_ClockStateWaitingForStartTime;
  cs.nWaitMask = 1;
  return m_clock->SetConfig(m_clock, OMX_IndexConfigTimeClockState, &cs) == OMX_ErrorNone;
}

// Moves both components to state; the clock goes first, and when it must run
// before the render component (to Executing), it completes alone first.
bool CRenderClient::SetState(OMX_STATETYPE state, bool clock_first_alone, std::string &err)
{
  // The targets are read before the commands are sent, since a completion may arrive before the
  // wait begins. From a count of 3 the target is 4; if the callback has already made it 4, WaitFor
  // returns at once.
  int clock_target, render_target;
  {
    std::lock_guard<std::mutex> g(m_clock_ev.lock);
    clock_target = m_clock_ev.state_done + 1;
  }
  {
    std::lock_guard<std::mutex> g(m_render_ev.lock);
    render_target = m_render_ev.state_done + 1;
  }
  OMX_ERRORTYPE e = m_clock->SendCommand(m_clock, OMX_CommandStateSet, state, nullptr);
  if (e != OMX_ErrorNone) {
    err = il_failure("clock state change", e);
    return false;
  }
  if (clock_first_alone &&
      !WaitFor(m_clock_ev, m_clock_ev.state_done, clock_target, "clock state change", err))
    return false;
  e = m_render->SendCommand(m_render, OMX_CommandStateSet, state, nullptr);
  if (e != OMX_ErrorNone) {
    err = il_failure("render state change", e);
    return false;
  }
  // m_state still holds the old state here. The buffers must be given between the command and the
  // wait for it, or that wait would run into its timeout.
  if (state == OMX_StateIdle && m_state == OMX_StateLoaded) {
    // Loaded -> Idle completes once the audio port has its buffers.
    for (size_t i = 0; i < m_data.size(); i++) {
      OMX_BUFFERHEADERTYPE *hdr = nullptr;
      // The component makes a header around memory that stays ours: m_data owns it until Release.
      e = m_render->UseBuffer(m_render, &hdr, 0, this, static_cast<OMX_U32>(m_buffer_bytes),
                              static_cast<OMX_U8 *>(m_data[i]));
      if (e != OMX_ErrorNone) {
        err = il_failure("UseBuffer", e);
        return false;
      }
      m_headers.push_back(hdr);
      std::lock_guard<std::mutex> g(m_render_ev.lock);
      m_free.push_back(hdr);
    }
  }
  if (state == OMX_StateLoaded && m_state == OMX_StateIdle) {
    // Idle -> Loaded completes once the audio port's buffers are freed.
    for (OMX_BUFFERHEADERTYPE *hdr : m_headers)
      m_render->FreeBuffer(m_render, 0, hdr);
    m_headers.clear();
    std::lock_guard<std::mutex> g(m_render_ev.lock);
    m_free.clear();
  }
  if (!clock_first_alone &&
      !WaitFor(m_clock_ev, m_clock_ev.state_done, clock_target, "clock state change", err))
    return false;
  if (!WaitFor(m_render_ev, m_render_ev.state_done, render_target, "render state change", err))
    return false;
  // Reached only when both components have arrived. After a failure the old value stays, and Close
  // chooses its steps by it.
  m_state = state;
  return true;
}

// On failure, what was made so far stays in the members for Close or the destructor to free. A
// scale of 0 opens paused.
bool CRenderClient::Open(const AudioFormat &format, const std::string &device, double scale,
                         std::string &err)
{
  m_format = format;
  OMX_CALLBACKTYPE render_cb{OnRenderEvent, OnEmptyDone, nullptr};
  OMX_CALLBACKTYPE clock_cb{OnClockEvent, nullptr, nullptr};
  OMX_HANDLETYPE h = nullptr;
  OMX_ERRORTYPE e =
      PCMOUT_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_render"), this, &render_cb);
  if (e != OMX_ErrorNone) {
    err = il_failure("cannot create the render component", e);
    return false;
  }
  // Stored at once, as the clock and each buffer are below, so that Release finds it if a later
  // step fails.
  m_render = static_cast<OMX_COMPONENTTYPE *>(h);
  h = nullptr;
  e = HostClock_Create(&h, &clock_cb, this);
  if (e != OMX_ErrorNone) {
    err = il_failure("cannot create the clock component", e);
    return false;
  }
  m_clock = static_cast<OMX_COMPONENTTYPE *>(h);

  OMX_PARAM_PORTDEFINITIONTYPE def;
  il_init(def);
  def.nPortIndex = 0;
  e = m_render->GetParameter(m_render, OMX_IndexParamPortDefinition, &def);
  if (e != OMX_ErrorNone) {
    err = il_failure("audio port definition", e);
    return false;
  }
  // Whole frames only: a partial frame at a buffer's end would be dropped.
  // The port's own size holds 5 ms of 192 kHz S32 stereo: its few buffers
  // would then be 21 ms between the feeder and the render component, handed
  // over 190 times a second, which a busy machine schedules too late; and
  // each hand-over wakes the feeder and the worker, at any rate. The buffers
  // are made to hold at least kBufferMs of audio instead: five hand-overs a
  // second. A seek or a pause is not slowed by it (the port is flushed, the
  // device paused).
  size_t wanted = std::max<size_t>(def.nBufferSize, static_cast<size_t>(format.rate) *
                                                        format.frame_bytes() * kBufferMs / 1000);
  // At 44100 Hz with 4-byte frames, 200 ms is 35280 bytes, used unless the port's own size is
  // larger. Rounding down to whole frames would turn 16390 into 16388.
  m_buffer_bytes = wanted / format.frame_bytes() * format.frame_bytes();
  // An alignment of 0 means the port asks for none.
  size_t align = def.nBufferAlignment ? def.nBufferAlignment : 1;
  for (OMX_U32 i = 0; i < def.nBufferCountActual; i++) {
    void *p = _aligned_malloc(m_buffer_bytes, align);
    if (!p) {
      err = "out of memory for the audio buffers";
      return false;
    }
    m_data.push_back(p);
  }

  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  il_init(pcm);
  pcm.nPortIndex = 0;
  // This is the sample layout that the data passed to Send must have: signed, little-endian,
  // channels interleaved.
  pcm.nChannels = static_cast<OMX_U32>(format.channels);
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = static_cast<OMX_U32>(format.bits);
  pcm.nSamplingRate = static_cast<OMX_U32>(format.rate);
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  e = m_render->SetParameter(m_render, OMX_IndexParamAudioPcm, &pcm);
  if (e != OMX_ErrorNone) {
    err = il_failure("the render component refused the PCM format", e);
    return false;
  }
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  il_init(dest);
  // The structure was zeroed and its last byte is left alone, so the name stays terminated even
  // when it is cut to fit.
  strncpy(reinterpret_cast<char *>(dest.sName), device.c_str(), sizeof dest.sName - 1);
  e = m_render->SetConfig(m_render, OMX_IndexConfigBrcmAudioDestination, &dest);
  if (e != OMX_ErrorNone) {
    err = il_failure("the render component refused the device name", e);
    return false;
  }
  // Both are set before the clock can run, so that it starts at the wanted speed and only with the
  // first audio.
  if (!SetScale(scale) || !ClockWaitForStart()) {
    err = "the clock refused its scale or state";
    return false;
  }
  // The tunnel is made while both components are still Loaded. Port 1 of the render component
  // takes the clock; port 0 takes the audio.
  e = OMX_SetupTunnel(m_clock, HOSTCLOCK_PORT_BASE, m_render, 1);
  if (e != OMX_ErrorNone) {
    err = il_failure("cannot tunnel the clock to the render component", e);
    return false;
  }
  if (!SetState(OMX_StateIdle, false, err) || !SetState(OMX_StateExecuting, true, err))
    return false;
  return true;
}

// After a render error the state changes are skipped, as their waits would only return that error
// again. Close then still returns true: that failure is told by Failed, and err is only for a
// shutdown step that went wrong.
bool CRenderClient::Close(std::string &err)
{
  bool ok = true;
  if (!Failed() && m_state == OMX_StateExecuting)
    ok = SetState(OMX_StateIdle, false, err);
  if (ok && !Failed() && m_state == OMX_StateIdle)
    ok = SetState(OMX_StateLoaded, false, err);
  Release();
  return ok;
}

void CRenderClient::Release()
{
  // The components go first: they may hold our buffers until they are freed.
  // The clock before the render component: a start that failed leaves the
  // clock running, its thread handing the render component a media-time
  // buffer; freeing the clock joins that thread. The render component frees
  // the clock port's buffers without calling the clock.
  if (m_clock)
    HostClock_Free(m_clock);
  if (m_render)
    PCMOUT_FreeHandle(m_render);
  // Close and the destructor both come through here, so the pointers are nulled and the second
  // pass frees nothing twice.
  m_render = m_clock = nullptr;
  m_headers.clear();
  for (void *p : m_data)
    _aligned_free(p);
  m_data.clear();
}

// Returns null on a timeout or when give_up says so, but a free buffer is handed out even then.
// give_up runs with the render lock held, so it must not call methods that take this lock, such as
// Failed or Ended: that would deadlock.
OMX_BUFFERHEADERTYPE *CRenderClient::TakeBuffer(int timeout_ms,
                                                const std::function<bool()> &give_up)
{
  std::unique_lock<std::mutex> lk(m_render_ev.lock);
  m_render_ev.changed.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                               [&] { return !m_free.empty() || (give_up && give_up()); });
  if (m_free.empty())
    return nullptr;
  OMX_BUFFERHEADERTYPE *b = m_free.front();
  m_free.pop_front();
  return b;
}

// To be called after changing what a give_up function looks at. Taking the lock keeps the
// notification from falling between a taker's check and its sleep, where it would be lost.
void CRenderClient::WakeTakers()
{
  std::lock_guard<std::mutex> g(m_render_ev.lock);
  m_render_ev.changed.notify_all();
}

void CRenderClient::GiveBack(OMX_BUFFERHEADERTYPE *buf)
{
  std::lock_guard<std::mutex> g(m_render_ev.lock);
  // At the front, so the buffer just returned is the next one taken.
  m_free.push_front(buf);
  m_render_ev.changed.notify_all();
}

// frames must fit in the buffer's m_buffer_bytes. On success the buffer belongs to the component
// until OnEmptyDone; on failure it is already back on the free list, so the caller must not give
// it back again.
bool CRenderClient::Send(OMX_BUFFERHEADERTYPE *buf, size_t frames, int64_t pts_us, OMX_U32 flags)
{
  buf->nOffset = 0;
  buf->nFilledLen = static_cast<OMX_U32>(frames * m_format.frame_bytes());
  buf->nTimeStamp = to_ticks(pts_us);
  buf->nFlags = flags;
  OMX_ERRORTYPE e = m_render->EmptyThisBuffer(m_render, buf);
  if (e != OMX_ErrorNone) {
    GiveBack(buf); // still ours
    return false;
  }
  // The buffer may be back on the free list by now, even in use again, so the counts come from the
  // arguments and not from its header.
  m_buffers_sent++;
  m_frames_sent += frames;
  return true;
}

// The caller must hold no buffer from TakeBuffer: the flush is complete only when every header is
// on the free list, and one kept back would make it wait out the timeout and fail.
bool CRenderClient::Flush(std::string &err)
{
  int target;
  {
    std::lock_guard<std::mutex> g(m_render_ev.lock);
    target = m_render_ev.flush_done + 1;
    // Set before the command goes out, so that the first buffer to come back is already counted as
    // flushed.
    m_flushing = true;
  }
  OMX_ERRORTYPE e = m_render->SendCommand(m_render, OMX_CommandFlush, 0, nullptr);
  bool ok = e == OMX_ErrorNone;
  if (!ok)
    err = il_failure("flush", e);
  ok = ok && WaitFor(m_render_ev, m_render_ev.flush_done, target, "flush", err);
  if (ok) {
    // The buffer the component was writing comes back when its write ends.
    std::unique_lock<std::mutex> lk(m_render_ev.lock);
    ok = m_render_ev.changed.wait_for(lk, std::chrono::milliseconds(kCommandTimeoutMs), [&] {
      return m_free.size() == m_headers.size() || m_render_ev.error != OMX_ErrorNone;
    }) && m_render_ev.error == OMX_ErrorNone;
    if (!ok)
      err = "flush: the buffers did not come back";
  }
  {
    // Done after a failure too, or buffers played later would count as flushed. An end reported
    // before the flush no longer holds, since new audio may follow.
    std::lock_guard<std::mutex> g(m_render_ev.lock);
    m_flushing = false;
    m_ended = false;
  }
  // The clock waits again, so that it restarts from the first timestamp sent after the seek rather
  // than running on from the old position.
  return ok && ClockWaitForStart();
}

bool CRenderClient::SetScale(double scale)
{
  OMX_TIME_CONFIG_SCALETYPE s;
  il_init(s);
  s.xScale = q16(scale);
  return m_clock->SetConfig(m_clock, OMX_IndexConfigTimeScale, &s) == OMX_ErrorNone;
}

// While running is false the time may still be that of the position before a seek, which is why
// the play loop asks for both. A failed query gives 0, the same as the very start.
int64_t CRenderClient::MediaTime(bool *running)
{
  OMX_TIME_CONFIG_CLOCKSTATETYPE cs;
  il_init(cs);
  if (running)
    *running = m_clock->GetConfig(m_clock, OMX_IndexConfigTimeClockState, &cs) == OMX_ErrorNone &&
               cs.eState == OMX_TIME_ClockStateRunning;
  OMX_TIME_CONFIG_TIMESTAMPTYPE ts;
  il_init(ts);
  ts.nPortIndex = HOSTCLOCK_PORT_BASE;
  if (m_clock->GetConfig(m_clock, OMX_IndexConfigTimeCurrentMediaTime, &ts) != OMX_ErrorNone)
    return 0;
  return from_ticks(ts.nTimestamp);
}

// Asks the clock component itself, so it must be called before Close frees it.
size_t CRenderClient::AudioReferences()
{
  return static_cast<size_t>(HostClock_ReferenceCounts(m_clock).audio);
}

// Set by the end-of-stream flag on the audio port and taken back by Flush.
bool CRenderClient::Ended()
{
  std::lock_guard<std::mutex> g(m_render_ev.lock);
  return m_ended;
}

// The error stays once set, so this keeps returning true; what is written only in that case.
bool CRenderClient::Failed(std::string *what)
{
  std::lock_guard<std::mutex> g(m_render_ev.lock);
  if (m_render_ev.error == OMX_ErrorNone)
    return false;
  if (what)
    *what = il_failure("the render component failed", m_render_ev.error);
  return true;
}

uint64_t CRenderClient::frames_flushed()
{
  // OnEmptyDone adds to this count under the same lock.
  std::lock_guard<std::mutex> g(m_render_ev.lock);
  return m_frames_flushed;
}
