// Subtitles in sync with what is heard: on the virtual test card, which plays
// in real time and records when each frame was heard, each subtitle line
// comes out when the audio at its start time is heard.
#include <gtest/gtest.h>

#include <cstdio>

#include "PlayerRun.h"
#include "TestCard.h"

using namespace pmtest;

TEST(PlayerSync, SubtitlesComeOutWhenTheirTimeIsHeard)
{
  TempDir dir;
  WriteFile(dir / "subs.srt", "1\n00:00:00,600 --> 00:00:01,000\nfirst\n\n"
                              "2\n00:00:01,700 --> 00:00:02,000\nsecond\n");
  ASSERT_TRUE(Shell(dir.path(),
                    "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=2.5 "
                    "-i subs.srt -map 0:a -map 1:s -ac 2 -c:a flac -c:s srt m.mkv"));
  // A 48 kHz-only card: the render component converts the rate as it plays.
  RunResult r = RunPlayer({"m.mkv", "-d", "card:48000"}, dir.path(), {TestCardEnv()}, 60);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  testcard::Record rec;
  ASSERT_TRUE(rec.Load(dir / "card"));
  EXPECT_EQ(rec.rate, 48000u);
  EXPECT_NEAR(static_cast<double>(rec.HeardFrames()), 2.5 * 48000, 1024);

  const struct {
    const char *text;
    double start_s;
  } events[] = {{"] first", 0.6}, {"] second", 1.7}};
  for (const auto &e : events) {
    SCOPED_TRACE(e.text);
    int64_t printed_ns = -1;
    for (const auto &line : r.out_lines)
      if (line.second.find(e.text) != std::string::npos)
        printed_ns = line.first;
    ASSERT_GE(printed_ns, 0) << r.out;
    double heard_ns = rec.HeardAtNs(e.start_s * 48000);
    ASSERT_GE(heard_ns, 0);
    double late_ms = (static_cast<double>(printed_ns) - heard_ns) / 1e6;
    printf("%s: printed %.1f ms after it was heard\n", e.text + 2, late_ms);
    // The player looks every 20 ms; the rest is scheduling on a busy machine.
    EXPECT_NEAR(late_ms, 0.0, 150.0);
  }
}
