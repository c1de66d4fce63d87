/*
 * Maps the last logged write error to a sentence for the user, and falls back on the logged
 * failure text when no case matches.
 */
#include "DeviceFailure.h"

#include <cerrno>

#include "PlayerLog.h"

std::string DeviceFailure()
{
  // The write error it could not recover from names the cause best.
  switch (-pmlog::last_write_error()) {
  // Cases are positive because the switch negates the logged code: -EPIPE selects EPIPE.
  case ENODEV:
    return "the audio device was disconnected";
  case ESTRPIPE:
    return "the audio device was suspended and not resumed";
  case EPIPE:
    return "the audio device kept running out of sound and could not be restarted";
  case EIO:
    return "the audio device reported an input/output error";
  case EBADFD:
    return "the audio device stopped in a state it could not be restarted from";
  default:
    break;
  }
  std::string text = pmlog::last_failure_text();
  if (text.find("stopped playing") != std::string::npos)
    return "the audio device stopped playing (it took no more sound)";
  // Text that is empty or says "cannot be recovered" does not point to setup, so it gets the
  // general sentence below.
  if (!text.empty() && text.find("cannot be recovered") == std::string::npos)
    return "the audio device could not be set up (" + text + ")";
  return "the audio device failed";
}
