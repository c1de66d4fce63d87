#include "PulseServer.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kFrameBytes = 4; // S16 stereo, the pipe sink's format
constexpr double kRate = 48000;
/// One read of the FIFO: 5 ms of audio.
constexpr size_t kReadBytes = 960;
/// The FIFO holds one page: what the sink mixed ahead of the reader is
/// heard within about 21 ms, not the 340 ms of a default pipe.
constexpr int kPipeBytes = 4096;

std::string FindInPath(const char *name)
{
  const char *path = getenv("PATH");
  std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    std::string p = (d.empty() ? "." : d) + "/" + name;
    if (access(p.c_str(), X_OK) == 0)
      return p;
  }
  return "";
}

bool WriteFile(const std::string &path, const std::string &text)
{
  std::ofstream f(path);
  f << text;
  return bool(f);
}

std::string ReadFile(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
  return remove(path);
}

// argv and envp as execve takes them, built before fork: the child of a
// threaded process may only make async-signal-safe calls before exec.
struct ExecArgs
{
  explicit ExecArgs(const std::vector<std::string> &args, const std::vector<std::string> &env)
      : a(args), e(env)
  {
    for (std::string &s : a)
      argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string &s : e)
      envp.push_back(&s[0]);
    envp.push_back(nullptr);
  }
  std::vector<std::string> a, e;
  std::vector<char *> argv, envp;
};

// Forks and execs; stdout and stderr go to out_path. -1 on failure.
pid_t Spawn(const ExecArgs &x, const std::string &out_path)
{
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    if (out >= 0)
      close(out);
    if (in >= 0)
      close(in);
    return -1;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes takes its daemon with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(x.argv[0], x.argv.data(), x.envp.data());
    _exit(127);
  }
  close(out);
  close(in);
  return pid;
}

// Waits up to `seconds` for pid to end; its wait status in *status.
bool WaitExit(pid_t pid, double seconds, int *status)
{
  double end = MonotonicSeconds() + seconds;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD))
      return true;
    if (MonotonicSeconds() > end)
      return false;
    usleep(2000); // polls the child's end
  }
}

} // namespace

double MonotonicSeconds()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

PulseServer::PulseServer() = default;

PulseServer::~PulseServer()
{
  Stop();
  m_stop = true;
  if (m_reader.joinable())
    m_reader.join();
  if (m_fifo >= 0)
    close(m_fifo);
  if (!m_dir.empty())
    nftw(m_dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

bool PulseServer::Available(std::string *why)
{
  for (const char *tool : {"pulseaudio", "pactl"}) {
    if (FindInPath(tool).empty()) {
      *why = std::string("no ") + tool + " in PATH (packages pulseaudio, pulseaudio-utils)";
      return false;
    }
  }
  return true;
}

bool PulseServer::MakeDir(std::string *why)
{
  char tmpl[] = "/tmp/pmpulseXXXXXX";
  if (!mkdtemp(tmpl)) {
    *why = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  m_dir = tmpl;
  m_socket = m_dir + "/native";
  for (const char *sub : {"/home", "/runtime", "/state"})
    if (mkdir((m_dir + sub).c_str(), 0700) != 0) {
      *why = std::string("mkdir: ") + strerror(errno);
      return false;
    }
  // No autospawn, and a cookie of our own: a client never touches $HOME.
  if (!WriteFile(m_dir + "/client.conf",
                 "autospawn = no\ncookie-file = " + m_dir + "/cookie\n") ||
      !WriteFile(m_dir + "/daemon.pa",
                 "load-module module-native-protocol-unix socket=" + m_socket +
                     " auth-anonymous=1\n"
                     "load-module module-null-sink sink_name=null\n"
                     "load-module module-pipe-sink sink_name=pipe file=" + m_dir +
                     "/fifo format=s16le rate=48000 channels=2\n"
                     "set-default-sink pipe\n")) {
    *why = "cannot write the daemon's configuration";
    return false;
  }
  // Opened (read-write, so never at end of file) before the sink opens it,
  // so that the sink sees the small pipe when it sizes its writes.
  if (mkfifo((m_dir + "/fifo").c_str(), 0600) != 0 ||
      (m_fifo = open((m_dir + "/fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
    *why = std::string("fifo: ") + strerror(errno);
    return false;
  }
  fcntl(m_fifo, F_SETPIPE_SZ, kPipeBytes);
  return true;
}

std::vector<std::string> PulseServer::ChildEnv() const
{
  const char *path = getenv("PATH");
  // Nothing of the test's own environment (an emulator's library path,
  // a sanitizer's options) reaches the daemon.
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
          "HOME=" + m_dir + "/home",
          "XDG_RUNTIME_DIR=" + m_dir + "/runtime",
          "PULSE_RUNTIME_PATH=" + m_dir + "/runtime",
          "PULSE_STATE_PATH=" + m_dir + "/state",
          "PULSE_CLIENTCONFIG=" + m_dir + "/client.conf",
          "LANG=C"};
}

bool PulseServer::Start(std::string *why)
{
  if (!Available(why) || !MakeDir(why))
    return false;
  setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (m_dir + "/client.conf").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (m_dir + "/runtime").c_str(), 1);
  m_reader = std::thread([this] { Reader(); });

  // As root, the daemon warns that it is meant for a user, and runs.
  ExecArgs x({FindInPath("pulseaudio"), "-n", "--daemonize=no", "--system=no",
              "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--realtime=no",
              "--high-priority=no", "--log-level=info",
              "--log-target=file:" + m_dir + "/daemon.log", "-F", m_dir + "/daemon.pa"},
             ChildEnv());
  m_pid = Spawn(x, m_dir + "/daemon.out");
  if (m_pid < 0) {
    *why = std::string("fork: ") + strerror(errno);
    return false;
  }
  // Ready once it answers with the pipe sink as its default.
  double end = MonotonicSeconds() + 20;
  std::string out;
  while (MonotonicSeconds() < end) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      *why = "the daemon exited (status " + std::to_string(status) + "):\n" + log();
      return false;
    }
    if (Pactl({"info"}, &out, 5) && out.find("Default Sink: pipe") != std::string::npos)
      return true;
    usleep(20000); // polls the daemon's readiness
  }
  *why = "the daemon did not answer within 20 s:\n" + log();
  return false;
}

bool PulseServer::PointAtNothing(std::string *why)
{
  if (!MakeDir(why))
    return false;
  setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (m_dir + "/client.conf").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (m_dir + "/runtime").c_str(), 1);
  return true;
}

void PulseServer::Stop()
{
  if (m_pid <= 0)
    return;
  int status = 0;
  kill(m_pid, SIGTERM);
  if (!WaitExit(m_pid, 5, &status)) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
  }
  m_pid = -1;
}

