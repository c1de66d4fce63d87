#pragma once
// The logger every module reports through. The host player links the
// definition; the modules only call it.
#include <string>

class CLog
{
public:
  /// file: caller's source path; function: caller's bare name; line: source
  /// line; level: 0 trace, 1 skipped subtitle tag, 2 notice/refusal,
  /// 4 thread already running. Safe from any thread, never calls back.
  static void MyLog(std::string file, std::string function, int line, int level,
                    const char *format, ...)
      __attribute__((format(printf, 5, 6)));
};
