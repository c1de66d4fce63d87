// The demo end to end, as the README's first command runs it on a machine
// without a sound card: a WAV file and the subtitle lines in time order.
#include <gtest/gtest.h>

#include <chrono>

#include "PlayerRun.h"
#include "PtyPlayer.h"

using namespace pmtest;

namespace
{

constexpr uint64_t kDemoFrames = 4 * 48000;
// Frames the resampler may still hold at the end of the stream.
constexpr uint64_t kResamplerSlack = 512;

const std::vector<std::string> kDemoLines = {
    "[0:00:00.200 --> 0:00:01.300] pmplay demo: a tune in two channels",
    "[0:00:01.400 --> 0:00:02.500] Every module in the path: / demux, render component, clock",
    "[0:00:02.600 --> 0:00:03.500] Subtitles follow the clock's media time",
    "[0:00:03.600 --> 0:00:03.950] Fin & thanks",
};

} // namespace

TEST(PlayerDemo, WithoutASoundCardItFallsBackToAFinishedWavWithTheSubtitlesInOrder)
{
  TempDir dir;
  RunResult r = RunPlayer({"--demo"}, dir.path(), {NoSoundCardEnv(dir.path())});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  // One line says the device failed and where the sound went instead.
  std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find("no sound card"), std::string::npos) << err[0];
  EXPECT_NE(err[0].find("'default'"), std::string::npos) << err[0];
  EXPECT_NE(err[0].find("pmplay-out.wav"), std::string::npos) << err[0];

  Wav w = ReadWav(dir / "pmplay-out.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.sizes_final);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  EXPECT_LE(w.frames, kDemoFrames);
  EXPECT_GE(w.frames, kDemoFrames - kResamplerSlack);
  EXPECT_EQ(SubtitleLines(r.out), kDemoLines) << r.out;
  EXPECT_NE(r.out.find("192000 frames handed to the render component"), std::string::npos) << r.out;
}

// At speed s the demo's frames come out 1/s as many, within the resampler's
// held-back frames: 20% fewer at 1.25, twice as many at 0.5.
TEST(PlayerDemo, SpeedChangesTheFramesWrittenButNotTheSubtitles)
{
  const struct {
    const char *speed;
    double low, high;
  } cases[] = {
      {"1.25", 0.79, 0.81},
      {"0.8", 1.24, 1.26},
      {"0.5", 1.99, 2.01},
      {"2.0", 0.49, 0.51},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.speed);
    TempDir dir;
    RunResult r = RunPlayer({"--demo", "--speed", c.speed, "-o", "out.wav"}, dir.path());
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Wav w = ReadWav(dir / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.sizes_final);
    EXPECT_GE(w.frames, static_cast<uint64_t>(c.low * kDemoFrames));
    EXPECT_LE(w.frames, static_cast<uint64_t>(c.high * kDemoFrames));
    EXPECT_EQ(SubtitleLines(r.out), kDemoLines);
  }
}

TEST(PlayerDemo, StartSkipsTheAudioAndTheSubtitlesBeforeIt)
{
  TempDir dir;
  RunResult r = RunPlayer({"--demo", "--start", "2", "-o", "out.wav"}, dir.path());
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  Wav w = ReadWav(dir / "out.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_LE(w.frames, kDemoFrames / 2);
  EXPECT_GE(w.frames, kDemoFrames / 2 - kResamplerSlack);
  // The second line is up at 2 s; the first was over.
  EXPECT_EQ(SubtitleLines(r.out),
            std::vector<std::string>(kDemoLines.begin() + 1, kDemoLines.end()));
}

// On a terminal without a sound card the demo goes to the WAV file in real
// time, so that each subtitle line is up long enough to be read. (Without a
// terminal, as above, it runs as fast as it can.) The second line comes 1.2 s
// of media after the first: a machine under load only makes that longer.
TEST(PlayerDemo, OnATerminalWithoutASoundCardTheSubtitlesComeInRealTime)
{
  TempDir dir;
  PtyPlayer p(dir.path(), {"--demo=2"}, 40, 120, NoSoundCardEnv(dir.path()));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.Expect("demo: a tune in two channels")) << p.screen();
  auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Expect("in the path:")) << p.screen();
  double apart = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  EXPECT_GT(apart, 1.0);
  EXPECT_EQ(p.Exit(), 0) << p.screen();
  Wav w = ReadWav(dir / "pmplay-out.wav");
  EXPECT_TRUE(w.ok);
  EXPECT_TRUE(w.sizes_final);
  EXPECT_GE(w.frames, 2 * 48000 - kResamplerSlack);
}
