#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <errno.h>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "Strand.h"

namespace
{

using namespace std::chrono_literals;
constexpr auto kTimeout = 10s; // a missing event fails after this, it never hangs

// A worker whose Process either polls m_bStop until it is set or returns at
// once, and reports what it saw to the test thread.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Worker : public Strand
{
public:
  explicit Worker(bool return_at_once = false) : m_return_at_once(return_at_once) {}

  void Process() override
  {
    bool stop = m_bStop;
    {
      std::lock_guard<std::mutex> g(m_events_lock);
      m_entered++;
      m_stop_at_entry = stop;
    }
    m_events.notify_all();
    while (!m_return_at_once && !m_bStop)
      std::this_thread::sleep_for(1ms);
    {
      std::lock_guard<std::mutex> g(m_events_lock);
      m_returned++;
    }
    m_events.notify_all();
  }

  /// Waits until Process has been entered `n` times in all.
  bool WaitEntered(int n)
  {
    std::unique_lock<std::mutex> g(m_events_lock);
    return m_events.wait_for(g, kTimeout, [&] { return m_entered >= n; });
  }
  bool WaitReturned(int n)
  {
    std::unique_lock<std::mutex> g(m_events_lock);
    return m_events.wait_for(g, kTimeout, [&] { return m_returned >= n; });
  }
  int Returned()
  {
    std::lock_guard<std::mutex> g(m_events_lock);
    return m_returned;
  }
  bool StopAtEntry()
  {
    std::lock_guard<std::mutex> g(m_events_lock);
    return m_stop_at_entry;
  }

  // The protected members, for the checks.
  pthread_mutex_t *Mutex()
  {
    return &m_lock;
  }
  pthread_attr_t *Attr()
  {
    return &m_tattr;
  }
  bool StopFlag()
  {
    return m_bStop;
  }
  void RequestStop()
  {
    m_bStop = true;
  }

private:
  const bool m_return_at_once;
  std::mutex m_events_lock;
  std::condition_variable m_events;
  int m_entered = 0;
  int m_returned = 0;
  bool m_stop_at_entry = true;
};
#pragma GCC diagnostic pop

/// trylock from another thread: 0 if the mutex was free (it is released
/// again), EBUSY if someone holds it.
int TryFromOtherThread(pthread_mutex_t *m)
{
  int rc = -1;
  std::thread t([&] {
    rc = pthread_mutex_trylock(m);
    if (rc == 0)
      pthread_mutex_unlock(m);
  });
  t.join();
  return rc;
}

/// Waits until the capture holds `n` lines containing `needle`.
bool WaitForLines(const hostlog::Capture &cap, const std::string &needle, size_t n)
{
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (cap.count(needle) < n) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// The one captured line with exactly this text; checks its file, function
/// and level.
void ExpectLine(const hostlog::Capture &cap, const std::string &text, const std::string &function,
                int level)
{
  size_t found = 0;
  for (const auto &l : cap.lines()) {
    if (l.text != text)
      continue;
    found++;
    EXPECT_EQ(l.file, "Strand") << text;
    EXPECT_EQ(l.function, function) << text;
    EXPECT_EQ(l.level, level) << text;
  }
  EXPECT_EQ(found, 1u) << "line: " << text;
}

std::string Id(pthread_t t)
{
  return std::to_string(static_cast<int>(t));
}

TEST(Strand, StartAndStopLogTheSameThreadId)
{
  hostlog::Capture cap;
  Worker w;
  ASSERT_TRUE(w.Create());
  ASSERT_TRUE(w.WaitEntered(1));
  EXPECT_TRUE(w.Running());
  pthread_t handle = w.ThreadHandle();
  EXPECT_NE(handle, pthread_t(0));
  EXPECT_FALSE(w.StopAtEntry());

  ASSERT_TRUE(w.StopThread());
  EXPECT_EQ(w.Returned(), 1);
  EXPECT_FALSE(w.Running());
  EXPECT_EQ(w.ThreadHandle(), pthread_t(0));

  ExpectLine(cap, "Strand::Create - Thread with id " + Id(handle) + " started\n", "Create", 0);
  ExpectLine(cap, "Strand::Run - Exited thread with  id " + Id(handle) + "\n", "Run", 0);
  ExpectLine(cap, "Strand::StopThread - Thread stopped\n", "StopThread", 0);
  EXPECT_EQ(cap.lines().size(), 3u);
}

TEST(Strand, SecondCreateIsRefusedAndLeavesTheFirstThreadAlone)
{
  hostlog::Capture cap;
  Worker w;
  ASSERT_TRUE(w.Create());
  ASSERT_TRUE(w.WaitEntered(1));
  pthread_t handle = w.ThreadHandle();

  // While Process runs.
  EXPECT_FALSE(w.Create());
  EXPECT_EQ(w.ThreadHandle(), handle);
  EXPECT_TRUE(w.Running());
  EXPECT_EQ(w.Returned(), 0);
  ExpectLine(cap, "Strand::Create - Thread already running\n", "Create", 4);

  // After Process returned, before StopThread: the raised stop flag stays up.
  w.RequestStop();
  ASSERT_TRUE(w.WaitReturned(1));
  EXPECT_FALSE(w.Create());
  EXPECT_TRUE(w.StopFlag());
  EXPECT_EQ(w.ThreadHandle(), handle);
  EXPECT_EQ(cap.count("Thread already running", 4), 2u);

  EXPECT_EQ(cap.count(" started\n"), 1u);
  ASSERT_TRUE(w.StopThread());
}

TEST(Strand, StopThreadOnFreshObjectReportsNoThread)
{
  hostlog::Capture cap;
  Worker w;
  EXPECT_FALSE(w.StopThread());
  EXPECT_FALSE(w.Running());
  EXPECT_EQ(w.ThreadHandle(), pthread_t(0));
  ExpectLine(cap, "Strand::StopThread - No thread running\n", "StopThread", 0);
  EXPECT_EQ(cap.lines().size(), 1u);
}

TEST(Strand, ProcessReturningByItselfStaysRunningUntilStopThread)
{
  hostlog::Capture cap;
  Worker w(/*return_at_once=*/true);
  ASSERT_TRUE(w.Create());
  pthread_t handle = w.ThreadHandle();
  // The "Exited" line is written after Process returned, just before the
  // thread ends.
  ASSERT_TRUE(WaitForLines(cap, "Exited thread", 1));
  EXPECT_TRUE(w.Running());
  EXPECT_EQ(w.ThreadHandle(), handle);

  EXPECT_TRUE(w.StopThread());
  EXPECT_FALSE(w.Running());
  EXPECT_EQ(w.ThreadHandle(), pthread_t(0));
  ExpectLine(cap, "Strand::Run - Exited thread with  id " + Id(handle) + "\n", "Run", 0);
  ExpectLine(cap, "Strand::StopThread - Thread stopped\n", "StopThread", 0);
}

TEST(Strand, LockAndUnLockTouchTheMutexOnlyWhileRunning)
{
  hostlog::Capture cap;
  Worker w;

  // Not running: Lock must not take the mutex...
  w.Lock();
  EXPECT_EQ(TryFromOtherThread(w.Mutex()), 0);
  // ...and UnLock must not release one held by someone else.
  ASSERT_EQ(pthread_mutex_lock(w.Mutex()), 0);
  w.UnLock();
  EXPECT_EQ(TryFromOtherThread(w.Mutex()), EBUSY);
  ASSERT_EQ(pthread_mutex_unlock(w.Mutex()), 0);
  ExpectLine(cap, "Strand::Lock - No thread running\n", "Lock", 0);
  ExpectLine(cap, "Strand::UnLock - No thread running\n", "UnLock", 0);

  // Running: they take and release it.
  cap.clear();
  ASSERT_TRUE(w.Create());
  w.Lock();
  EXPECT_EQ(TryFromOtherThread(w.Mutex()), EBUSY);
  w.UnLock();
  EXPECT_EQ(TryFromOtherThread(w.Mutex()), 0);
  ASSERT_TRUE(w.StopThread());
  EXPECT_EQ(cap.count("No thread running"), 0u);
}

TEST(Strand, RestartAfterStopThreadClearsTheStopFlag)
{
  hostlog::Capture cap;
  Worker w;
  ASSERT_TRUE(w.Create());
  ASSERT_TRUE(w.WaitEntered(1));
  pthread_t first = w.ThreadHandle();
  ASSERT_TRUE(w.StopThread());
  EXPECT_TRUE(w.StopFlag());

  ASSERT_TRUE(w.Create());
  ASSERT_TRUE(w.WaitEntered(2));
  EXPECT_FALSE(w.StopAtEntry());
  pthread_t second = w.ThreadHandle();
  EXPECT_NE(second, pthread_t(0));
  EXPECT_EQ(w.Returned(), 1); // the new thread is still polling
  ASSERT_TRUE(w.StopThread());
  EXPECT_EQ(w.Returned(), 2);

  // The library may hand out the same handle again, so match in order.
  auto started = cap.matching(" started\n", 0);
  auto exited = cap.matching("Exited thread", 0);
  ASSERT_EQ(started.size(), 2u);
  ASSERT_EQ(exited.size(), 2u);
  EXPECT_EQ(started[0].text, "Strand::Create - Thread with id " + Id(first) + " started\n");
  EXPECT_EQ(started[1].text, "Strand::Create - Thread with id " + Id(second) + " started\n");
  EXPECT_EQ(exited[0].text, "Strand::Run - Exited thread with  id " + Id(first) + "\n");
  EXPECT_EQ(exited[1].text, "Strand::Run - Exited thread with  id " + Id(second) + "\n");
  EXPECT_EQ(cap.count("Thread stopped", 0), 2u);
}

TEST(Strand, FailedThreadCreationLeavesNothingToJoin)
{
  hostlog::Capture cap;
  Worker w;
  // A stack no address space can hold: pthread_create fails.
  ASSERT_EQ(pthread_attr_setstacksize(w.Attr(), SIZE_MAX & ~size_t(0xFFFFF)), 0);
  EXPECT_FALSE(w.Create());
  EXPECT_FALSE(w.Running());
  EXPECT_EQ(w.ThreadHandle(), pthread_t(0));
  EXPECT_EQ(cap.count("Thread creation failed", 4), 1u);
  EXPECT_EQ(cap.count(" started\n"), 0u);
  for (const auto &l : cap.matching("Thread creation failed")) {
    EXPECT_EQ(l.file, "Strand");
    EXPECT_EQ(l.function, "Create");
  }

  EXPECT_FALSE(w.StopThread());
  EXPECT_EQ(cap.count("No thread running"), 1u);

  // The object is still usable once the attribute can be honoured.
  ASSERT_EQ(pthread_attr_setstacksize(w.Attr(), 1 << 20), 0);
  ASSERT_TRUE(w.Create());
  ASSERT_TRUE(w.WaitEntered(1));
  ASSERT_TRUE(w.StopThread());
}

} // namespace
