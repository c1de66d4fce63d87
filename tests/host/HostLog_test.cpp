/*
 * Drives CLog::MyLog and checks where its lines go: into a hostlog::Capture that is alive during
 * the call, and to stderr. The threshold is shared state, so the test that changes it restores the
 * old value.
 */
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "Log.h"

TEST(HostLog, CaptureKeepsEveryFieldOfTheCall)
{
  hostlog::Capture cap;
  CLog::MyLog("linux/Pcmout", "gomx_worker", 42, 2, "[%p] %s: %s %d\n", (void *)0x10,
              "gomx_worker", "start", 7);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].file, "linux/Pcmout");
  EXPECT_EQ(lines[0].function, "gomx_worker");
  EXPECT_EQ(lines[0].line, 42);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].text, "[0x10] gomx_worker: start 7\n");
}

TEST(HostLog, LongLinesAreNotCut)
{
  hostlog::Capture cap;
  // The '!' follows all 3000 characters, so a cut at any length would lose it.
  std::string big(3000, 'x');
  CLog::MyLog("f", "g", 1, 0, "%s!", big.c_str());
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].text, big + "!");
}

TEST(HostLog, ManyThreadsLoseNoLine)
{
  hostlog::Capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++)
        CLog::MyLog("f", "g", t, 0, "thread %d line %d", t, i);
    });
  for (auto &th : threads)
    th.join();
  // 4 threads with 200 lines each make 800; the joins come first so that no line is still on its
  // way.
  EXPECT_EQ(cap.count("thread "), 800u);
  EXPECT_EQ(cap.count("thread 3 line 199"), 1u);
}

// Around the threshold: what reaches stderr, and that a capture still keeps
// the lines stderr does not show (those nobody keeps are dropped unformatted).
TEST(HostLog, ThresholdDecidesWhatReachesStderr)
{
  const int saved = hostlog::threshold();
  hostlog::set_threshold(2);
  struct {
    int level;
    bool capturing;
    // Level, file, line number and text, with a newline added: level 2 gives "2 f:7 at 2". Level 1
    // is under the threshold of 2 and prints nothing.
    const char *printed;
  } cases[] = {
      {1, false, ""}, {2, false, "2 f:7 at 2\n"}, {3, false, "3 f:7 at 3\n"},
      {1, true, ""},  {2, true, "2 f:7 at 2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", capturing " << c.capturing);
    std::unique_ptr<hostlog::Capture> cap(c.capturing ? new hostlog::Capture : nullptr);
    testing::internal::CaptureStderr();
    CLog::MyLog("f", "g", 7, c.level, "at %d", c.level);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    if (cap) {
      EXPECT_EQ(cap->count("at "), 1u);
    }
  }
  hostlog::set_threshold(saved);
}
