// Outputs that fail under the player: a WAV file on a full disk, a sound
// server killed while it plays, the default device routed to a server that
// is not running. Each says what failed and why in one line, and a failed
// run counts no device error as recovered. A recovered error that dropped
// audio says how much.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "PlayerRun.h"
#include "PulseServer.h"
#include "TestCard.h"

using namespace pmtest;

namespace
{

std::string ReadText(const std::string &path)
{
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Quoted(const std::string &s)
{
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool MakeTone(const TempDir &dir, const std::string &seconds)
{
  return Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:duration=" +
                               seconds + " -ac 2 -c:a flac tone.flac");
}

} // namespace

TEST(PlayerOutput, FullDiskNamesTheFileAndTheReasonAndLeavesAValidWav)
{
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir, "3"));
  // A file system of 256 KB of its own, in a mount namespace of the test's.
  if (!Shell(dir.path(), "unshare -rm true"))
    GTEST_SKIP() << "no user and mount namespaces here (unshare -rm) for a small file system";
  std::string player;
  for (const std::string &part : PlayerCommand())
    player += Quoted(part) + " ";
  ASSERT_TRUE(Shell(dir.path(), "mkdir small && unshare -rm sh -c " +
                                    Quoted("mount -t tmpfs -o size=256k tmpfs small && " + player +
                                           "tone.flac -o small/out.wav >out.txt 2>err.txt; "
                                           "echo $? >status.txt; cp small/out.wav kept.wav")));
  EXPECT_EQ(ReadText(dir / "status.txt"), "1\n");
  std::vector<std::string> err = Lines(ReadText(dir / "err.txt"));
  ASSERT_EQ(err.size(), 1u) << ReadText(dir / "err.txt");
  EXPECT_EQ(err[0], "pmplay: cannot write small/out.wav: No space left on device");
  std::string out = ReadText(dir / "out.txt");
  EXPECT_NE(out.find("failed at "), std::string::npos) << out;
  EXPECT_NE(out.find("device errors not recovered"), std::string::npos) << out;
  Wav w = ReadWav(dir / "kept.wav");
  EXPECT_TRUE(w.ok);
  EXPECT_TRUE(w.sizes_final);
  EXPECT_GT(w.frames, 0u);
}

TEST(PlayerOutput, SoundServerKilledWhilePlayingIsSaidSo)
{
  std::string why;
  if (!PulseServer::Available(&why))
    GTEST_SKIP() << "no sound server here: " << why;
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir, "10"));
  PulseServer server;
  ASSERT_TRUE(server.Start(&why)) << why;
  RunResult r;
  std::thread player([&] { r = RunPlayer({"tone.flac", "-d", "pulse"}, dir.path(), {}, 60); });
  bool heard = server.WaitAudible(4410, 30); // a tenth of a second has played
  if (heard)
    server.Kill();
  player.join();
  ASSERT_TRUE(heard) << server.log();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("pmplay: cannot play on 'pulse': the sound server went away", 0), 0u)
      << err[0];
  EXPECT_NE(r.out.find("device errors not recovered"), std::string::npos) << r.out;
}

