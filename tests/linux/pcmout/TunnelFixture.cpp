/*
 * Runs the render component with its port 1 tunnelled to a host clock and moves the two through
 * their states together. Clock commands complete asynchronously: the callback records each state
 * reached, under a lock, and Wait blocks until the wanted one is on record. SetUp makes the tunnel
 * before either leaves Loaded, StartBoth and StopBoth then run the pair up and down.
 */
#include "TunnelFixture.h"

#include <string.h>

#include "ILCore.h"

OMX_ERRORTYPE ClockEvents::OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                   OMX_U32 d2, OMX_PTR)
{
  auto *self = static_cast<ClockEvents *>(app);
  std::lock_guard<std::mutex> g(self->lock);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    self->completed.push_back(d2);
  self->cond.notify_all();
  return OMX_ErrorNone;
}

// Also true for a completion recorded before the call, since entries stay until Clear; false after
// 10 s.
bool ClockEvents::Wait(OMX_STATETYPE s)
{
  std::unique_lock<std::mutex> g(lock);
  return cond.wait_for(g, std::chrono::seconds(10), [&] {
    for (OMX_U32 c : completed)
      if (c == OMX_U32(s))
        return true;
    return false;
  });
}

void ClockEvents::Clear()
{
  std::lock_guard<std::mutex> g(lock);
  completed.clear();
}

void TunnelledPlaybackTest::SetUp()
{
  PlaybackTest::SetUp();
  OMX_CALLBACKTYPE cb{ClockEvents::OnEvent, nullptr, nullptr};
  ASSERT_EQ(HostClock_Create(&m_clock_h, &cb, &m_clock_events), OMX_ErrorNone);
  ASSERT_EQ(OMX_SetupTunnel(m_clock_h, HOSTCLOCK_PORT_BASE, m_client.handle(), 1), OMX_ErrorNone);
}

void TunnelledPlaybackTest::TearDown()
{
  m_client.Free();
  if (m_clock_h)
    HostClock_Free(m_clock_h);
  PlaybackTest::TearDown();
}

OMX_ERRORTYPE TunnelledPlaybackTest::ClockState(OMX_STATETYPE s)
{
  return Clock()->SendCommand(m_clock_h, OMX_CommandStateSet, s, nullptr);
}

bool TunnelledPlaybackTest::SetClockScale(OMX_S32 scale)
{
  OMX_TIME_CONFIG_SCALETYPE sc;
  memset(&sc, 0, sizeof sc);
  omx_init(sc);
  // Q16: 0x10000 is normal speed, 0x8000 half.
  sc.xScale = scale;
  return Clock()->SetConfig(m_clock_h, OMX_IndexConfigTimeScale, &sc) == OMX_ErrorNone;
}

// Both get the Idle command before either is waited for, because a tunnelled port needs its peer's
// cooperation to get its buffers. With clock_first false, the render component runs while the
// clock is still Idle.
bool TunnelledPlaybackTest::StartBoth(OMX_U32 rate, bool clock_first)
{
  if (m_client.SetPcm(rate, 2) != OMX_ErrorNone || ClockState(OMX_StateIdle) != OMX_ErrorNone ||
      m_client.Command(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone)
    return false;
  m_audio = m_client.AllocateAudio(4);
  m_free = m_audio;
  if (m_audio.size() != 4 || !m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle) ||
      !m_clock_events.Wait(OMX_StateIdle))
    return false;
  auto clock_runs = [&] {
    return ClockState(OMX_StateExecuting) == OMX_ErrorNone &&
           m_clock_events.Wait(OMX_StateExecuting);
  };
  if (clock_first)
    return clock_runs() && m_client.Go(OMX_StateExecuting);
  return m_client.Go(OMX_StateExecuting) && clock_runs();
}

bool TunnelledPlaybackTest::StopBoth()
{
  if (ClockState(OMX_StateIdle) != OMX_ErrorNone ||
      m_client.Command(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone ||
      !m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle) ||
      !m_clock_events.Wait(OMX_StateIdle))
    return false;
  // Cleared before the Loaded command; any later could drop the completion awaited below.
  m_clock_events.Clear();
  if (ClockState(OMX_StateLoaded) != OMX_ErrorNone ||
      m_client.Command(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone)
    return false;
  // Loaded completes only once these buffers are freed, so this precedes the wait.
  for (OMX_BUFFERHEADERTYPE *b : m_audio)
    m_client.omx()->FreeBuffer(m_client.handle(), 0, b);
  m_audio.clear();
  m_free.clear();
  return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded) &&
         m_clock_events.Wait(OMX_StateLoaded);
}
