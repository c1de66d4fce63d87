/*
 * Formats each CLog::MyLog call once, then sends the text to stderr, to a list in memory, or both.
 * The level threshold decides the first and a living Capture the second. Both are global state
 * shared by all threads, so a Capture also collects lines logged by threads other than its own.
 */
#include "HostLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Log.h"

namespace hostlog {
namespace {

// Guards the threshold and the captured lines. Held only to copy a finished
// line in, never while formatting or writing to stderr.
std::mutex g_lock;
// PM_LOG_LEVEL in the environment sets the starting threshold.
int initial_threshold()
{
  // Unset or empty gives 2; text that is not a number gives 0 through atoi.
  const char *env = getenv("PM_LOG_LEVEL");
  return env && *env ? atoi(env) : 2;
}
int g_threshold = initial_threshold();
bool g_capturing = false;
std::vector<Line> g_lines;

} // namespace

void set_threshold(int level)
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_threshold = level;
}

int threshold()
{
  std::lock_guard<std::mutex> guard(g_lock);
  return g_threshold;
}

Capture::Capture()
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.clear();
  g_capturing = true;
}

Capture::~Capture()
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_capturing = false;
  g_lines.clear();
}

std::vector<Line> Capture::lines() const
{
  std::lock_guard<std::mutex> guard(g_lock);
  return g_lines;
}

std::vector<Line> Capture::matching(const std::string &needle, int level) const
{
  std::vector<Line> found;
  // lines() takes the lock and returns a copy, so this method must not hold the non-recursive
  // mutex itself.
  for (const Line &l : lines())
    if (l.text.find(needle) != std::string::npos && (level < 0 || l.level == level))
      found.push_back(l);
  return found;
}

size_t Capture::count(const std::string &needle, int level) const
{
  return matching(needle, level).size();
}

void Capture::clear()
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.clear();
}

} // namespace hostlog

void CLog::MyLog(std::string file, std::string function, int line, int level,
                 const char *format, ...)
{
  bool to_stderr;
  {
    std::lock_guard<std::mutex> guard(hostlog::g_lock);
    to_stderr = level >= hostlog::g_threshold;
    // Nobody shows or keeps it: not even formatted (the subtitle decoder logs
    // every tag it skips).
    if (!to_stderr && !hostlog::g_capturing)
      return;
  }

  va_list ap, again;
  va_start(ap, format);
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(again, ap);
  char buf[512];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  std::string text;
  // n leaves out the terminator: 511 still fits, while 512 resizes text to 513, formats again and
  // trims back to 512.
  if (n >= static_cast<int>(sizeof buf)) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  } else if (n >= 0) {
    text = buf;
  }
  va_end(again);
  va_end(ap);

  {
    std::lock_guard<std::mutex> guard(hostlog::g_lock);
    // Checked again because a Capture may have started or ended while the lock was released for
    // formatting.
    if (hostlog::g_capturing)
      hostlog::g_lines.push_back({file, function, line, level, text, format});
  }
  if (to_stderr) {
    bool newline = !text.empty() && text.back() == '\n';
    fprintf(stderr, "%d %s:%d %s%s", level, file.c_str(), line, text.c_str(),
            newline ? "" : "\n");
  }
}
