#pragma once
// Runs the player as a user would, in a folder of its own, and reads what it
// leaves: its output, its exit, the WAV file it wrote.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pmtest
{

struct RunResult {
  int status = -1;        ///< exit status, -1 if it did not exit normally
  int signal = 0;         ///< the signal that ended it, if one did
  bool timed_out = false; ///< killed after the time-out
  std::string out, err;
  double seconds = 0;  ///< wall time
  long max_rss_kb = 0; ///< peak resident memory
  /// Each line of standard output with the monotonic time (ns) it arrived.
  std::vector<std::pair<int64_t, std::string>> out_lines;
};

/// Runs pmplay with args in cwd, with env ("NAME=value") added to this
/// process's environment; kills it after timeout_s seconds.
RunResult RunPlayer(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env = {}, int timeout_s = 120);

/// The command that starts pmplay: pmplay itself, or the emulator that runs
/// a cross-built one, then pmplay.
std::vector<std::string> PlayerCommand();

/// The environment entry that makes ALSA know the virtual test card
/// ("card", "cardq:RATE,MS", ...).
std::string TestCardEnv();

/// The environment entry for a machine without a sound card: ALSA's default
/// device cannot be opened. Its configuration is written into dir.
std::string NoSoundCardEnv(const std::string &dir);

/// A fresh folder, removed with its contents at the end of the test.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const
  {
    return m_path;
  }
  std::string operator/(const std::string &name) const
  {
    return m_path + "/" + name;
  }

private:
  std::string m_path;
};

/// Runs a shell command line in dir (ffmpeg making a test file); true if it succeeded.
bool Shell(const std::string &dir, const std::string &command);
void WriteFile(const std::string &path, const std::string &contents);

struct Wav {
  bool ok = false;          ///< RIFF/WAVE with fmt and data chunks
  bool sizes_final = false; ///< the RIFF and data sizes match the file's length
  int rate = 0, channels = 0, bits = 0;
  uint64_t frames = 0;
};
Wav ReadWav(const std::string &path);

std::vector<std::string> Lines(const std::string &text);
/// The subtitle lines the player printed: "[start --> end] text".
std::vector<std::string> SubtitleLines(const std::string &out);

} // namespace pmtest
