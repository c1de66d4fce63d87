#pragma once
// The player's logger, which the modules report through (CLog::MyLog). Quiet
// by default: only warnings (level 3 and up) reach stderr; -v adds notices
// (level 2), -vv everything. Device write errors that the render component
// recovered from are counted for the summary.
#include <cstddef>

namespace pmlog
{

/// Lines at or above this level go to stderr (default 3).
void set_threshold(int level);
/// Write errors the render component reported and recovered from.
size_t device_errors();
/// Routes libasound's own error messages to the logger (shown with -v).
void quiet_alsa();

} // namespace pmlog
