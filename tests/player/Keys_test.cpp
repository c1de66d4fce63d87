// The keys on a terminal, through a pseudo-terminal, with the player on the
// virtual test card, which plays in real time and records what was heard.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "PlayerRun.h"
#include "PtyPlayer.h"
#include "TestCard.h"

using namespace pmtest;

namespace
{

// A "H:MM:SS.mmm" time in seconds.
double Seconds(const std::string &t)
{
  return std::stod(t.substr(2, 2)) * 60 + std::stod(t.substr(5));
}

// The last "H:MM:SS.mmm / " progress time on the screen, in seconds.
double LastProgressTime(const std::string &screen)
{
  size_t at = screen.rfind(" / ");
  if (at == std::string::npos || at < 11 || screen[at - 4] != '.')
    return -1;
  return Seconds(screen.substr(at - 11, 11)); // 0:00:11.700
}

} // namespace

TEST(PlayerKeys, PauseSpeedSeekAndQuitActOnTheSoundAndTheProgressLine)
{
  TempDir dir;
  WriteFile(dir / "long.srt", "1\n00:00:00,500 --> 00:00:09,000\n<i>Early</i> line\n\n"
                              "2\n00:00:10,000 --> 00:00:12,500\n<b>Ten</b> "
                              "<font color=\"#ff0000\">seconds</font>\n");
  ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=30 "
                                "-ac 2 -c:a flac long.flac"));
  PtyPlayer p(dir.path(), {"long.flac", "-d", "card", "--pause"});
  ASSERT_TRUE(p.started());

  // Paused from the start: nothing plays.
  ASSERT_TRUE(p.Expect("0:00:00.000 / 0:00:30.000  speed 1.00  [paused]")) << p.screen();
  ASSERT_TRUE(p.Send("++"));
  ASSERT_TRUE(p.Expect("speed 1.10  [paused]")) << p.screen();
  ASSERT_TRUE(p.Send("\033[C")); // right: 10 s on, still paused
  ASSERT_TRUE(p.Expect("0:00:10.000 / 0:00:30.000  speed 1.10  [paused]")) << p.screen();

  ASSERT_TRUE(p.Send(" ")); // play from 10 s; the subtitle up there is drawn with its markup
  ASSERT_TRUE(p.Expect("\033[1mTen\033[22m \033[38;2;255;0;0mseconds\033[39m")) << p.screen();
  ASSERT_TRUE(p.Expect("0:00:11.")) << p.screen();
  EXPECT_EQ(p.Recent().find("[paused]"), std::string::npos);
  ASSERT_TRUE(p.Send(" "));
  ASSERT_TRUE(p.Expect("speed 1.10  [paused]")) << p.screen();
  double paused_at = LastProgressTime(p.screen());
  ASSERT_GE(paused_at, 11.0);
  // The clock holds and so does the card: it pauses where it is.
  ASSERT_TRUE(p.ExpectLastLine(dir / "card.log", "pause"));

  size_t before_seek_key = p.screen().size();
  ASSERT_TRUE(p.Send("\033[D")); // left: back 10 s, where the first subtitle is up
  ASSERT_TRUE(p.Expect("\033[3mEarly\033[23m line")) << p.screen();
  // The progress line drawn after the seek, not one from before it.
  ASSERT_TRUE(p.ExpectSince(before_seek_key, [&](const std::string &since) {
    double t = LastProgressTime(since);
    return t >= 0 && t < paused_at - 5;
  })) << p.screen();
  double back_at = LastProgressTime(p.screen());
  EXPECT_NEAR(back_at, paused_at - 10, 0.15);
  // The seek's flush drops what the paused card held.
  ASSERT_TRUE(p.ExpectLastLine(dir / "card.log", "stop"));

  // Playing again after the seek: the card was dropped by the flush and
  // starts afresh; a pause is not a device error.
  ASSERT_TRUE(p.Send(" "));
  std::string next_second = "0:00:0" + std::to_string(static_cast<int>(back_at) + 1) + ".";
  ASSERT_TRUE(p.Expect(next_second)) << p.screen();
  ASSERT_TRUE(p.Send("q"));
  EXPECT_EQ(p.Exit(), 0) << p.screen();
  // The summary tells where the clock stood at q, not how much was handed on.
  size_t summary = p.screen().find("stopped at ");
  ASSERT_NE(summary, std::string::npos) << p.screen();
  double stopped_at = Seconds(p.screen().substr(summary + strlen("stopped at "), 11));
  EXPECT_NEAR(stopped_at, LastProgressTime(p.screen().substr(0, summary)), 0.5);
  EXPECT_NE(p.screen().find(" 0 device errors recovered", summary), std::string::npos)
      << p.screen().substr(summary);

  // Two stretches of sound: from the first space to the pause, and from the
  // seek back to q. The first is its media time played at speed 1.10, and the
  // card paused within a period of the key. A loaded machine may starve the
  // card in between too, so the two are told apart by the last stretch, which
  // the seek began.
  testcard::Record rec;
  ASSERT_TRUE(rec.Load(dir / "card"));
  ASSERT_GE(rec.segments.size(), 2u);
  EXPECT_EQ(rec.segments[rec.segments.size() - 2].ended_by, "pause");
  EXPECT_EQ(rec.segments.back().ended_by, "stop");
  uint64_t before_seek = 0;
  for (size_t i = 0; i + 1 < rec.segments.size(); i++)
    before_seek += rec.segments[i].end - rec.segments[i].first;
  double before_seek_s = static_cast<double>(before_seek) / 44100;
  double played_s = paused_at - 10;
  EXPECT_GT(before_seek_s, played_s / 1.1 - 0.25);
  EXPECT_LT(before_seek_s, played_s / 1.1 + 0.25);
}

