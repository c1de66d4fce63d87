#include "Terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TextWidth.h"

namespace
{

// The settings to restore; file-scope because the signal and exit handlers
// restore them too. A signal may run its handler on any of the player's
// threads, so the flags are lock-free atomics (safe in a handler), and the
// settings are written before the flag that lets a handler read them.
struct termios g_saved;
struct termios g_raw_modes;        ///< what Enter set, for SIGCONT to set again
std::atomic<int> g_raw{0};         ///< the terminal is in g_raw_modes now
std::atomic<int> g_want_raw{0};    ///< between Enter and Restore
std::atomic<int> g_continued{0};
std::atomic<int> g_interrupted{0};
std::atomic<int> g_resized{0};
std::atomic<int> g_wake_fd{-1};    ///< an eventfd the play loop waits on, or -1
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free flags");

void restore_now()
{
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = 0;
  }
}

// The play loop sleeps until something is due: a signal wakes it through its
// eventfd (write is safe in a handler), whichever thread runs the handler.
void wake_loop()
{
  int fd = g_wake_fd;
  if (fd < 0)
    return;
  int saved_errno = errno;
  uint64_t one = 1;
  if (write(fd, &one, sizeof one) < 0) {
    // A counter already set wakes it just the same.
  }
  errno = saved_errno;
}

void on_signal(int sig)
{
  g_interrupted = sig;
  wake_loop();
}

void on_resize(int)
{
  g_resized = 1;
  wake_loop();
}

void on_tstp(int);
void on_cont(int);

void catch_tstp()
{
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_tstp;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl-Z: the shell gets its terminal back as it was, then the process stops
// as it would have; on SIGCONT the handler is set again.
void on_tstp(int)
{
  int saved_errno = errno;
  restore_now();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP); // stops here
  sigprocmask(SIG_BLOCK, &set, nullptr);
  catch_tstp();
  // Also when the stop was not made (a process group with no shell to
  // continue it), and so no SIGCONT comes.
  on_cont(SIGCONT);
  errno = saved_errno;
}

// Continued (fg): raw mode again, and a redraw, since the shell wrote on the
// screen meanwhile. Not from the background, where setting the terminal
// would stop the process again.
void on_cont(int)
{
  int saved_errno = errno;
  if (g_want_raw && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_raw_modes) == 0)
    g_raw = 1;
  g_continued = 1;
  errno = saved_errno;
  wake_loop();
}

int terminal_cols()
{
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return ws.ws_col;
  return 80;
}

// Rows a line (no newline in it) takes on a terminal `cols` wide: escape
// sequences take no column, and a double-width character that does not fit
// at the end of a row goes whole to the next. A line exactly as wide as the
// terminal takes one row: the newline follows the wrap the terminal holds back.
int rows_of(const std::string &s, int cols)
{
  int rows = 1, col = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e))
        i++;
      i++;
      continue;
    }
    size_t len;
    int w = CharColumns(s, i, &len);
    i += len;
    if (col + w > cols) {
      rows++;
      col = 0;
    }
    col += w;
  }
  return rows;
}

// The first `cols` columns of a line of plain text (the progress line).
std::string cut_to(const std::string &s, int cols)
{
  int used = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int w = CharColumns(s, i, &len);
    if (used + w > cols)
      return s.substr(0, i);
    used += w;
    i += len;
  }
  return s;
}

void install_signals()
{
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_resize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = on_cont;
  sigaction(SIGCONT, &sa, nullptr);
  catch_tstp();
}

} // namespace

CTerminal::CTerminal() : m_keys(isatty(STDIN_FILENO)), m_display(isatty(STDOUT_FILENO))
{
  install_signals();
  if (m_display)
    m_cols = terminal_cols();
  static bool registered = false;
  if (!registered) {
    atexit(restore_now);
    registered = true;
  }
}

CTerminal::~CTerminal()
{
  Restore();
}

bool CTerminal::Resized()
{
  if (g_continued) {
    // What was drawn has scrolled under the shell's lines: draw anew below.
    g_continued = 0;
    m_rows_above = 0;
    m_cols = terminal_cols();
    return true;
  }
  if (!g_resized)
    return false;
  g_resized = 0;
  m_cols = terminal_cols();
  return true;
}

