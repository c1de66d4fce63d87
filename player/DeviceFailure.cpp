#include "DeviceFailure.h"

#include <alsa/asoundlib.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "Device.h"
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

namespace
{

// The WAV PCM says only "input/output error" when its file cannot be
// written; the file system tells why.
std::string wav_failure(const std::string &path)
{
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0)
    return strerror(ENOSPC);
  return strerror(EIO);
}

} // namespace

std::string OutputFailure(const OutputChoice &out)
{
  if (!out.wav.empty())
    return "cannot write " + out.wav + ": " + wav_failure(out.wav);
  std::string head = "cannot play on '" + out.device + "': ";
  if (out.server) {
    // A server's plugin reports a dead server as a device that keeps
    // running dry; opening it again asks the server itself.
    snd_pcm_t *pcm = nullptr;
    int r = snd_pcm_open(&pcm, out.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r < 0)
      return head + "the sound server went away (" + snd_strerror(r) + ")";
    snd_pcm_close(pcm);
  }
  return head + DeviceFailure();
}
