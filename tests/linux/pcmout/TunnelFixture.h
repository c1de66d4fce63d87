#pragma once
// Playback with the host's clock component tunnelled to the clock port, as a
// player drives the two: clock first up, first down.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "PlaybackFixture.h"
#include "clock/HostClock.h"

// Collects the clock's command completions.
struct ClockEvents
{
  std::mutex lock;
  std::condition_variable cond;
  std::vector<OMX_U32> completed;

  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                               OMX_U32 d2, OMX_PTR);
  bool Wait(OMX_STATETYPE s);
  void Clear();
};

class TunnelledPlaybackTest : public PlaybackTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  OMX_COMPONENTTYPE *Clock() { return static_cast<OMX_COMPONENTTYPE *>(m_clock_h); }
  OMX_ERRORTYPE ClockState(OMX_STATETYPE s);
  bool SetClockScale(OMX_S32 scale);

  /// Both components Loaded -> Idle -> Executing, the clock first (or last),
  /// with a stereo 16-bit stream of this rate.
  bool StartBoth(OMX_U32 rate = 48000, bool clock_first = true);
  /// Both back to Loaded; the clock gives the render's buffer back on Idle.
  bool StopBoth();

  OMX_HANDLETYPE m_clock_h = nullptr;
  ClockEvents m_clock_events;
};
