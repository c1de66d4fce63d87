#pragma once
// Host side of the logger: a level threshold for stderr and a capture of the
// lines, so that tests can assert on what the modules reported.
#include <string>
#include <vector>

namespace hostlog {

/// One call of CLog::MyLog, with its format already applied.
struct Line
{
  std::string file;
  std::string function;
  int line = 0;
  int level = 0;
  std::string text;
  std::string format; ///< as the caller passed it: a host logger may key on it
};

/// Lines whose level is at or above the threshold go to stderr (default 2,
/// or PM_LOG_LEVEL from the environment).
void set_threshold(int level);
int threshold();

/// While a Capture lives, every line is also kept (whatever its level).
/// Captures do not nest; the newest one receives the lines.
class Capture
{
public:
  Capture();
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  std::vector<Line> lines() const;
  /// Lines whose text contains `needle` (and, if level >= 0, of that level).
  std::vector<Line> matching(const std::string &needle, int level = -1) const;
  size_t count(const std::string &needle, int level = -1) const;
  void clear();
};

} // namespace hostlog
