// The play loop: keys, seeking, the subtitles against the clock's media time,
// the progress line, and the summary at the end.
#include "Player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Device.h"
#include "DeviceFailure.h"
#include "Feeder.h"
#include "Markup.h"
#include "PlayerLog.h"
#include "Render.h"
#include "Source.h"
#include "Subtitles.h"
#include "Terminal.h"
#include "linux/Hostboard.h"

namespace
{

constexpr int64_t kSeekStepUs = 10000000;
constexpr double kSpeedStep = 0.05, kSpeedMin = 0.5, kSpeedMax = 2.0;
// Playing, the loop sleeps until the next subtitle goes up or down, or the
// progress line's time is due to move, and at most this long (a subtitle
// the demuxer has just found may be due before the change it waits for).
// A key, a signal, or an alert of the render component or the feeder
// (the end, an error, a refused seek) wakes it at once.
constexpr int kPlayingWaitMaxMs = 250;
// The progress line's time moves this often.
constexpr int kProgressMs = 200;
// Paused, nothing on the screen moves: the loop wakes this seldom.
constexpr int kPausedTickMs = 1000;

// Milliseconds of the clock's time until media time `due`, rounded up (an
// early wake only looks again), within [1, limit].
int wait_until(int64_t due, int64_t t, double speed, int limit)
{
  if (due <= t)
    return 1;
  double ms = static_cast<double>(due - t) / 1000.0 / speed;
  return ms >= limit ? limit : std::max(1, static_cast<int>(ms + 0.999));
}

int fail(const std::string &what)
{
  fflush(stdout);
  fprintf(stderr, "pmplay: %s\n", what.c_str());
  return 1;
}

// Every time the player shows, in one format: H:MM:SS.mmm.
std::string clock_text(int64_t us)
{
  if (us < 0)
    us = 0;
  long long ms = us / 1000;
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
           ms / 1000 % 60, ms % 1000);
  return text;
}

