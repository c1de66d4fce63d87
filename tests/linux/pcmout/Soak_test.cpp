// Long runs of what a player does over and over: start and stop with the
// clock tunnelled and audio flowing, stop while buffers are being sent, and
// create and free the pair in every state. Every header comes back exactly
// once, each cycle ends within its bound, and no descriptor or thread is left
// behind (leaks are the sanitizer runs' to find).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "FeedingFixture.h"
#include "ILCore.h"
#include "TunnelFixture.h"

namespace {

/// A cycle that takes longer than this is a hang, not a slow machine.
constexpr std::chrono::seconds kCycleBound{5};

size_t CountEntries(const char *dir)
{
  size_t n = 0;
  if (DIR *d = opendir(dir)) {
    while (struct dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct Resources
{
  size_t fds = CountEntries("/proc/self/fd");
  size_t threads = CountEntries("/proc/self/task");
};

/// What the process holds once it has settled back to `before` (bounded): a
/// joined thread may outlive its join for a moment under an emulator.
Resources Settled(const Resources &before)
{
  Resources now;
  for (int i = 0; i < 500 && (now.fds != before.fds || now.threads != before.threads); i++) {
    usleep(10000);
    now = Resources();
  }
  return now;
}

/// What the process holds once threads just joined have left /proc: the same
/// reading 20 times in a row, 10 ms apart (bounded).
Resources Steady()
{
  Resources last;
  for (int same = 0, i = 0; same < 20 && i < 500; i++) {
    usleep(10000);
    Resources now;
    same = now.fds == last.fds && now.threads == last.threads ? same + 1 : 0;
    last = now;
  }
  return last;
}

class SoakTest : public FeedingTest<TunnelledPlaybackTest>
{
protected:
  /// Both components Idle, the clock going first.
  bool BothIdle()
  {
    m_clock_events.Clear();
    return ClockState(OMX_StateIdle) == OMX_ErrorNone &&
           m_client.Command(OMX_CommandStateSet, OMX_StateIdle) == OMX_ErrorNone &&
           m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle) &&
           m_clock_events.Wait(OMX_StateIdle);
  }

  /// Both components Executing, the clock going first.
  bool BothExecuting()
  {
    m_clock_events.Clear();
    return ClockState(OMX_StateExecuting) == OMX_ErrorNone &&
           m_clock_events.Wait(OMX_StateExecuting) && m_client.Go(OMX_StateExecuting);
  }

  /// Takes back every returned buffer; false if one came back twice or is
  /// not one of ours.
  bool CollectReturned()
  {
    std::set<OMX_BUFFERHEADERTYPE *> mine(m_audio.begin(), m_audio.end());
    std::set<OMX_BUFFERHEADERTYPE *> held(m_free.begin(), m_free.end());
    while (m_client.ReturnedCount() > 0) {
      OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
      if (!mine.count(b) || !held.insert(b).second)
        return false;
      m_free.push_back(b);
    }
    return true;
  }
};

TEST_F(SoakTest, IdleExecutingCyclesWithAudioFlowing)
{
  Resources before;
  ASSERT_TRUE(StartBoth());
  ASSERT_TRUE(BothIdle());
  std::vector<uint8_t> audio(kFeedChunk, 0);
  for (int cycle = 0; cycle < 200; cycle++) {
    SCOPED_TRACE(cycle);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(BothExecuting());
    for (size_t i = 0; i < m_audio.size(); i++)
      ASSERT_EQ(SendOne(audio.data(), audio.size(), i == 0 ? OMX_BUFFERFLAG_STARTTIME : 0,
                        int64_t(i) * 5333),
                OMX_ErrorNone);
    // Some audio is played before the stop.
    ASSERT_NE(m_client.WaitReturned(), nullptr);
    m_client.SkipEvents();
    ASSERT_TRUE(BothIdle());
    ASSERT_TRUE(CollectReturned()) << "a header came back twice or was not ours";
    // WaitReturned took one above.
    EXPECT_EQ(m_free.size() + 1, m_audio.size());
    m_free = m_audio;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCycleBound);
  }
  m_clock_events.Clear();
  ASSERT_EQ(ClockState(OMX_StateLoaded), OMX_ErrorNone);
  ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  for (OMX_BUFFERHEADERTYPE *b : m_audio)
    EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 0, b), OMX_ErrorNone);
  m_audio.clear();
  m_free.clear();
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded));
  ASSERT_TRUE(m_clock_events.Wait(OMX_StateLoaded));
  Resources after = Settled(before);
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
}

TEST_F(SoakTest, ExecutingToIdleWhileBuffersAreSent)
{
  Resources before;
  ASSERT_TRUE(StartBoth());
  for (int cycle = 0; cycle < 200; cycle++) {
    SCOPED_TRACE(cycle);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartFeeding());
    bool idle = BothIdle();
    StopFeeding();
    ASSERT_TRUE(idle);
    size_t with_client = WithClient();
    ASSERT_TRUE(CollectReturned()) << "a header came back twice or was not ours";
    EXPECT_EQ(with_client, m_audio.size()) << "buffers still with the component after Idle";
    ASSERT_TRUE(BothExecuting());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCycleBound);
  }
  ASSERT_TRUE(StopBoth());
  Resources after = Settled(before);
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
}

TEST_F(SoakTest, CreateAndFreeInEveryState)
{
  // Freed from Loaded, Idle and Executing in turn, the clock first when both
  // are idle: the render component must then free the clock buffers it
  // supplied without calling the clock, and the audio headers it still has.
  // A playing render component is freed once the clock has stopped (a peer
  // that still delivers buffers would call into the freed component), with
  // its worker running and audio queued.
  m_client.Free();
  HostClock_Free(m_clock_h);
  m_clock_h = nullptr;
  // The threads of the two just freed may linger a moment under an emulator.
  Resources before = Steady();
  std::vector<uint8_t> audio(kFeedChunk, 0);
  for (int cycle = 0; cycle < 50; cycle++) {
    SCOPED_TRACE(cycle);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_client.Create());
    ASSERT_EQ(m_client.SetDevice("file:o.raw"), OMX_ErrorNone);
    OMX_CALLBACKTYPE cb{ClockEvents::OnEvent, nullptr, nullptr};
    m_clock_events.Clear();
    ASSERT_EQ(HostClock_Create(&m_clock_h, &cb, &m_clock_events), OMX_ErrorNone);
    ASSERT_EQ(OMX_SetupTunnel(m_clock_h, HOSTCLOCK_PORT_BASE, m_client.handle(), 1),
              OMX_ErrorNone);
    if (cycle % 3 > 0) {
      ASSERT_TRUE(StartBoth());
      if (cycle % 3 == 1) {
        ASSERT_TRUE(BothIdle());
      } else {
        ASSERT_EQ(SendOne(audio.data(), audio.size(), OMX_BUFFERFLAG_STARTTIME, 0),
                  OMX_ErrorNone);
        ASSERT_EQ(SendOne(audio.data(), audio.size(), 0, 5333), OMX_ErrorNone);
        m_clock_events.Clear();
        ASSERT_EQ(ClockState(OMX_StateIdle), OMX_ErrorNone);
        ASSERT_TRUE(m_clock_events.Wait(OMX_StateIdle));
        m_client.Free();
      }
    }
    HostClock_Free(m_clock_h);
    m_clock_h = nullptr;
    m_client.Free();
    // The component freed the headers it still had.
    m_audio.clear();
    m_free.clear();
    while (m_client.ReturnedCount() > 0)
      m_client.WaitReturned();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCycleBound);
  }
  Resources after = Settled(before);
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
}

} // namespace
