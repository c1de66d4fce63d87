#pragma once
// The player's logger, which the modules report through (CLog::MyLog). Quiet
// by default: only warnings (level 3 and up) reach stderr. -v adds the
// player's own notes on what it chose (device, format, conversions, subtitle
// source and encoding), -vv the modules' notices (level 2), -vvv everything.
// Device write errors that the render component recovered from are counted
// for the summary, with the audio their recoveries dropped.
#include <cstddef>
#include <string>

namespace pmlog
{

/// The number of -v given.
void set_verbosity(int verbose);
/// One "pmplay: ..." line on stderr with -v: what the player chose or did.
void info(const char *format, ...) __attribute__((format(printf, 1, 2)));
/// Write errors the render component reported and recovered from.
size_t device_errors();
/// Audio those recoveries dropped unheard (what the device held), in us.
long long audio_lost_us();
/// The last device error the render component logged: the ALSA error code
/// of a failed write (negative; 0 if none) and the text of its last "ALSA
/// error" line (a failure it gave up on).
int last_write_error();
std::string last_failure_text();
/// Routes libasound's own error messages to the logger (shown with -v).
void quiet_alsa();

} // namespace pmlog
