#pragma once
// The terminal: keys in raw mode, and a display of the subtitles that are up
// above one progress line that updates in place. The display keeps within the
// terminal's width: subtitle lines wrap and their rows are counted, the
// progress line is cut to fit. The terminal's settings are restored on every
// way out (normal end, error, signal).
#include <string>
#include <vector>

enum Key {
  KEY_NONE = -1,
  KEY_LEFT = 0x1001,
  KEY_RIGHT = 0x1002,
};

class CTerminal
{
public:
  /// Keys are read only when standard input is a terminal; the display is
  /// drawn in place only when standard output is one.
  CTerminal();
  ~CTerminal();
  CTerminal(const CTerminal &) = delete;
  CTerminal &operator=(const CTerminal &) = delete;

  bool keys() const
  {
    return m_keys;
  }
  bool display() const
  {
    return m_display;
  }

  /// Raw mode (no line editing, no echo; Ctrl-C still interrupts).
  void Enter();
  /// Back to the settings found; safe to call more than once.
  void Restore();

  /// A key (a character, KEY_LEFT or KEY_RIGHT), or KEY_NONE after timeout_ms
  /// or as soon as the eventfd wake_fd (if not -1) is set, which is then read
  /// empty. Without keys it only waits.
  int ReadKey(int timeout_ms, int wake_fd = -1);

  /// Redraws the subtitle lines (ANSI) above the progress line.
  void Draw(const std::vector<std::string> &subtitles, const std::string &progress);
  /// True once after the window changed size (SIGWINCH): time to redraw.
  bool Resized();
  /// Leaves the display: the progress line stays, the cursor goes below it.
  void Finish();

  /// Set by SIGINT, SIGTERM and SIGHUP: the player stops as with q.
  static bool Interrupted();
  /// An eventfd that those signals, a resize and SIGCONT set, so that a
  /// ReadKey waiting on it wakes (-1: none).
  static void WakeOnSignal(int fd);
  /// After such a signal: ends the process by that signal, as a shell
  /// expects of a program it interrupted (status 130 for SIGINT).
  static void EndAsSignalled();

  /// One line on stderr ("pmplay: ..."), above the display, which the next
  /// Draw puts back below it.
  void Notice(const std::string &line);

private:
  bool m_keys;
  bool m_display;
  int m_rows_above = 0; ///< terminal rows the subtitles took above the progress line
  int m_cols = 80;      ///< the terminal's width when last asked
  bool m_drawn = false;
  std::string m_pending; ///< bytes of an escape sequence read so far
};
