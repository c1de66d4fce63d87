// The keys on a terminal, through a pseudo-terminal, with the player on the
// virtual test card, which plays in real time and records what was heard.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "PlayerRun.h"
#include "TestCard.h"

using namespace pmtest;

namespace
{

constexpr int kWaitMs = 20000;

// pmplay on the slave side of a pseudo-terminal: keys in, screen out.
class PtyPlayer
{
public:
  PtyPlayer(const std::string &dir, const std::vector<std::string> &args)
  {
    std::vector<std::string> argv_s = {PMPLAY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::string env = TestCardEnv();
    struct winsize ws = {40, 120, 0, 0};
    m_pid = forkpty(&m_fd, nullptr, nullptr, &ws);
    if (m_pid == 0) {
      std::vector<char *> argv;
      for (std::string &s : argv_s)
        argv.push_back(&s[0]);
      argv.push_back(nullptr);
      if (chdir(dir.c_str()) != 0)
        _exit(126);
      putenv(&env[0]);
      execv(PMPLAY, argv.data());
      _exit(127);
    }
  }
  ~PtyPlayer()
  {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0)
      close(m_fd);
  }
  bool started() const
  {
    return m_pid > 0;
  }

  void Send(const std::string &keys)
  {
    ASSERT_EQ(write(m_fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  /// Reads until what came since the last Expect contains text; false on time-out.
  bool Expect(const std::string &text)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (m_screen.find(text, m_from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !Read(100))
        return false;
    }
    m_from = m_screen.find(text, m_from) + text.size();
    return true;
  }

  /// Waits for the player to end, reading its output; its exit status or -1.
  int Exit()
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      Read(50);
      if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
        m_reaped = true;
        while (Read(50)) {
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
    }
    return -1;
  }

  /// Keeps reading the screen until the last line of file starts with
  /// text; false on time-out.
  bool ExpectLastLine(const std::string &file, const std::string &text)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream f(file);
      std::string line, last;
      while (std::getline(f, line))
        last = line;
      if (last.rfind(text, 0) == 0)
        return true;
      Read(20);
    }
    return false;
  }

  /// Keeps reading until what came since `from` (a size of screen()) makes
  /// pred true; false on time-out. For a line that follows an event, when
  /// a line like it came before.
  bool ExpectSince(size_t from, const std::function<bool(const std::string &)> &pred)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!pred(m_screen.substr(from))) {
      if (std::chrono::steady_clock::now() > deadline || !Read(100))
        return false;
    }
    return true;
  }

  const std::string &screen() const
  {
    return m_screen;
  }
  /// Everything since the last Expect.
  std::string Recent() const
  {
    return m_screen.substr(m_from);
  }

private:
  bool Read(int timeout_ms)
  {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) < 0)
      return false;
    if (!(p.revents & (POLLIN | POLLHUP)))
      return true;
    char buf[4096];
    ssize_t n = read(m_fd, buf, sizeof buf);
    if (n <= 0)
      return false; // the player closed the terminal
    m_screen.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  bool m_reaped = false;
  std::string m_screen;
  size_t m_from = 0;
};

// The last "H:MM:SS.d / " progress time on the screen, in seconds.
double LastProgressTime(const std::string &screen)
{
  size_t at = screen.rfind(" / 0:00:30.0");
  if (at == std::string::npos || at < 9)
    return -1;
  std::string t = screen.substr(at - 9, 9); // 0:00:11.7
  return std::stod(t.substr(2, 2)) * 60 + std::stod(t.substr(5));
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
  ASSERT_TRUE(p.Expect("0:00:00.0 / 0:00:30.0  speed 1.00  [paused]")) << p.screen();
  p.Send("++");
  ASSERT_TRUE(p.Expect("speed 1.10  [paused]")) << p.screen();
  p.Send("\033[C"); // right: 10 s on, still paused
  ASSERT_TRUE(p.Expect("0:00:10.0 / 0:00:30.0  speed 1.10  [paused]")) << p.screen();

  p.Send(" "); // play from 10 s; the subtitle up there is drawn with its markup
  ASSERT_TRUE(p.Expect("\033[1mTen\033[22m \033[38;2;255;0;0mseconds\033[39m")) << p.screen();
  ASSERT_TRUE(p.Expect("0:00:11.")) << p.screen();
  EXPECT_EQ(p.Recent().find("[paused]"), std::string::npos);
  p.Send(" ");
  ASSERT_TRUE(p.Expect("speed 1.10  [paused]")) << p.screen();
  double paused_at = LastProgressTime(p.screen());
  ASSERT_GE(paused_at, 11.0);
  // The clock holds and so does the card: it pauses where it is.
  ASSERT_TRUE(p.ExpectLastLine(dir / "card.log", "pause"));

  size_t before_seek_key = p.screen().size();
  p.Send("\033[D"); // left: back 10 s, where the first subtitle is up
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
  p.Send(" ");
  std::string next_second = "0:00:0" + std::to_string(static_cast<int>(back_at) + 1) + ".";
  ASSERT_TRUE(p.Expect(next_second)) << p.screen();
  p.Send("q");
  EXPECT_EQ(p.Exit(), 0) << p.screen();
  size_t summary = p.screen().find("stopped: ");
  ASSERT_NE(summary, std::string::npos) << p.screen();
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
