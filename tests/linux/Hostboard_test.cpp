#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "Log.h"
#include "bcm_host_standin.h"
#include "linux/Hostboard.h"

namespace
{

// Puts each library call into the log capture, so that the binding's Load
// line and the library calls come out as one ordered list.
void LogCall(const char *function)
{
  CLog::MyLog("bcm_host", function, 0, 0, "%s", function);
}

enum class Step { Initialize, Deinitialize };

struct Scenario {
  const char *name;
  std::vector<Step> steps;         ///< then the board is destroyed
  std::vector<std::string> events; ///< "Load" is the binding's line, "destroy" marks the delete,
                                   ///< the rest are library calls
  int inits;                       ///< stand-in counters once the board is gone
  int deinits;
};

void PrintTo(const Scenario &s, std::ostream *os)
{
  *os << s.name;
}

class HostboardTest : public ::testing::TestWithParam<Scenario>
{
protected:
  void SetUp() override
  {
    bcm_standin::reset();
    bcm_standin::set_observer(LogCall);
  }
  void TearDown() override
  {
    bcm_standin::reset();
  }

  std::vector<std::string> Events()
  {
    std::vector<std::string> events;
    for (const auto &l : cap.lines())
      events.push_back(l.text == "DllBcm: Using omx system library" ? "Load" : l.text);
    return events;
  }

  hostlog::Capture cap;
};

TEST_P(HostboardTest, CallsTheLibraryInOrder)
{
  const Scenario &s = GetParam();
  // On the heap so that the destruction is a step of its own; a binding left
  // undeleted shows up as a leak under ASan.
  CHostboard *board = new CHostboard;
  for (Step step : s.steps) {
    if (step == Step::Initialize)
      EXPECT_TRUE(board->Initialize());
    else
      board->Deinitialize();
  }
  CLog::MyLog("test", "delete", 0, 0, "destroy");
  delete board;
  EXPECT_EQ(Events(), s.events);
  EXPECT_EQ(bcm_standin::init_count(), s.inits);
  EXPECT_EQ(bcm_standin::deinit_count(), s.deinits);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, HostboardTest,
    ::testing::Values(
        Scenario{"InitializeLoadsThenInits",
                 {S::Initialize},
                 {"Load", "bcm_host_init", "destroy", "bcm_host_deinit"},
                 1,
                 1},
        Scenario{"DeinitializeWithoutInitializeStillDeinits",
                 {S::Deinitialize},
                 {"bcm_host_deinit", "destroy", "bcm_host_deinit"},
                 0,
                 2},
        Scenario{"DeinitializeAfterInitializeThenDestroyDeinitsAgain",
                 {S::Initialize, S::Deinitialize},
                 {"Load", "bcm_host_init", "bcm_host_deinit", "destroy", "bcm_host_deinit"},
                 1,
                 2},
        Scenario{"InitializeAgainAfterDeinitialize",
                 {S::Initialize, S::Deinitialize, S::Initialize},
                 {"Load", "bcm_host_init", "bcm_host_deinit", "Load", "bcm_host_init", "destroy",
                  "bcm_host_deinit"},
                 2,
                 2},
        Scenario{"DestroyingAFreshBoardDeinits", {}, {"destroy", "bcm_host_deinit"}, 0, 1}),
    [](const ::testing::TestParamInfo<Scenario> &p) { return std::string(p.param.name); });

// At exit the host's global board deinitialises the library once more, after
// the player's own Deinitialize.
void WriteCall(const char *function)
{
  std::string line = std::string(function) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

TEST(HostboardGlobal, ProgramExitDeinitsTheLibraryOnceMore)
{
  EXPECT_EXIT(
      {
        bcm_standin::reset();
        bcm_standin::set_observer(WriteCall);
        g_Hostboard.Initialize();
        g_Hostboard.Deinitialize();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^bcm_host_init\nbcm_host_deinit\nbcm_host_deinit\n$");
}

} // namespace
