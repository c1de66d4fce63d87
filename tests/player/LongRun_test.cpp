// Memory stays flat over a two-hour stream: the player's peak resident memory
// after two hours of audio is that of one minute.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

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
  // 9600 frames a buffer, and one more, empty, carrying EOS.
  EXPECT_NE(hours.out.find("345600000 frames handed to the render component in 36001 buffers"),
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

// Times come from frame counts, not from a sum of rounded buffer durations:
// at the end of an hour the clock stands where the audio handed on ends, and
// a clean file reports no damage. Into ALSA's null device, as fast as it goes.
TEST(PlayerLongRun, TheClockEndsWhereTheAudioEndsAfterAnHour)
{
  TempDir dir;
  const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=";
  ASSERT_TRUE(Shell(dir.path(), sine + "44100:duration=3600 -ac 2 -c:a flac hour.flac"));
  ASSERT_TRUE(Shell(dir.path(), sine + "44100:duration=3600 -ac 1 -c:a aac -b:a 32k hour.m4a"));
  ASSERT_TRUE(Shell(dir.path(), sine + "176400:duration=600 -ac 2 -c:a flac -sample_fmt s32 "
                                       "-bits_per_raw_sample 24 hires.flac"));
  const struct {
    const char *name;
    const char *ends_at; ///< the length, where that is exact; else null
  } cases[] = {
      {"hour.flac", "1:00:00.000"},
      {"hour.m4a", nullptr}, // AAC adds its encoder's padding after the hour
      {"hires.flac", "0:10:00.000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunPlayer({c.name, "-d", "null", "--no-subtitles"}, dir.path(), {}, 600);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "a clean file reported damage";
    size_t at = r.out.find("finished at ");
    size_t media = r.out.find(" of media)");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_NE(media, std::string::npos) << r.out;
    std::string clock = r.out.substr(at + strlen("finished at "), 11);
    std::string handed = r.out.substr(media - 11, 11);
    EXPECT_EQ(clock, handed) << r.out;
    if (c.ends_at) {
      EXPECT_EQ(clock, c.ends_at) << r.out;
    }
  }
}
