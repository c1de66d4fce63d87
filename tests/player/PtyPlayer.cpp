/*
 * Runs the player in a child process on a new pseudo-terminal and works it from the master side.
 * The child execs the player directly or under a small job-control shell. The waiting methods call
 * Read in short steps, which appends the terminal's output to m_screen, until their condition
 * holds or kWaitMs has passed. Expect also moves m_from past its match, so successive calls match
 * in order.
 */
#include "PtyPlayer.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "PlayerRun.h"

namespace pmtest
{

namespace
{
// Bound on every wait for the player's screen: long, since a loaded machine
// under a sanitizer is slow; a missing event fails, it never hangs.
constexpr int kWaitMs = 20000;
} // namespace

namespace
{

// The shell side of job control, in the child that owns the terminal: runs
// the job in a process group of its own in the foreground, and exits as it
// does (128 + a signal that ended it).
[[noreturn]] void RunAsJob(char **argv)
{
  signal(SIGTTOU, SIG_IGN); // the shell takes the terminal back from the background
  struct termios shell_modes;
  tcgetattr(STDIN_FILENO, &shell_modes);
  pid_t job = fork();
  if (job == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // killed with the shell, as the test ends it
    setpgid(0, 0);
    // An ignored signal stays ignored across exec, so the job gets the default action back.
    signal(SIGTTOU, SIG_DFL);
    execvp(argv[0], argv);
    _exit(127);
  }
  // Shell and job both set the group, as either may run first and tcsetpgrp needs the group to
  // exist.
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  while (true) {
    int st = 0;
    if (waitpid(job, &st, WUNTRACED) != job)
      _exit(126);
    if (WIFEXITED(st))
      _exit(WEXITSTATUS(st));
    if (WIFSIGNALED(st))
      _exit(128 + WTERMSIG(st));
    tcsetpgrp(STDIN_FILENO, getpgrp());
    struct termios left;
    // Read before shell_modes go back, so the report shows the modes the job left.
    tcgetattr(STDIN_FILENO, &left);
    bool cooked = (left.c_lflag & ICANON) && (left.c_lflag & ECHO);
    dprintf(STDOUT_FILENO, "\r\n[stopped: terminal %s]\r\n", cooked ? "canonical echo" : "raw");
    tcsetattr(STDIN_FILENO, TCSADRAIN, &shell_modes);
    std::string line;
    char c;
    while (line.find("fg") == std::string::npos && read(STDIN_FILENO, &c, 1) == 1)
      line += c;
    // The terminal goes over before SIGCONT: a job continued in the background could be stopped
    // again as soon as it read from it.
    tcsetpgrp(STDIN_FILENO, job);
    kill(-job, SIGCONT);
  }
}

} // namespace

PtyPlayer::PtyPlayer(const std::string &dir, const std::vector<std::string> &args, int rows,
                     int cols, const std::string &env_entry, bool job_control)
{
  std::vector<std::string> argv_s = PlayerCommand();
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::string env = env_entry.empty() ? TestCardEnv() : env_entry;
  struct winsize ws = {static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  m_pid = forkpty(&m_fd, nullptr, nullptr, &ws);
  if (m_pid == 0) {
    std::vector<char *> argv;
    for (std::string &s : argv_s)
      argv.push_back(&s[0]);
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    // putenv keeps the pointer, not a copy; env lasts until the exec, since the child never leaves
    // this block.
    putenv(&env[0]);
    if (job_control)
      RunAsJob(argv.data());
    execvp(argv[0], argv.data());
    _exit(127);
  }
}

PtyPlayer::~PtyPlayer()
{
  if (m_pid > 0 && !m_reaped) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_fd >= 0)
    close(m_fd);
}

bool PtyPlayer::Send(const std::string &keys)
{
  return write(m_fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

bool PtyPlayer::Resize(int rows, int cols)
{
  struct winsize ws = {static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  return ioctl(m_fd, TIOCSWINSZ, &ws) == 0;
}

bool PtyPlayer::Expect(const std::string &text)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (m_screen.find(text, m_from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !Read(100))
      return false;
  }
  m_from = m_screen.find(text, m_from) + text.size();
  return true;
}

int PtyPlayer::Exit()
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  int st = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reading while waiting keeps the player from blocking on a full terminal buffer.
    Read(50);
    if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
      // Once reaped, the pid may be reused, so the destructor must not signal it. The loop then
      // collects the player's last output.
      m_reaped = true;
      while (Read(50)) {
      }
      // A player ended by SIGKILL gives 128 + 9 = 137, also under job control, where RunAsJob
      // exits with that number.
      return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }
  }
  return -1;
}

bool PtyPlayer::ExpectLastLine(const std::string &file, const std::string &text)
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

// Leaves m_from alone, so a later Expect can still match this text. from must not exceed the size
// of m_screen, or substr throws.
bool PtyPlayer::ExpectSince(size_t from, const std::function<bool(const std::string &)> &pred)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!pred(m_screen.substr(from))) {
    if (std::chrono::steady_clock::now() > deadline || !Read(100))
      return false;
  }
  return true;
}

// True means only that waiting may go on, even if nothing arrived within timeout_ms; callers check
// their own condition and deadline.
bool PtyPlayer::Read(int timeout_ms)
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

} // namespace pmtest
