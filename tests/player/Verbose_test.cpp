// How much the player says on stderr: nothing when all is well; with -v what
// it chose (a user can act on that); the modules' notices only from -vv on.
#include <gtest/gtest.h>

#include "PlayerRun.h"

using namespace pmtest;

TEST(PlayerVerbose, EachLevelAddsItsOwnKindOfLine)
{
  TempDir dir;
  // Module lines start with their level: "2 linux/Pcmout: ...".
  const struct {
    std::vector<std::string> flags;
    bool choices, notices, everything;
  } cases[] = {
      {{}, false, false, false},
      {{"-v"}, true, false, false},
      {{"-vv"}, true, true, false},
      {{"-v", "-v", "-v"}, true, true, true},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--demo=0.5", "-o", "out.wav", "--no-subtitles"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(c.flags.size() == 1 ? c.flags[0] : std::to_string(c.flags.size()) + " flags");
    RunResult r = RunPlayer(args, dir.path());
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    bool choices = false, notices = false, everything = false;
    for (const std::string &l : Lines(r.err)) {
      choices |= l.rfind("pmplay: the render component gets 48000 Hz, 2 channels", 0) == 0;
      notices |= l.rfind("2 ", 0) == 0;
      everything |= l.rfind("0 ", 0) == 0;
    }
    EXPECT_EQ(choices, c.choices) << r.err;
    EXPECT_EQ(notices, c.notices) << r.err;
    EXPECT_EQ(everything, c.everything) << r.err.substr(0, 2000);
  }
}

TEST(PlayerVerbose, OneVSaysWhatTheDeviceTookInsteadOfTheStreamsFormat)
{
  TempDir dir;
  // A card that takes 32-bit samples only: the 16-bit demo is converted.
  RunResult r = RunPlayer({"--demo=0.5", "--no-subtitles", "-d", "cards32", "-v"}, dir.path(),
                          {TestCardEnv()});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pmplay: the device takes S32_LE, 2 channels"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the stream is S16_LE"), std::string::npos) << r.err;
}
