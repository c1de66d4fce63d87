#pragma once
// The player's logger, which the modules report through (CLog::MyLog). Quiet
// by default: only warnings (level 3 and up) reach stderr; -v adds notices
// (level 2), -vv everything. Device write errors that the render component
// recovered from are counted for the summary.
#include <cstddef>
#include <string>

namespace pmlog
{

/// Lines at or above this level go to stderr (default 3).
void set_threshold(int level);
/// Write errors the render component reported and recovered from.
size_t device_errors();
/// The last device error the render component logged: the ALSA error code
/// of a failed write (negative; 0 if none) and the text of its last "ALSA
/// error" line (a failure it gave up on).
int last_write_error();
std::string last_failure_text();
/// Routes libasound's own error messages to the logger (shown with -v).
void quiet_alsa();

} // namespace pmlog