namespace
{

// A 30 s tone (the length LastProgressTime looks for) in dir as name.
bool MakeLongTone(const TempDir &dir, const std::string &name)
{
  return Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=30 " +
                               name);
}

// Waits until the progress line has passed `seconds`.
bool ExpectPlayedPast(PtyPlayer &p, double seconds)
{
  return p.ExpectSince(0, [&](const std::string &s) { return LastProgressTime(s) > seconds; });
}

} // namespace

TEST(PlayerKeys, QuitEndsWithSuccessAndCtrlCAsInterrupted)
{
  TempDir dir;
  ASSERT_TRUE(MakeLongTone(dir, "long.flac"));
  // A shell stops a loop of players only when its child died of SIGINT.
  const struct {
    const char *key;
    int status;
  } cases[] = {{"q", 0}, {"\003", 128 + SIGINT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    PtyPlayer p(dir.path(), {"long.flac", "-d", "card"});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(ExpectPlayedPast(p, 0.5)) << p.screen();
    ASSERT_TRUE(p.Send(c.key));
    EXPECT_EQ(p.Exit(), c.status) << p.screen();
    EXPECT_NE(p.screen().find("stopped at "), std::string::npos) << p.screen();
  }
}

TEST(PlayerKeys, SeekPastTheEndFinishesAtTheEnd)
{
  TempDir dir;
  // In a WAV file the demuxer lands at the very end, with nothing to decode.
  for (const char *name : {"long.flac", "long.wav"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(MakeLongTone(dir, name));
    PtyPlayer p(dir.path(), {name, "-d", "card", "--start", "25"});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(ExpectPlayedPast(p, 25.5)) << p.screen();
    ASSERT_TRUE(p.Send("\033[C")); // right: 10 s on is past the end
    EXPECT_EQ(p.Exit(), 0) << p.screen();
    EXPECT_NE(p.screen().find("finished at 0:00:30.000"), std::string::npos) << p.screen();
  }
}

TEST(PlayerKeys, SeekInAPipeIsRefusedAndPlaybackGoesOn)
{
  TempDir dir;
  ASSERT_TRUE(MakeLongTone(dir, "long.wav"));
  for (const char *key : {"\033[D", "\033[C"}) {
    SCOPED_TRACE(key + 1);
    // The writer gives up if the player never opens the pipe.
    ASSERT_TRUE(Shell(dir.path(), "rm -f in.wav && mkfifo in.wav && "
                                  "(timeout 60 sh -c 'cat long.wav > in.wav' &)"));
    PtyPlayer p(dir.path(), {"in.wav", "-d", "card"});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(ExpectPlayedPast(p, 1.0)) << p.screen();
    ASSERT_TRUE(p.Send(key));
    ASSERT_TRUE(p.Expect("pmplay: cannot seek: ")) << p.screen();
    // Timed from the progress line drawn below the notice: the seek's target
    // may be on the screen for a moment before the seek is refused.
    size_t notice = p.screen().rfind("pmplay: cannot seek: ");
    ASSERT_TRUE(p.ExpectSince(notice, [](const std::string &s) { return LastProgressTime(s) >= 0; }))
        << p.screen();
    double at_notice = LastProgressTime(p.screen().substr(notice));
    ASSERT_TRUE(ExpectPlayedPast(p, at_notice + 0.5)) << p.screen();
    ASSERT_TRUE(p.Send("q"));
    EXPECT_EQ(p.Exit(), 0) << p.screen();
    EXPECT_NE(p.screen().find("stopped at "), std::string::npos) << p.screen();
  }
}

TEST(PlayerKeys, CtrlZGivesTheShellItsTerminalAndFgTakesItBack)
{
  TempDir dir;
  ASSERT_TRUE(MakeLongTone(dir, "long.flac"));
  PtyPlayer p(dir.path(), {"long.flac", "-d", "card", "--pause"}, 40, 120, "", true);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.Expect("0:00:00.000 / 0:00:30.000  speed 1.00  [paused]")) << p.screen();
  ASSERT_TRUE(p.Send("\032")); // Ctrl-Z
  // Stopped, it has left the terminal as the shell had it.
  ASSERT_TRUE(p.Expect("[stopped: terminal ")) << p.screen();
  ASSERT_TRUE(p.Expect("canonical echo]")) << p.screen();
  ASSERT_TRUE(p.Send("fg\n"));
  // Continued: drawn again below the shell's lines, and keys act at once.
  ASSERT_TRUE(p.Expect("0:00:00.000 / 0:00:30.000  speed 1.00  [paused]")) << p.screen();
  ASSERT_TRUE(p.Send("+"));
  ASSERT_TRUE(p.Expect("speed 1.05  [paused]")) << p.screen();
  ASSERT_TRUE(p.Send("q"));
  EXPECT_EQ(p.Exit(), 0) << p.screen();
}