TEST(PlayerOutput, DefaultDeviceWithoutItsServerFailsWhereThereIsASoundCard)
{
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir, "1"));
  if (!Shell(dir.path(), "unshare -rm true"))
    GTEST_SKIP() << "no user and mount namespaces here (unshare -rm) to stage a sound card";
  // A /dev of the namespace's own, with the card's control device or without.
  WriteFile(dir / "stage.sh",
            "set -e\nmkdir -p olddev && mount --rbind /dev olddev && mount -t tmpfs tmpfs /dev\n"
            "for n in null zero full random urandom tty; do touch /dev/$n; "
            "mount --bind olddev/$n /dev/$n; done\n"
            "mkdir /dev/shm /dev/snd && mount --rbind olddev/shm /dev/shm\n"
            "if [ \"$1\" = card ]; then touch /dev/snd/controlC0; "
            "mount --bind olddev/null /dev/snd/controlC0; fi\n"
            "shift\n\"$@\" >out.txt 2>err.txt || echo $? >status.txt\n");
  // ALSA's default device goes to a sound server that is not running.
  WriteFile(dir / "server.conf", "</usr/share/alsa/alsa.conf>\npcm.!default { type pulse }\n");
  std::string player;
  for (const std::string &part : PlayerCommand())
    player += Quoted(part) + " ";
  const struct {
    const char *machine;
    const char *status; ///< what the shell saw
    const char *says;
  } cases[] = {
      {"card", "1\n", "cannot open the audio device 'default': "},
      {"none", "", "no sound card (cannot open ALSA device 'default': "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.machine);
    ASSERT_TRUE(Shell(dir.path(), "rm -f status.txt pmplay-out.wav && "
                                  "ALSA_CONFIG_PATH=server.conf PULSE_SERVER=unix:" +
                                      dir / "nobody" + " unshare -rm sh stage.sh " + c.machine +
                                      " " + player + "tone.flac"));
    EXPECT_EQ(ReadText(dir / "status.txt"), c.status);
    std::vector<std::string> err = Lines(ReadText(dir / "err.txt"));
    ASSERT_EQ(err.size(), 1u) << ReadText(dir / "err.txt");
    EXPECT_EQ(err[0].rfind(std::string("pmplay: ") + c.says, 0), 0u) << err[0];
    EXPECT_EQ(ReadWav(dir / "pmplay-out.wav").ok, *c.status == '\0');
  }
}

TEST(PlayerOutput, EveryFrameToTheEndIsHeardThroughASoundServer)
{
  std::string why;
  if (!PulseServer::Available(&why))
    GTEST_SKIP() << "no sound server here: " << why;
  TempDir dir;
  // One second of a steady level, at the server's rate (48 kHz) and at rates
  // it converts; what is heard at the level, not the filter's ringing, is
  // the second at 48 kHz.
  for (int rate : {48000, 44100, 32000}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(Shell(dir.path(), "ffmpeg -v error -y -f lavfi -i aevalsrc=0.25:s=" +
                                      std::to_string(rate) + ":d=1 -ac 2 -c:a pcm_s16le level.wav"));
    PulseServer server;
    ASSERT_TRUE(server.Start(&why)) << why;
    RunResult r = RunPlayer({"level.wav", "-d", "pulse"}, dir.path(), {}, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(server.WaitQuiet()) << server.log();
    std::vector<int16_t> heard = server.Samples();
    size_t at_level = 0;
    for (size_t i = 0; i + 1 < heard.size(); i += 2)
      at_level += heard[i] > 8192 / 2 && heard[i + 1] > 8192 / 2;
    EXPECT_NEAR(static_cast<double>(at_level), 48000, 1.0);
  }
}

TEST(PlayerOutput, AudioADeviceErrorDroppedIsCountedInTheSummary)
{
  // The card reports an underrun two seconds in while it still holds what it
  // was given, as a sound server's plugin does; recovering it drops that.
  TempDir dir;
  RunResult r = RunPlayer({"--demo=4", "-d", "carddrop:96000"}, dir.path(), {TestCardEnv()}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  testcard::Record rec;
  ASSERT_TRUE(rec.Load(dir / "card"));
  ASSERT_EQ(rec.Count("xrun"), 1u);
  ASSERT_EQ(rec.segments.size(), 2u);
  uint64_t dropped = rec.segments[1].first - rec.segments[0].end;
  ASSERT_GT(dropped, 0u);
  long long ms = static_cast<long long>((dropped * 1000 + rec.rate / 2) / rec.rate);
  EXPECT_NE(r.out.find("1 device errors recovered, costing " + std::to_string(ms) + " ms of audio"),
            std::string::npos)
      << r.out << "(" << dropped << " frames dropped)";
  std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("pmplay: " + std::to_string(ms) + " ms of the audio was not heard", 0), 0u)
      << err[0];
}
