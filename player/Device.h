#pragma once
// Which ALSA PCM the render component opens: the user's device, or, when the
// default device cannot be opened (a machine without a sound card) or -o names
// a file, a WAV file written through a PCM that the player defines for itself
// at run time. A device the user named is never replaced by a file.
#include <cstdint>
#include <string>

struct OutputChoice {
  std::string device; ///< the name the render component is given (15 characters at most)
  std::string wav;    ///< the WAV file written, if any
  std::string reason; ///< why the user's device is not used (empty when it is)
  bool server = false; ///< the device is a sound server's plugin (PulseAudio, PipeWire)
};

/// Picks the output. False with one line in err when the named device cannot
/// be opened, or when not even the WAV file can be set up.
bool ChooseOutput(const std::string &device, bool named, const std::string &wav, OutputChoice &out,
                  std::string &err);

/// What a finished WAV file holds, from its header; false if it is no WAV.
struct WavInfo {
  int rate = 0, channels = 0, bits = 0;
  uint64_t frames = 0;
};
bool ReadWavInfo(const std::string &path, WavInfo &info);
