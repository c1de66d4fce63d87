#pragma once
// Real time for an output that has none: a WAV file is written as fast as the
// render component writes, so a run on a terminal would be over before its
// subtitles could be read. The pacer tells how far media time may have got by
// now, at the clock's speed, from where playback (re)started.
#include <chrono>
#include <cstdint>
#include <mutex>

class CPacer
{
public:
  /// Playback (re)starts at media time us, now.
  void Start(int64_t us);
  /// The speed changes now (0 holds, as a pause).
  void SetScale(double scale);
  /// Media time reached by now; before Start, no limit.
  int64_t Position();

private:
  using Clock = std::chrono::steady_clock;
  int64_t PositionLocked(Clock::time_point now) const;

  std::mutex m_lock; ///< guards everything below
  bool m_started = false;
  int64_t m_base_us = 0;     ///< media time at m_since
  Clock::time_point m_since; ///< when the scale or the start last changed
  double m_scale = 1.0;
};
