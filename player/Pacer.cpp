/*
 * Extrapolates media time from a base position and the steady clock, under one lock.
 */
#include "Pacer.h"

#include <limits>

int64_t CPacer::PositionLocked(Clock::time_point now) const
{
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - m_since).count();
  return m_base_us + static_cast<int64_t>(static_cast<double>(us) * m_scale);
}

void CPacer::Start(int64_t us)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_started = true;
  m_base_us = us;
  m_since = Clock::now();
}

void CPacer::SetScale(double scale)
{
  std::lock_guard<std::mutex> g(m_lock);
  Clock::time_point now = Clock::now();
  // Read before m_scale changes, so elapsed time keeps its old speed: 2 s at 1.0, then 1 s at 0.5,
  // give 2.5 s, not 1.5 s.
  m_base_us = PositionLocked(now);
  m_since = now;
  m_scale = scale;
}

int64_t CPacer::Position()
{
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_started)
    return std::numeric_limits<int64_t>::max();
  return PositionLocked(Clock::now());
}
