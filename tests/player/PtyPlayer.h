#pragma once
// pmplay on the slave side of a pseudo-terminal, as a user at a terminal runs
// it: keys in, screen out, the window's size set as a terminal sets it.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pmtest
{

class PtyPlayer
{
public:
  /// Starts pmplay with args in dir, in a window of rows x cols, with the
  /// environment entry env added (by default the one that makes the test
  /// card known). With job_control, pmplay runs as a job of a small shell
  /// on the terminal, as an interactive shell runs it: when the job stops
  /// (Ctrl-Z) the shell prints "[stopped: terminal canonical echo]" (or
  /// "raw", as the job left it), puts its own modes back as shells do, and
  /// on the line "fg" continues the job in the foreground.
  PtyPlayer(const std::string &dir, const std::vector<std::string> &args, int rows = 40,
            int cols = 120, const std::string &env = "", bool job_control = false);
  ~PtyPlayer();
  PtyPlayer(const PtyPlayer &) = delete;
  PtyPlayer &operator=(const PtyPlayer &) = delete;
  bool started() const
  {
    return m_pid > 0;
  }

  /// Types keys; false if they could not all be written.
  bool Send(const std::string &keys);
  /// Changes the window's size, as a terminal does (the player gets SIGWINCH).
  bool Resize(int rows, int cols);

  /// Reads until what came since the last Expect contains text; false on time-out.
  bool Expect(const std::string &text);
  /// Waits for the player to end, reading its output; its status as a shell
  /// tells it (128 + the signal that ended it), or -1 on time-out.
  int Exit();
  /// Keeps reading the screen until the last line of file starts with
  /// text; false on time-out.
  bool ExpectLastLine(const std::string &file, const std::string &text);
  /// Keeps reading until what came since `from` (a size of screen()) makes
  /// pred true; false on time-out. For a line that follows an event, when
  /// a line like it came before.
  bool ExpectSince(size_t from, const std::function<bool(const std::string &)> &pred);

  /// Everything the player wrote to the terminal.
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
  bool Read(int timeout_ms);

  pid_t m_pid = -1;
  int m_fd = -1;
  bool m_reaped = false;
  std::string m_screen;
  size_t m_from = 0;
};

} // namespace pmtest
