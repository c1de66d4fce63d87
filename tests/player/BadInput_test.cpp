// Every kind of bad input ends the same way: one line on stderr that names
// what is wrong, in bounded time, never a crash or a hang; a non-zero exit
// unless the player can go on and play what the user asked for.
#include <gtest/gtest.h>

#include "PlayerRun.h"

using namespace pmtest;

// Builds all the input files first, then runs the player once per table row and holds each run to
// the same checks: no timeout, no signal, the row's exit status and a single stderr line. A new
// kind of bad input needs only a row, and a file here if it uses one.
TEST(PlayerBadInput, OneLineOnStderrSaysWhatIsWrong)
{
  TempDir dir;
  // Serves twice: as media, and as the -s file of a demo run.
  WriteFile(dir / "notes.mp3", "These are my shopping notes, not a song.\n");
  WriteFile(dir / "empty.srt", "");
  WriteFile(dir / "blank.srt", "\n\r\n  \n");
  // A cue with a number and times but no text must count as no subtitle.
  WriteFile(dir / "no-events.srt", "1\n00:00:01,000 --> 00:00:02,000\n\n");
  WriteFile(dir / "only-subs.srt", "1\n00:00:01,000 --> 00:00:02,000\nNo sound here\n");
  // A WAV whose format tag (0x7777) no decoder knows: 2 channels, 44.1 kHz, 16 bits.
  auto le = [](uint32_t v, int bytes) {
    // Lowest byte first, as RIFF stores numbers: 44100 is 0xAC44, so le(44100, 4) gives 44 AC 00
    // 00.
    std::string b;
    for (int i = 0; i < bytes; i++)
      b += static_cast<char>(v >> (8 * i) & 0xff);
    return b;
  };
  std::string data(4000, '\x11');
  // The fields must agree, so that only the tag is strange: 2 channels of 2 bytes make a 4-byte
  // frame, and 44100 frames of 4 bytes make 176400 bytes a second. Together they take the 16 bytes
  // announced as the chunk's size below.
  std::string fmt = le(0x7777, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2);
  std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(4000, 4) + data;
  // The RIFF size counts what follows it, from "WAVE" on: 8 + 4 + 16 + 4 + 4 + 4000 = 4036 bytes.
  std::string odd = "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
  WriteFile(dir / "odd.wav", odd);
  ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=3 "
                                "-ac 2 -c:a flac tone.flac"));
  // Cut in half; and 8000 bytes overwritten a third of the way in.
  const std::string damage = "head -c 8000 /dev/zero | tr '\\0' U | dd of=$f bs=1 "
                             "seek=$(( $(stat -c%s $f) / 3 )) conv=notrunc status=none";
  // Half the bytes of a steady 3 s tone hold roughly 1.5 s, so the row for this file expects
  // "about 1." and leaves the decimals open.
  ASSERT_TRUE(Shell(dir.path(), "head -c $(( $(stat -c%s tone.flac) / 2 )) tone.flac > cut.flac"));
  // The shell expands $f inside the damage command, so f has to be set before it. With
  // conv=notrunc, dd keeps the rest of the file after the overwritten bytes.
  ASSERT_TRUE(Shell(dir.path(), "cp tone.flac damaged.flac && f=damaged.flac && " + damage));
  ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=3 "
                                "-c:a libmp3lame damaged.mp3 && f=damaged.mp3 && " +
                                    damage));

  const struct {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // 2 for a command line the player turns down, 1 when a file, device or encoding stops the run,
    // 0 when it reports the trouble and plays on.
    int status;
    const char *says; ///< the stderr line contains this
  } cases[] = {
      {"missing file", {"nosuch.flac", "-o", "o.wav"}, {}, 1, "nosuch.flac: No such file"},
      {"no audio stream", {"only-subs.srt", "-o", "o.wav"}, {}, 1, "no audio stream"},
      {"text posing as media", {"notes.mp3", "-o", "o.wav"}, {}, 1, "not a media file"},
      {"undecodable codec", {"odd.wav", "-o", "o.wav"}, {}, 1, "no decoder for the audio codec"},
      {"unknown option", {"--frobnicate", "--demo"}, {}, 2, "unknown option '--frobnicate'"},
      {"speed too high", {"--demo", "--speed", "2.5"}, {}, 2, "speed '2.5' is not between"},
      {"speed too low", {"--demo", "--speed", "0.4"}, {}, 2, "speed '0.4' is not between"},
      {"speed not a number", {"--demo", "--speed", "abc"}, {}, 2, "speed 'abc' is not a number"},
      {"speed with a unit", {"--demo", "--speed", "1.5x"}, {}, 2, "speed '1.5x' is not a number"},
      {"bad start time", {"--demo", "--start", "1:xx"}, {}, 2, "start time '1:xx'"},
      {"device name too long", {"--demo", "-d", "sixteen-chars-xx"}, {}, 2, "1 to 15 characters"},
      {"no file", {}, {}, 2, "no file to play"},
      {"unwritable WAV", {"--demo", "-o", "/nonexistent/out.wav"}, {}, 1, "/nonexistent/out.wav"},
      {"subtitle file that is not one", {"--demo", "-s", "notes.mp3"}, {}, 1, "notes.mp3"},
      {"start beyond the end",
       {"tone.flac", "--start", "4", "-o", "o.wav"},
       {},
       1,
       "nothing to play after 0:00:04.000: tone.flac ends at 0:00:03.000"},
      {"start at the very end", {"tone.flac", "--start", "3", "-o", "o.wav"}, {}, 1, "ends at"},
      {"empty subtitle file",
       {"--demo=0.5", "-s", "empty.srt"},
       {},
       1,
       "empty.srt holds no subtitles"},
      {"subtitle file of blank lines",
       {"--demo=0.5", "-s", "blank.srt"},
       {},
       1,
       "blank.srt holds no subtitles"},
      {"SubRip file with no events",
       {"--demo=0.5", "-s", "no-events.srt"},
       {},
       1,
       "no-events.srt holds no subtitles"},
      {"file cut short", {"cut.flac", "-o", "o.wav"}, {}, 0, "cut.flac: about 1."},
      {"damaged FLAC", {"damaged.flac", "-o", "o.wav"}, {}, 0, "could not be decoded"},
      {"damaged MP3", {"damaged.mp3", "-o", "o.wav"}, {}, 0, "could not be decoded"},
      {"unknown subtitle encoding",
       {"--demo=0.5", "-s", "only-subs.srt", "--sub-charset", "NO-SUCH-CODE"},
       {},
       1,
       "unknown character encoding 'NO-SUCH-CODE'"},
      {"--pause with no terminal to unpause",
       {"--demo=0.5", "--pause", "-o", "o.wav"},
       {},
       0,
       "--pause ignored: no terminal"},
      {"named device that cannot be opened",
       {"--demo=0.5", "-d", "cardbusy"},
       {TestCardEnv()},
       1,
       "cannot open the audio device 'cardbusy': Device or resource busy"},
      {"named device that does not exist", {"--demo=0.5", "-d", "hw:97"}, {}, 1, "'hw:97'"},
      {"named device that takes no configuration",
       {"--demo=0.5", "-d", "cardnohw"},
       {TestCardEnv()},
       1,
       "cannot play on 'cardnohw': the audio device could not be set up"},
      {"device unplugged mid-stream",
       {"tone.flac", "-d", "cardq:44100,300"},
       {TestCardEnv()},
       1,
       "cannot play on 'cardq:44100,300': the audio device was disconnected"},
      {"device suspended and never resumed",
       {"tone.flac", "-d", "cardlost:4800"},
       {TestCardEnv()},
       1,
       "cannot play on 'cardlost:4800': the audio device was suspended and not resumed"},
  };
  // The rows share one folder and many write the same o.wav, so a row can't count on that file
  // being absent.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunPlayer(c.args, dir.path(), c.env, 30);
    // ASSERT leaves the whole test, so a run that times out also skips the rows after it.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> err = Lines(r.err);
    // This has to be an ASSERT: with no lines at all, err[0] below would read past the end of the
    // vector.
    ASSERT_EQ(err.size(), 1u) << r.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(err[0].rfind("pmplay: ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
  }
}

