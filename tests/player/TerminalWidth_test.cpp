// The display on a terminal narrower than what it shows: subtitle lines wrap
// and the redraw takes all their rows away, the progress line is cut to the
// width, and a window made narrower gets a redraw at its new width. Checked
// on what the terminal shows after the run, through a pseudo-terminal.
#include <gtest/gtest.h>

#include "PlayerRun.h"
#include "PtyPlayer.h"
#include "VirtualScreen.h"

using namespace pmtest;

TEST(PlayerTerminalWidth, WrappedRowsAreRedrawnAwayAndTheProgressLineFits)
{
  TempDir dir;
  // 86 columns: three rows at 30, four at 22.
  const std::string wide = "This subtitle line is far wider than the narrow terminal it is "
                           "shown on, so it wraps END";
  WriteFile(dir / "long.srt", "1\n00:00:00,000 --> 00:00:09,000\n" + wide +
                                  "\n\n2\n00:00:10,000 --> 00:00:12,500\nTen\n");
  ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=30 "
                                "-ac 2 -c:a flac long.flac"));
  PtyPlayer p(dir.path(), {"long.flac", "-d", "cardq", "--pause"}, 24, 30);
  ASSERT_TRUE(p.started());

  // Paused at the start: the wide line, then the progress line cut to 29
  // columns ("... speed 1.00  [paused]" is 47).
  ASSERT_TRUE(p.Expect("END")) << p.screen();
  ASSERT_TRUE(p.Expect("0:00:00.000 / 0:00:30.000  sp\033[K")) << p.screen();
  ASSERT_TRUE(p.Send("\033[C")); // 10 s on, still paused: the wide line goes
  ASSERT_TRUE(p.Expect("Ten")) << p.screen();
  ASSERT_TRUE(p.Expect("0:00:10.000 / 0:00:30.000  sp\033[K")) << p.screen();

  size_t before_resize = p.screen().size();
  ASSERT_TRUE(p.Resize(24, 22));
  EXPECT_TRUE(p.Expect("0:00:10.000 / 0:00:30\033[K")) << p.screen().substr(before_resize);
  ASSERT_TRUE(p.Send("q"));
  EXPECT_EQ(p.Exit(), 0) << p.screen();

  VirtualScreen screen(30);
  screen.Write(p.screen().substr(0, before_resize));
  screen.Resize(22);
  screen.Write(p.screen().substr(before_resize));
  std::vector<std::string> rows = screen.Rows();
  std::string shown;
  for (const std::string &r : rows)
    shown += r + "\n";
  // Nothing of the subtitles is left behind: the last draw had none.
  for (const char *piece : {"wider", "narrow", "wraps", "END", "Ten"})
    EXPECT_EQ(shown.find(piece), std::string::npos) << piece << " left on:\n" << shown;
  // The header, then the progress line alone, then the summary.
  size_t summary = 0;
  while (summary < rows.size() && rows[summary].rfind("stopped at ", 0) != 0)
    summary++;
  ASSERT_LT(summary, rows.size()) << shown;
  ASSERT_GE(summary, 2u) << shown;
  EXPECT_EQ(rows[summary - 1], "0:00:10.000 / 0:00:30") << shown;
  EXPECT_EQ(rows[summary - 2], "output: ALSA device cardq") << shown;
}

TEST(PlayerTerminalWidth, DoubleWidthCharactersTakeTwoColumns)
{
  TempDir dir;
  // At 40 columns: 46 columns of Japanese (two rows); 41 columns whose last
  // wide character does not fit on the first row; exactly 40 (one row);
  // emoji, each two columns.
  const std::string japanese = "日本語の字幕はとても長い行になることがあります";
  std::string wide20;
  for (int i = 0; i < 20; i++)
    wide20 += "字";
  WriteFile(dir / "long.srt", "1\n00:00:00,000 --> 00:00:09,000\n" + japanese + "\na" + wide20 +
                                  "\n" + wide20 + "\n🎵🎶 music 🎶🎵\n\n"
                                  "2\n00:00:10,000 --> 00:00:12,500\nTen\n");
  ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=30 "
                                "-ac 2 -c:a flac long.flac"));
  PtyPlayer p(dir.path(), {"long.flac", "-d", "cardq", "--pause"}, 24, 40);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.Expect("music")) << p.screen();
  ASSERT_TRUE(p.Expect("0:00:00.000 / 0:00:30.000")) << p.screen();
  size_t first_draw = p.screen().size();
  ASSERT_TRUE(p.Send("\033[C")); // 10 s on: the wide lines go
  ASSERT_TRUE(p.Expect("Ten")) << p.screen();
  ASSERT_TRUE(p.Expect("0:00:10.000 / 0:00:30.000")) << p.screen();
  ASSERT_TRUE(p.Send("q"));
  EXPECT_EQ(p.Exit(), 0) << p.screen();

  // While up, the first cue takes the rows a terminal gives it.
  VirtualScreen up(40);
  up.Write(p.screen().substr(0, first_draw));
  std::vector<std::string> rows = up.Rows();
  size_t at = 0;
  while (at < rows.size() && rows[at].rfind("日本語", 0) != 0)
    at++;
  ASSERT_LE(at + 7, rows.size());
  EXPECT_EQ(rows[at + 1], "ります");
  EXPECT_EQ(rows[at + 2], "a" + wide20.substr(0, 19 * 3));
  EXPECT_EQ(rows[at + 3], "字");
  EXPECT_EQ(rows[at + 4], wide20);
  EXPECT_EQ(rows[at + 5], "🎵🎶 music 🎶🎵");
  EXPECT_EQ(rows[at + 6].rfind("0:00:00.000 / 0:00:30.000", 0), 0u) << rows[at + 6];

  // Redrawn away whole: no copy of it is left on the screen.
  VirtualScreen screen(40);
  screen.Write(p.screen());
  std::string shown;
  for (const std::string &r : screen.Rows())
    shown += r + "\n";
  for (const char *piece : {"日本", "字", "music"})
    EXPECT_EQ(shown.find(piece), std::string::npos) << piece << " left on:\n" << shown;
}
