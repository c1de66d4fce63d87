#pragma once
// A private PulseAudio daemon for tests: its own folders and socket in a
// temporary directory, a pipe sink as the default sink writing into a FIFO
// that a thread here reads at real-time pace (the sink mixes only as fast
// as its FIFO is read), and the ALSA "pulse" PCM of this process pointed at
// it. Nothing outside the temporary directory changes.
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PulseServer
{
public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer &) = delete;
  PulseServer &operator=(const PulseServer &) = delete;

  /// Whether a daemon can be run here at all; the reason in *why if not.
  static bool Available(std::string *why);

  /// Points this process's PulseAudio clients at the socket, then starts the
  /// daemon and waits (bounded) until the pipe sink is its default sink.
  /// False with the reason (and the daemon's log) in *why.
  bool Start(std::string *why);
  /// Points this process's clients at a socket nobody listens on (no daemon).
  bool PointAtNothing(std::string *why);
  /// SIGTERM, then SIGKILL after a bound; waits for the daemon to end.
  void Stop();
  /// SIGKILL at once, as a crash would.
  void Kill();
  pid_t pid() const { return m_pid; }

  /// The state of the pipe sink ("RUNNING", "IDLE", "SUSPENDED"), as
  /// pactl lists it; empty if it could not be asked.
  std::string SinkState();
  /// Waits until the server mixes nothing for the pipe sink and the FIFO
  /// has been read empty, or yields only silence, from now on, for longer
  /// than a device buffer (a stream run dry, dropped or not started); false
  /// after `seconds`.
  bool WaitQuiet(double seconds = 10);

  /// What the FIFO yielded so far: interleaved S16 stereo.
  std::vector<int16_t> Samples();
  /// Frames read so far with a channel not zero.
  size_t AudibleFrames();
  /// Waits until at least n audible frames were read; false after `seconds`.
  bool WaitAudible(size_t n, double seconds = 10);
  /// The monotonic time (s) the read that yielded frame i returned; -1 if
  /// not yet read.
  double TimeOfFrame(size_t i);

  /// The daemon's output and log, for a failure's message.
  std::string log() const;

private:
  bool MakeDir(std::string *why);
  bool Pactl(const std::vector<std::string> &args, std::string *out, double seconds);
  void Reader();
  std::vector<std::string> ChildEnv() const;

  std::string m_dir;
  std::string m_socket;
  pid_t m_pid = -1;
  int m_fifo = -1;
  std::thread m_reader;
  std::atomic<bool> m_stop{false};

  std::mutex m_lock;
  std::condition_variable m_cond;
  /// The monotonic time (s) each read returned, by the frame count after it.
  struct Read
  {
    size_t end_frame;
    double t;
  };
  std::vector<int16_t> m_samples;
  std::vector<Read> m_reads;
  size_t m_audible = 0;
  size_t m_silent_run = 0; ///< silent frames since the last audible one
};

/// Monotonic time in seconds, as the reader stamps its reads.
double MonotonicSeconds();
