/*
 * Spawns the player with its standard output and error on two pipes, gathers both until they close
 * or the time runs out, then reaps the process and turns its wait status and resource usage into a
 * RunResult. The other functions prepare such a run (a temporary folder, an ALSA configuration, a
 * shell command) or take apart what it left (text lines, a WAV header). RunPlayer takes the start
 * of its argument list from PlayerCommand and stamps output lines while they arrive, so a test can
 * compare them with other monotonic times.
 */
#include "PlayerRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace pmtest
{

namespace
{

// Files the complete lines that arrived since the last call with the time now.
void stamp_lines(RunResult &r, size_t &done)
{
  // One time for the whole batch: lines that came in the same read get the same stamp.
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  size_t nl;
  // A last piece without a newline waits for a later read: "ab\ncd" files "ab" and leaves done at
  // 3.
  while ((nl = r.out.find('\n', done)) != std::string::npos) {
    r.out_lines.emplace_back(now, r.out.substr(done, nl - done));
    done = nl + 1;
  }
}

} // namespace

std::string TestCardEnv()
{
  return std::string("ALSA_CONFIG_PATH=") + PM_TESTCARD_CONFIG;
}

std::string NoSoundCardEnv(const std::string &dir)
{
  std::string conf = dir + "/no-sound-card.conf";
  // The "!" replaces the default device outright instead of merging with the included definition.
  WriteFile(conf, "</usr/share/alsa/alsa.conf>\npcm.!default { type hw card 97 }\n");
  return "ALSA_CONFIG_PATH=" + conf;
}

std::vector<std::string> PlayerCommand()
{
  std::vector<std::string> cmd;
  std::string launcher = PMPLAY_LAUNCHER;
  // Splits at each bar, so "a|-b c" gives two arguments and the space survives. An empty launcher
  // adds nothing; a trailing bar adds an empty argument.
  for (size_t from = 0; !launcher.empty() && from <= launcher.size();) {
    size_t bar = launcher.find('|', from);
    if (bar == std::string::npos)
      bar = launcher.size();
    cmd.push_back(launcher.substr(from, bar - from));
    from = bar + 1;
  }
  cmd.push_back(PMPLAY);
  return cmd;
}

RunResult RunPlayer(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env, int timeout_s)
{
  RunResult r;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of the player; the copies that dup2 makes on 1 and 2
  // do not inherit the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    return r;
  std::vector<std::string> argv_s = PlayerCommand();
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers lead into argv_s, which must stay unchanged until the spawn.
  for (std::string &s : argv_s)
    argv.push_back(&s[0]);
  argv.push_back(nullptr);

  // The caller's entries go first because getenv returns the first match, so they win over
  // inherited ones of the same name.
  std::vector<std::string> env_s = env;
  for (char **e = environ; *e; e++)
    env_s.push_back(*e);
  std::vector<char *> envp;
  for (std::string &s : env_s)
    envp.push_back(&s[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // Changes the folder in the child only; this process stays where it is.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While this process held a write end, the pipes would never report end of file and the loop
  // would run to the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawnp returns the error number itself; status stays -1.
  if (e != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("spawn: ") + strerror(e);
    return r;
  }

  auto deadline = t0 + std::chrono::seconds(timeout_s);
  size_t out_done = 0; // bytes of r.out already split into stamped lines
  struct pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // A time-out or an interrupting signal leads back to the deadline check, which works out the
    // time left anew.
    if (poll(p, 2, static_cast<int>(left)) <= 0)
      continue;
    for (int i = 0; i < 2; i++) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; it must still be read to
      // see the end.
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
        continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        if (i == 0)
          stamp_lines(r, out_done);
      } else {
        close(p[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        p[i].fd = -1;
        open_fds--;
      }
    }
  }
  for (auto &pf : p)
    if (pf.fd >= 0)
      close(pf.fd);
  int st = 0;
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  // wait4 also yields this one child's resource usage, where ru_maxrss is in kilobytes on Linux.
  // It reaps a killed player too.
  wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.max_rss_kb = ru.ru_maxrss;
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    r.signal = WTERMSIG(st);
  return r;
}

TempDir::TempDir()
{
  char tmpl[] = "/tmp/pmplay-test-XXXXXX";
  const char *d = mkdtemp(tmpl);
  m_path = d ? d : "/tmp";
}

TempDir::~TempDir()
{
  // The prefix check keeps the fallback "/tmp" from being deleted.
  if (m_path.rfind("/tmp/pmplay-test-", 0) == 0)
    Shell("/tmp", "rm -rf '" + m_path + "'");
}

bool Shell(const std::string &dir, const std::string &command)
{
  // The quotes keep spaces in dir, which must not itself contain a single quote. With &&, the
  // command does not run if cd fails.
  std::string line = "cd '" + dir + "' && " + command;
  return system(line.c_str()) == 0;
}

void WriteFile(const std::string &path, const std::string &contents)
{
  std::ofstream f(path, std::ios::binary);
  f << contents;
}

Wav ReadWav(const std::string &path)
{
  Wav w;
  std::ifstream f(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto le32 = [&](size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + at);
    // The top byte is widened to unsigned before the shift, since 0x80 or more would not fit a
    // signed int.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  };
  auto le16 = [&](size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + at);
    return p[0] | p[1] << 8;
  };
  if (d.size() < 12 || d.compare(0, 4, "RIFF") || d.compare(8, 4, "WAVE"))
    return w;
  // The RIFF size leaves out the first 8 bytes, its own tag and size field.
  bool riff_ok = le32(4) == d.size() - 8;
  int block = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    uint32_t size = le32(at + 4);
    // 24 bytes are the 8-byte chunk header and the 16 bytes of basic format fields.
    if (!d.compare(at, 4, "fmt ") && at + 24 <= d.size()) {
      w.channels = le16(at + 10);
      w.rate = static_cast<int>(le32(at + 12));
      block = le16(at + 20);
      w.bits = le16(at + 22);
    } else if (!d.compare(at, 4, "data") && block > 0) {
      w.ok = true;
      // The block size comes from fmt, so data counts only after it: 400 bytes in blocks of 4 are
      // 100 frames.
      w.frames = size / static_cast<uint32_t>(block);
      w.sizes_final = riff_ok && at + 8 + size == d.size();
      break;
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 14.
    at += 8 + size + (size & 1);
  }
  return w;
}

std::vector<std::string> Lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline does not produce an extra empty line.
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

std::vector<std::string> SubtitleLines(const std::string &out)
{
  std::vector<std::string> subs;
  for (const std::string &l : Lines(out))
    if (l.rfind("[", 0) == 0 && l.find(" --> ") != std::string::npos)
      subs.push_back(l);
  return subs;
}

} // namespace pmtest
