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
  EXPECT_EQ(cap.count("thread "), 800u);
  EXPECT_EQ(cap.count("thread 3 line 199"), 1u);
}
