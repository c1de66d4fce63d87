#include "Feeder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace
{
// How long the thread waits for a buffer or a request before it looks at
// m_bStop again. Stop() wakes it at once; this bounds a bare StopThread.
constexpr int kPollMs = 1000;
// A paced buffer's wait looks at the pacer this often: a pause or a change of
// speed moves its due time (paced WAV output only).
constexpr int kPacePollMs = 50;
// A paced buffer goes this much ahead of its time, so the device never waits.
constexpr int64_t kPaceLeadUs = 100000;
} // namespace

bool CFeeder::WaitDue(int64_t us)
{
  while (!m_bStop) {
    int64_t early = us - kPaceLeadUs - m_pacer->Position();
    if (early <= 0)
      return true;
    std::unique_lock<std::mutex> lk(m_mu);
    if (m_cv.wait_for(lk, std::chrono::microseconds(std::min<int64_t>(early, kPacePollMs * 1000)),
                      [&] { return m_seek || m_stopping; }))
      return false;
  }
  return false;
}

void CFeeder::RequestSeek(int64_t us)
{
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_seek = true;
    m_seek_to = us;
    m_cv.notify_all();
  }
  // The feeder may be waiting for a buffer that a paused component keeps:
  // the seek goes first. (Not under m_mu: the wait checks it under its own.)
  m_render.WakeTakers();
}

void CFeeder::Stop()
{
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_stopping = true;
    m_cv.notify_all();
  }
  m_render.WakeTakers();
  StopThread();
}

bool CFeeder::Interrupted()
{
  std::lock_guard<std::mutex> g(m_mu);
  return m_seek || m_stopping;
}

bool CFeeder::SeekPending()
{
  std::lock_guard<std::mutex> g(m_mu);
  return m_seek;
}

bool CFeeder::Failed(std::string *what)
{
  std::lock_guard<std::mutex> g(m_mu);
  if (what)
    *what = m_error;
  return m_failed;
}

std::string CFeeder::TakeNotice()
{
  std::lock_guard<std::mutex> g(m_mu);
  std::string notice;
  notice.swap(m_notice);
  return notice;
}

int64_t CFeeder::EndOfSent()
{
  std::lock_guard<std::mutex> g(m_mu);
  return m_end_of_sent;
}

void CFeeder::Fail(const std::string &what)
{
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_failed = true;
    m_error = what;
  }
  m_render.Alert(); // a paused play loop looks now
}

void CFeeder::Process()
{
  // Named, so that what it costs can be told from the play loop's.
  pthread_setname_np(pthread_self(), "pm-feeder");
  bool start = true; // the next buffer starts a timeline
  bool eos_sent = false;
  while (!m_bStop) {
    int64_t seek_to = -1;
    {
      std::unique_lock<std::mutex> lk(m_mu);
      if (m_failed)
        return;
      if (eos_sent && !m_seek)
        m_cv.wait_for(lk, std::chrono::milliseconds(kPollMs), [&] { return m_seek || m_stopping; });
      if (m_seek)
        seek_to = m_seek_to;
    }
    if (seek_to >= 0) {
      // The source first: a seek it refuses keeps what is queued playing.
      if (!m_source.Seek(seek_to)) {
        std::lock_guard<std::mutex> g(m_mu);
        m_notice = m_source.error();
        m_seek = m_seek_to != seek_to;
        m_render.Alert();
        continue;
      }
      std::string err;
      if (!m_render.Flush(err)) {
        Fail(err);
        return;
      }
      start = true;
      eos_sent = false;
      if (m_pacer)
        m_pacer->Start(seek_to);
      std::lock_guard<std::mutex> g(m_mu);
      // A second request while this one ran is carried out next.
      m_seek = m_seek_to != seek_to;
      m_end_of_sent = seek_to;
      continue;
    }
    if (eos_sent)
      continue;

    OMX_BUFFERHEADERTYPE *buf = m_render.TakeBuffer(kPollMs, [this] { return Interrupted(); });
    if (!buf)
      continue;
    size_t room = m_render.BufferFrames();
    int64_t pts = 0;
    long n = m_source.Read(buf->pBuffer, room, &pts);
    if (n < 0) {
      m_render.GiveBack(buf);
      Fail(m_source.error());
      return;
    }
    if (m_pacer) {
      if (start && pts >= 0)
        m_pacer->Start(pts);
      if (!WaitDue(pts)) {
        // A seek drops this buffer's audio; the stop ends all.
        m_render.GiveBack(buf);
        continue;
      }
    }
    // Read fills the buffer unless the stream has ended.
    bool eos = static_cast<size_t>(n) < room;
    OMX_U32 flags = (start ? OMX_BUFFERFLAG_STARTTIME : 0) | (eos ? OMX_BUFFERFLAG_EOS : 0);
    if (!m_render.Send(buf, static_cast<size_t>(n), pts, flags)) {
      Fail("the render component refused an audio buffer");
      return;
    }
    start = false;
    eos_sent = eos;
    std::lock_guard<std::mutex> g(m_mu);
    m_end_of_sent = m_source.EndOfRead();
  }
}
