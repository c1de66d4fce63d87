#include "PlayerLog.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Log.h"

namespace pmlog
{
namespace
{

std::atomic<int> g_threshold{3};
std::atomic<int> g_verbose{0};
std::atomic<size_t> g_device_errors{0};
std::atomic<long long> g_lost_us{0};
std::atomic<int> g_last_write_error{0};
std::mutex g_failure_lock; ///< guards g_failure_text
std::string g_failure_text;
// One line at a time on stderr, so lines of several threads do not mix.
std::mutex g_write;

void write_line(const char *file, int level, const char *text)
{
  size_t len = strlen(text);
  bool newline = len > 0 && text[len - 1] == '\n';
  std::lock_guard<std::mutex> guard(g_write);
  fprintf(stderr, "%d %s: %s%s", level, file, text, newline ? "" : "\n");
}

// libasound prints its errors on stderr unless told otherwise; an absent
// sound card must not cost the user a screen of them.
void alsa_error(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
  if (g_threshold > 2)
    return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char where[256];
  snprintf(where, sizeof where, "alsa-lib %s:%d %s (%s)", file, line, function,
           err ? snd_strerror(err) : "");
  write_line(where, 2, text);
}

} // namespace

void set_verbosity(int verbose)
{
  g_verbose = verbose;
  g_threshold = verbose <= 1 ? 3 : verbose == 2 ? 2 : 0;
}

void info(const char *format, ...)
{
  if (g_verbose < 1)
    return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> guard(g_write);
  fprintf(stderr, "pmplay: %s\n", text);
}

size_t device_errors()
{
  return g_device_errors;
}

long long audio_lost_us()
{
  return g_lost_us;
}

int last_write_error()
{
  return g_last_write_error;
}

std::string last_failure_text()
{
  std::lock_guard<std::mutex> guard(g_failure_lock);
  return g_failure_text;
}

void quiet_alsa()
{
  snd_lib_error_set_handler(alsa_error);
}

} // namespace pmlog

void CLog::MyLog(std::string file, std::string function, int line, int level, const char *format,
                 ...)
{
  (void)function;
  (void)line;
  // The render component says "alsa error" for each failed write that it
  // then recovers ("ALSA error" is a failure it could not recover from).
  bool pcmout = file == "linux/Pcmout";
  bool device_error = pcmout && strstr(format, "alsa error") != nullptr;
  bool failure = pcmout && strstr(format, "ALSA error") != nullptr;
  if (device_error)
    pmlog::g_device_errors++;
  // What the device took instead of the stream's format is for the user (-v).
  bool device_choice = pcmout && strstr(format, "device takes ") != nullptr;
  bool dropped = pcmout && strstr(format, "recovery dropped ") != nullptr;
  if (level < pmlog::g_threshold && !device_error && !failure && !dropped &&
      !(device_choice && pmlog::g_verbose >= 1))
    return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // What a recovery cost: "recovery dropped N frames the device held (U us)".
  if (const char *at = dropped ? strstr(text, "recovery dropped ") : nullptr)
    if (const char *us = strstr(at, " held ("))
      pmlog::g_lost_us += atoll(us + strlen(" held ("));
  // Kept so that a failure can be told in words: "alsa error: -19: ...".
  if (const char *at = device_error ? strstr(text, "alsa error: ") : nullptr)
    pmlog::g_last_write_error = atoi(at + strlen("alsa error: "));
  if (const char *at = failure ? strstr(text, "ALSA error: ") : nullptr) {
    std::lock_guard<std::mutex> guard(pmlog::g_failure_lock);
    pmlog::g_failure_text = at + strlen("ALSA error: ");
    while (!pmlog::g_failure_text.empty() && pmlog::g_failure_text.back() == '\n')
      pmlog::g_failure_text.pop_back();
  }
  if (const char *at =
          device_choice && pmlog::g_verbose == 1 ? strstr(text, "device takes ") : nullptr) {
    std::string what = at;
    while (!what.empty() && what.back() == '\n')
      what.pop_back();
    pmlog::info("the %s; the render component converts", what.c_str());
  } else if (level >= pmlog::g_threshold) {
    pmlog::write_line(file.c_str(), level, text);
  }
}