void PulseServer::Kill()
{
  if (m_pid <= 0)
    return;
  int status = 0;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

bool PulseServer::Pactl(const std::vector<std::string> &args, std::string *out, double seconds)
{
  std::vector<std::string> argv = {FindInPath("pactl"), "--server=unix:" + m_socket};
  argv.insert(argv.end(), args.begin(), args.end());
  ExecArgs x(argv, ChildEnv());
  std::string out_path = m_dir + "/pactl.out";
  pid_t pid = Spawn(x, out_path);
  if (pid < 0)
    return false;
  int status = 0;
  if (!WaitExit(pid, seconds, &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  *out = ReadFile(out_path);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PulseServer::SinkState()
{
  std::string out;
  if (!Pactl({"list", "short", "sinks"}, &out, 5))
    return "";
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("\tpipe\t") == std::string::npos)
      continue;
    size_t tab = line.rfind('\t');
    return tab == std::string::npos ? "" : line.substr(tab + 1);
  }
  return "";
}

bool PulseServer::WaitQuiet(double seconds)
{
  // Either the server stops mixing for the sink (a paused stream, none at
  // all) and the FIFO was read empty, or it mixes silence only (a stream
  // that runs dry) for longer than a device buffer holds.
  const size_t silence = static_cast<size_t>(kRate / 4);
  size_t until;
  {
    // Silence read from now on: what came before says nothing of now.
    std::lock_guard<std::mutex> g(m_lock);
    until = m_samples.size() / 2 + silence;
  }
  double end = MonotonicSeconds() + seconds;
  while (MonotonicSeconds() < end) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_silent_run >= silence && m_samples.size() / 2 >= until)
        return true;
    }
    std::string state = SinkState();
    if (!state.empty() && state != "RUNNING") {
      std::lock_guard<std::mutex> g(m_lock);
      int queued = -1;
      if (ioctl(m_fifo, FIONREAD, &queued) == 0 && queued == 0)
        return true;
    }
    usleep(5000); // polls the server's state
  }
  return false;
}

void PulseServer::Reader()
{
  std::vector<uint8_t> buf(kReadBytes);
  std::vector<uint8_t> partial;
  double next = -1;
  while (!m_stop) {
    struct pollfd p = {m_fifo, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0)
      continue;
    ssize_t n;
    double now;
    {
      // Read and kept under the lock: a FIFO seen empty under it has had
      // all it yielded kept.
      std::lock_guard<std::mutex> g(m_lock);
      n = read(m_fifo, buf.data(), buf.size());
      if (n <= 0)
        continue;
      now = MonotonicSeconds();
      partial.insert(partial.end(), buf.begin(), buf.begin() + n);
      size_t whole = partial.size() / kFrameBytes * kFrameBytes;
      size_t at = m_samples.size();
      m_samples.resize(at + whole / 2);
      memcpy(&m_samples[at], partial.data(), whole);
      for (size_t i = at; i < m_samples.size(); i += 2) {
        bool audible = m_samples[i] != 0 || m_samples[i + 1] != 0;
        m_audible += audible;
        m_silent_run = audible ? 0 : m_silent_run + 1;
      }
      m_reads.push_back({m_samples.size() / 2, now});
      partial.erase(partial.begin(), partial.begin() + static_cast<long>(whole));
    }
    m_cond.notify_all();

    // Real-time pace: the sink mixes only as fast as this reads. After a
    // gap (nothing to mix, or this thread held up) the pace starts anew.
    if (next < 0 || now > next + 0.05)
      next = now;
    next += double(n) / (kFrameBytes * kRate);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(next);
    ts.tv_nsec = static_cast<long>((next - double(ts.tv_sec)) * 1e9);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
}

std::vector<int16_t> PulseServer::Samples()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_samples;
}

size_t PulseServer::AudibleFrames()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_audible;
}

bool PulseServer::WaitAudible(size_t n, double seconds)
{
  std::unique_lock<std::mutex> g(m_lock);
  return m_cond.wait_for(g, std::chrono::duration<double>(seconds),
                         [&] { return m_audible >= n; });
}

double PulseServer::TimeOfFrame(size_t i)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = std::upper_bound(m_reads.begin(), m_reads.end(), i,
                             [](size_t f, const Read &r) { return f < r.end_frame; });
  return it == m_reads.end() ? -1 : it->t;
}

std::string PulseServer::log() const
{
  return m_dir.empty() ? "" : ReadFile(m_dir + "/daemon.out") + ReadFile(m_dir + "/daemon.log");
}
