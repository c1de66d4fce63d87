#pragma once
// Why the audio device stopped, in words a user can act on, from what the
// render component logged before it gave up (it reports only that it failed).
#include <string>

/// "the audio device was disconnected", "... was suspended and not resumed", ...
std::string DeviceFailure();

struct OutputChoice;
/// The one line for an output that failed: the WAV file and the system's
/// reason, a sound server that went away, or DeviceFailure's words.
std::string OutputFailure(const OutputChoice &out);
