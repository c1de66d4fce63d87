// Memory stays flat over a two-hour stream: the player's peak resident memory
// after two hours of audio is that of one minute.
#include <gtest/gtest.h>

#include <cstdio>

#include "PlayerRun.h"

using namespace pmtest;

TEST(PlayerLongRun, PeakMemoryOfTwoHoursIsThatOfOneMinute)
{
  TempDir dir;
  // Into ALSA's null device, which takes the audio as fast as it comes.
  RunResult minute = RunPlayer({"--demo=60", "-d", "null", "--no-subtitles"}, dir.path());
  ASSERT_EQ(minute.status, 0) << minute.err;
  RunResult hours = RunPlayer({"--demo=7200", "-d", "null", "--no-subtitles"}, dir.path(), {}, 900);
  ASSERT_FALSE(hours.timed_out);
  ASSERT_EQ(hours.status, 0) << hours.err;
  // 2048 frames a buffer, and one more, empty, carrying EOS.
  EXPECT_NE(hours.out.find("345600000 frames handed to the render component in 168751 buffers"),
            std::string::npos)
      << hours.out;
  // Anything kept per buffer (8 bytes or more) shows here.
  EXPECT_LT(hours.max_rss_kb, minute.max_rss_kb + 1024)
      << "one minute: " << minute.max_rss_kb << " KB, two hours: " << hours.max_rss_kb << " KB";
  RecordProperty("peak_kb_one_minute", std::to_string(minute.max_rss_kb));
  RecordProperty("peak_kb_two_hours", std::to_string(hours.max_rss_kb));
  printf("peak resident memory: one minute %ld KB, two hours %ld KB (%.1f s)\n", minute.max_rss_kb,
         hours.max_rss_kb, hours.seconds);
}