TEST(PlayerBadInput, OutputThatIsTheInputIsRefusedAndTheInputKept)
{
  TempDir dir;
  // link.wav is a second name for song.wav, while copy.wav is a separate file that keeps the
  // original bytes for the comparison after each run.
  ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=8000:duration=1 "
                                "-c:a pcm_s16le song.wav && ln -s song.wav link.wav && "
                                "cp song.wav copy.wav"));
  // The same file however it is named; the -s file is an input too.
  const struct {
    // In the last row the media is copy.wav, and the output link.wav leads to song.wav, the -s
    // file.
    std::vector<std::string> args;
  } cases[] = {
      {{"song.wav", "-o", "song.wav"}},         {{"song.wav", "-o", "./song.wav"}},
      {{"./song.wav", "-o", dir / "song.wav"}}, {{"song.wav", "-o", "link.wav"}},
      {{"link.wav", "-o", "song.wav"}},         {{"copy.wav", "-s", "song.wav", "-o", "link.wav"}},
  };
  for (const auto &c : cases) {
    // The output path must stay last in each row, as the trace takes it from there.
    SCOPED_TRACE(c.args[0] + " -o " + c.args.back());
    RunResult r = RunPlayer(c.args, dir.path(), {}, 30);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> err = Lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find("would be overwritten"), std::string::npos) << err[0];
    // Compared after every run, so that the trace names the row that changed the file.
    EXPECT_TRUE(Shell(dir.path(), "cmp -s song.wav copy.wav")) << "the input was changed";
  }
}

// Help needs no file to play: it exits with 0, where an empty command line exits with 2, and its
// text goes to stdout with stderr left empty.
TEST(PlayerBadInput, HelpListsTheOptionsAndSucceeds)
{
  TempDir dir;
  RunResult r = RunPlayer({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char *opt : {"--device", "--output", "--subtitles", "--speed", "--start", "--demo",
                          "--verbose", "--help"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}