void CTerminal::WakeOnSignal(int fd)
{
  g_wake_fd = fd;
}

bool CTerminal::Interrupted()
{
  return g_interrupted != 0;
}

void CTerminal::EndAsSignalled()
{
  int sig = g_interrupted;
  if (!sig)
    return;
  restore_now();
  // Dying of the signal itself, not exiting: a shell running a loop of
  // players stops the loop only when its child was ended by SIGINT.
  fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void CTerminal::Notice(const std::string &line)
{
  if (m_display && m_drawn) {
    // Off the screen first, so the line stays above the display drawn next.
    std::string out = "\r";
    if (m_rows_above > 0)
      out += "\033[" + std::to_string(m_rows_above) + "A";
    out += "\033[J";
    fwrite(out.data(), 1, out.size(), stdout);
    m_rows_above = 0;
    m_drawn = false;
  }
  fflush(stdout);
  fprintf(stderr, "pmplay: %s\n", line.c_str());
}

void CTerminal::Enter()
{
  if (!m_keys || g_raw)
    return;
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    m_keys = false;
    return;
  }
  struct termios raw = g_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  g_raw_modes = raw;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0)
    g_raw = g_want_raw = 1;
  else
    m_keys = false;
}

void CTerminal::Restore()
{
  g_want_raw = 0;
  restore_now();
}

int CTerminal::ReadKey(int timeout_ms, int wake_fd)
{
  struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (!m_keys)
    p[0].fd = -1; // poll ignores it
  while (true) {
    // Within an escape sequence its rest follows at once.
    int wait = m_pending.empty() ? timeout_ms : 50;
    int ready = poll(p, 2, wait);
    if (ready > 0 && (p[1].revents & POLLIN)) {
      uint64_t count;
      if (read(wake_fd, &count, sizeof count) < 0)
        count = 0;
    }
    // A hang-up is read too: the read then ends the keys.
    bool input = ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    if (!input && ready > 0 && !m_pending.empty())
      continue; // woken amid an escape sequence: its rest still comes
    if (!input) {
      bool lone_escape = !m_pending.empty();
      m_pending.clear();
      return lone_escape ? 0x1b : KEY_NONE;
    }
    char c;
    if (read(STDIN_FILENO, &c, 1) != 1) {
      m_keys = false; // end of input: no more keys
      return KEY_NONE;
    }
    if (m_pending.empty() && c != 0x1b)
      return static_cast<unsigned char>(c);
    m_pending += c;
    // CSI (ESC [) and SS3 (ESC O) arrow keys; anything else is dropped.
    if (m_pending.size() == 2 && c != '[' && c != 'O') {
      m_pending.clear();
      return KEY_NONE;
    }
    if (m_pending.size() >= 3 && (c >= 0x40 && c <= 0x7e)) {
      std::string seq = m_pending;
      m_pending.clear();
      if (c == 'C')
        return KEY_RIGHT;
      if (c == 'D')
        return KEY_LEFT;
      return KEY_NONE;
    }
    if (m_pending.size() > 16)
      m_pending.clear();
  }
}

void CTerminal::Draw(const std::vector<std::string> &subtitles, const std::string &progress)
{
  // Up over the rows drawn last time (as they were wrapped then), and clear.
  std::string out = "\r";
  if (m_rows_above > 0)
    out += "\033[" + std::to_string(m_rows_above) + "A";
  out += "\033[J";
  int rows = 0;
  for (const std::string &s : subtitles) {
    out += s;
    out += "\n";
    size_t from = 0;
    while (true) {
      size_t nl = s.find('\n', from);
      rows += rows_of(s.substr(from, nl == std::string::npos ? nl : nl - from), m_cols);
      if (nl == std::string::npos)
        break;
      from = nl + 1;
    }
  }
  // One column spare: a full last column would leave the cursor on the next row.
  out += cut_to(progress, m_cols - 1);
  out += "\033[K";
  m_rows_above = rows;
  m_drawn = true;
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

void CTerminal::Finish()
{
  if (m_drawn) {
    fputs("\n", stdout);
    fflush(stdout);
  }
  m_drawn = false;
  m_rows_above = 0;
}
