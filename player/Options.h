#pragma once
// The command line.
#include <string>

struct PlayerOptions {
  std::string input;       ///< media file; empty with --demo
  std::string subtitles;   ///< external subtitle file; empty: the one beside the media, if any
  std::string sub_charset; ///< --sub-charset: the subtitle file's encoding; empty: found out
  std::string device = "default"; ///< ALSA PCM name, 15 characters at most
  bool device_named = false;      ///< -d given: no WAV fallback if it cannot be opened
  std::string wav;                ///< -o: write to this WAV file instead of a device
  double speed = 1.0;             ///< the clock's scale, 0.5 to 2.0
  double start = 0.0;             ///< seconds to seek to before playing
  double demo_seconds = 4.0;      ///< length of the demo tune
  bool demo = false;              ///< play the built-in tune and subtitles
  bool paused = false;            ///< start paused (space starts)
  bool no_subtitles = false;
  int verbose = 0; ///< -v: the player's choices; -vv: module notices; -vvv: every line
};

/// Parses argv. Returns -1 to go on playing, otherwise the exit status
/// (0 after --help, 2 after a bad option, with one line on stderr).
int ParseOptions(int argc, char **argv, PlayerOptions &options);