// Whether two paths name the same file, whatever the spelling (./, links).
bool same_file(const std::string &a, const std::string &b)
{
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool file_exists(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The .srt, .ass or .ssa file beside the media with the same base name.
std::string subtitles_beside(const std::string &media)
{
  size_t slash = media.rfind('/');
  size_t dot = media.rfind('.');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? media.substr(0, dot)
                         : media;
  for (const char *ext : {".srt", ".ass", ".ssa"})
    if (file_exists(base + ext))
      return base + ext;
  return "";
}

// Where the subtitles come from; false with one line in err when the user
// named a file that cannot be read.
bool load_subtitles(const PlayerOptions &o, CAudioSource &source, CSubtitleTrack &subs,
                    std::string &from, std::string &err)
{
  if (o.no_subtitles)
    return true;
  CTrackspec track;
  std::vector<SubtitlePacket> packets;
  SubtitleCharset charset;
  if (!o.subtitles.empty()) {
    if (!ReadSubtitleFile(o.subtitles, o.sub_charset, track, packets, charset, err))
      return false;
    from = o.subtitles;
  } else if (o.demo) {
    DemoSubtitles(o.demo_seconds, track, packets);
    from = "the demo";
  } else if (const CTrackspec *inside = source.SubtitleTrack()) {
    if (subs.Open(*inside)) {
      source.on_subtitle = [&subs](const SubtitlePacket &p) { subs.Add(p); };
      from = "the media's own subtitle stream";
    }
    return true;
  } else {
    std::string beside = subtitles_beside(o.input);
    if (beside.empty())
      return true;
    std::string why;
    if (!ReadSubtitleFile(beside, o.sub_charset, track, packets, charset, why)) {
      fprintf(stderr, "pmplay: subtitles skipped: %s\n", why.c_str());
      return true;
    }
    from = beside;
  }
  if (!subs.Open(track)) {
    err = from + ": subtitles of a kind the decoder does not take";
    return false;
  }
  for (const SubtitlePacket &p : packets)
    subs.Add(p);
  if (!charset.name.empty())
    pmlog::info("subtitles from %s, in %s (%s)", from.c_str(), charset.name.c_str(),
                charset.how.c_str());
  return true;
}

struct Controls {
  double speed;
  bool paused;
  bool quit = false;
  bool seeking = true; ///< the clock has not yet started at seek_to
  int64_t seek_to;
};

void handle_key(int key, Controls &c, CRenderClient &render, CPacer &pacer, CFeeder &feeder,
                CSubtitleTrack &subs, int64_t position, int64_t duration)
{
  switch (key) {
  case ' ':
    c.paused = !c.paused;
    render.SetScale(c.paused ? 0 : c.speed);
    pacer.SetScale(c.paused ? 0 : c.speed);
    break;
  case '+':
  case '=':
  case '-':
    c.speed += key == '-' ? -kSpeedStep : kSpeedStep;
    c.speed = std::clamp(std::round(c.speed / kSpeedStep) * kSpeedStep, kSpeedMin, kSpeedMax);
    if (!c.paused) {
      render.SetScale(c.speed);
      pacer.SetScale(c.speed);
    }
    break;
  case KEY_LEFT:
  case KEY_RIGHT: {
    int64_t to = position + (key == KEY_RIGHT ? kSeekStepUs : -kSeekStepUs);
    if (duration > 0)
      to = std::min(to, duration);
    to = std::max<int64_t>(to, 0);
    feeder.RequestSeek(to);
    subs.Seek(to);
    c.seeking = true;
    c.seek_to = to;
    break;
  }
  case 'q':
  case 'Q':
    c.quit = true;
    break;
  default:
    break;
  }
}

std::string progress_line(int64_t t, int64_t duration, const Controls &c)
{
  char text[160];
  snprintf(text, sizeof text, "%s / %s  speed %.2f%s", clock_text(t).c_str(),
           duration > 0 ? clock_text(duration).c_str() : "?", c.speed,
           c.paused ? "  [paused]" : "");
  return text;
}

} // namespace

int RunPlayer(const PlayerOptions &o)
{
  pmlog::set_verbosity(o.verbose);
  pmlog::quiet_alsa();
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // The WAV output is truncated when it is opened: never one of the inputs.
  for (const std::string &in : {o.input, o.subtitles})
    if (!o.wav.empty() && !in.empty() && same_file(in, o.wav))
      return fail("-o " + o.wav + " is the file being played (" + in +
                  "); it would be overwritten");

  std::string err;
  std::unique_ptr<CAudioSource> source =
      o.demo ? OpenDemoSource(o.demo_seconds) : OpenMediaSource(o.input, err);
  if (!source)
    return fail(err);
  CSubtitleTrack subs;
  std::string subs_from;
  if (!load_subtitles(o, *source, subs, subs_from, err))
    return fail(err);

  // Before the output is opened: a WAV file asked for is not emptied for nothing.
  const AudioFormat fmt = source->Format();
  int64_t duration = source->Duration();
  int64_t start = static_cast<int64_t>(o.start * 1e6);
  if (duration > 0 && start >= duration)
    return fail("nothing to play after " + clock_text(start) + ": " +
                (o.demo ? std::string("the demo") : o.input) + " ends at " + clock_text(duration));

  OutputChoice out;
  if (!ChooseOutput(o.device, o.device_named, o.wav, out, err))
    return fail(err);
  if (!out.reason.empty())
    fprintf(stderr,
            "pmplay: no sound card (cannot open ALSA device '%s': %s); writing what would be "
            "heard to %s\n",
            o.device.c_str(), out.reason.c_str(), out.wav.c_str());

  printf("playing %s: %s, %s\n", o.demo ? "the demo" : o.input.c_str(), source->Describe().c_str(),
         duration > 0 ? clock_text(duration).c_str() : "length unknown");
  if (!subs_from.empty())
    printf("subtitles from %s\n", subs_from.c_str());
  printf("output: %s\n",
         out.wav.empty() ? ("ALSA device " + out.device).c_str() : ("WAV file " + out.wav).c_str());

  pmlog::info("the render component gets %d Hz, %d channel%s, signed %d bits, and plays it on %s",
              fmt.rate, fmt.channels, fmt.channels == 1 ? "" : "s", fmt.bits,
              out.wav.empty() ? ("the ALSA device '" + out.device + "'").c_str()
                              : ("a WAV file (" + out.wav + ")").c_str());

  if (start > 0) {
    if (!source->Seek(start))
      return fail(source->error());
    subs.Seek(start);
  }

  // Without a terminal no key can come to start playing: a paused start
  // would wait forever.
  bool paused = o.paused;
  if (paused && !isatty(STDIN_FILENO)) {
    fprintf(stderr, "pmplay: --pause ignored: no terminal to read the key that starts playing\n");
    paused = false;
  }

  g_Hostboard.Initialize();
  CTerminal term;
  CRenderClient render;
  if (!render.Open(fmt, out.device, paused ? 0 : o.speed, err)) {
    std::string close_err;
    render.Close(close_err);
    g_Hostboard.Deinitialize();
    return fail(render.Failed() ? OutputFailure(out) : "cannot start playback: " + err);
  }
  term.Enter();
  // The WAV fallback on a terminal (the demo on a machine without a sound
  // card) plays in real time, so that its subtitles can be read; a file
  // asked for with -o, or a run without a terminal, goes as fast as it can.
  CPacer pacer;
  bool paced = !out.reason.empty() && term.display();
  if (paced) {
    pacer.SetScale(paused ? 0 : o.speed);
    pmlog::info("writing %s in real time, for the subtitles to be seen", out.wav.c_str());
  }
  CFeeder feeder(*source, render, paced ? &pacer : nullptr);
  feeder.Create();

  Controls c{o.speed, paused, false, true, start};
  std::string failure;
  bool ended = false;
  bool output_failed = false; // then no device error was got over
  int64_t t = start, next_plain_progress = 10000000;
  std::string last_progress;
  int wait_ms = 0; // the first look is at once
  CTerminal::WakeOnSignal(render.AlertFd());
  while (true) {
    if (render.Failed()) {
      // The same words whether the device failed at its set-up or later:
      // the render component sets it up in its own time.
      failure = OutputFailure(out);
      output_failed = true;
      break;
    }
    if (feeder.Failed(&failure)) {
      failure = (o.demo ? "demo" : o.input) + ": " + failure;
      break;
    }
    if (render.Ended() && !feeder.SeekPending()) {
      ended = true;
      break;
    }
    if (c.quit || CTerminal::Interrupted())
      break;
    int key = term.ReadKey(wait_ms, render.AlertFd());
    if (key != KEY_NONE)
      handle_key(key, c, render, pacer, feeder, subs, t, duration);
    // A seek the input cannot make is told; playback goes on where it was.
    std::string notice = feeder.TakeNotice();
    if (!notice.empty())
      c.seeking = false;

    bool running = false;
    int64_t media = render.MediaTime(&running);
    // Until the clock has started at a seek's new position it still tells the old one.
    if (c.seeking && (feeder.SeekPending() || !running))
      t = c.seek_to;
    else {
      c.seeking = false;
      t = std::max<int64_t>(media, 0);
    }
    if (!notice.empty()) {
      term.Notice(notice);
      subs.Seek(t);
      last_progress.clear(); // drawn again below the notice
    }
    std::vector<SubtitleEvent> shown;
    bool changed = subs.Tick(t, shown);
    if (term.display()) {
      // Drawn again only when what it shows has changed.
      std::string progress = progress_line(t, duration, c);
      if (term.Resized() || changed || progress != last_progress) {
        std::vector<std::string> lines;
        for (const std::string &m : subs.Current())
          lines.push_back(MarkupToAnsi(m));
        term.Draw(lines, progress);
        last_progress = progress;
      }
    } else {
      for (const SubtitleEvent &e : shown)
        printf("[%s --> %s] %s\n", clock_text(e.start_us).c_str(), clock_text(e.end_us).c_str(),
               MarkupToPlain(e.markup).c_str());
      if (t >= next_plain_progress) {
        printf("at %s\n", progress_line(t, duration, c).c_str());
        next_plain_progress = (t / 10000000 + 1) * 10000000;
      }
    }
    if (c.paused) {
      wait_ms = kPausedTickMs;
    } else {
      int64_t due = subs.NextChange(t);
      if (!term.display())
        due = std::min(due, next_plain_progress);
      wait_ms = wait_until(due, t, c.speed, term.display() ? kProgressMs : kPlayingWaitMaxMs);
    }
  }
  CTerminal::WakeOnSignal(-1);

  feeder.Stop();
  if (ended) {
    // Everything sent has been heard: the subtitles catch up to the end. The
    // clock itself runs on past the last frame until it is stopped (the
    // drain's last few milliseconds), so the end is the audio's.
    std::vector<SubtitleEvent> shown;
    t = feeder.EndOfSent();
    subs.Tick(t, shown);
    if (!term.display())
      for (const SubtitleEvent &e : shown)
        printf("[%s --> %s] %s\n", clock_text(e.start_us).c_str(), clock_text(e.end_us).c_str(),
               MarkupToPlain(e.markup).c_str());
  }
  if (term.display()) {
    term.Draw({}, progress_line(t, duration, c));
    term.Finish();
  }
  term.Restore();
  size_t refs = render.AudioReferences();
  std::string close_err;
  bool closed = render.Close(close_err);
  g_Hostboard.Deinitialize();

  // What the render component was given is not what was heard: a device
  // holds some when stopped. So the summary says where the clock stood.
  uint64_t handed = render.frames_sent() - render.frames_flushed();
  // A recovered error may still have cost audio: what the device held then.
  size_t errors = pmlog::device_errors();
  long long lost_ms = (pmlog::audio_lost_us() + 500) / 1000;
  std::string cost = errors ? ", costing " + std::to_string(lost_ms) + " ms of audio" : "";
  printf(
      "%s at %s: %llu frames handed to the render component in %llu buffers (%s of media), "
      "%llu taken back by seeks; %zu audio references; %zu device errors %s%s\n",
      ended             ? "finished"
      : failure.empty() ? "stopped"
                        : "failed",
      clock_text(t).c_str(), static_cast<unsigned long long>(handed),
      static_cast<unsigned long long>(render.buffers_sent()),
      clock_text(static_cast<int64_t>(handed * 1000000 / static_cast<uint64_t>(fmt.rate))).c_str(),
      static_cast<unsigned long long>(render.frames_flushed()), refs, errors,
      output_failed ? "not recovered" : "recovered", cost.c_str());
  if (!out.wav.empty()) {
    WavInfo w;
    if (ReadWavInfo(out.wav, w))
      printf("wrote %s: %llu frames, %d Hz, %d channels, %d bits\n", out.wav.c_str(),
             static_cast<unsigned long long>(w.frames), w.rate, w.channels, w.bits);
  }
  if (lost_ms > 0 && failure.empty())
    fprintf(stderr, "pmplay: %lld ms of the audio was not heard: the device dropped it at %zu errors\n",
            lost_ms, errors);
  std::string damage = source->Damage();
  if (!damage.empty())
    fprintf(stderr, "pmplay: %s: %s\n", o.input.c_str(), damage.c_str());
  // A length the container only estimated may let a start past the end through.
  if (ended && start > 0 && render.frames_sent() == 0)
    failure = "nothing to play after " + clock_text(start);
  if (!failure.empty())
    return fail(failure);
  if (!closed)
    return fail("stopping playback: " + close_err);
  return 0;
}
