/*
 * Turns the command line into a PlayerOptions and tells the caller whether to go on. The result is
 * -1 when the options are usable, 0 after the help was printed and 2 after an error message on
 * stderr. Values are checked as they are read, so the first bad one ends the parsing with earlier
 * options already stored; the file name and its clash with --demo are checked once all options are
 * in. Fields whose option is not given keep what the caller put there.
 */
#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char kUsage[] =
    "Usage: pmplay [options] FILE\n"
    "       pmplay [options] --demo\n"
    "Plays the audio of FILE (anything libavformat opens) through the ALSA render\n"
    "component with a clock, and shows its subtitles in time with it.\n"
    "\n"
    "  -d, --device NAME     ALSA PCM to play on (at most 15 characters); without\n"
    "                        -d, \"default\", and if the machine has no sound card\n"
    "                        pmplay writes what would be heard to pmplay-out.wav\n"
    "  -o, --output FILE     write to the WAV file FILE instead of a device\n"
    "  -s, --subtitles FILE  subtitles from FILE (.srt, .ssa, .ass); by default\n"
    "                        FILE's own text subtitle stream, or the .srt, .ass\n"
    "                        or .ssa file beside it with the same base name\n"
    "      --sub-charset NAME  the subtitle file's character encoding (e.g. CP1252,\n"
    "                        ISO-8859-15); by default UTF-8 if the file is valid\n"
    "                        UTF-8, else the one its text suggests (-v says which)\n"
    "      --no-subtitles    show no subtitles\n"
    "      --speed X         play at X times normal speed (0.5 to 2.0)\n"
    "      --start T         start at T seconds (or [[H:]M:]S); past the end: an error\n"
    "      --pause           start paused (space starts playing; needs a terminal)\n"
    "      --demo[=SECONDS]  play a built-in tune with subtitles (default 4 s)\n"
    "  -v, --verbose         say what was chosen: device, format, conversions,\n"
    "                        subtitles (-vv: the modules' notices, -vvv: all)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Keys on a terminal: space pause/resume, + and - speed by 0.05,\n"
    "left/right seek 10 s, q quit.\n";

// Seconds as "S", "M:S" or "H:M:S" (S may have a fraction); false if malformed.
bool parse_time(const char *text, double &seconds)
{
  double total = 0;
  const char *p = text;
  for (int part = 0; part < 3; part++) {
    char *end;
    errno = 0;
    double v = strtod(p, &end);
    if (end == p || errno || !std::isfinite(v) || v < 0)
      return false;
    // Each further part moves the earlier ones up by sixty: "1:02:30" goes 1, 62, 3750. Parts have
    // no upper limit, so "90:00" is 5400 seconds.
    total = total * 60 + v;
    if (*end == '\0') {
      // Written only on success; a malformed time leaves the caller's value alone.
      seconds = total;
      return true;
    }
    if (*end != ':')
      return false;
    p = end + 1;
  }
  // Reached when a third part is followed by another colon, as in "1:2:3:4".
  return false;
}

// The whole text must be one finite number, so "1.5x" and an empty string fail. Refusing NaN
// matters to the callers: it would pass their range checks, as every comparison with it is false.
// Unlike parse_time, this can change value even when it fails.
bool parse_number(const char *text, double &value)
{
  char *end;
  errno = 0;
  value = strtod(text, &end);
  return end != text && *end == '\0' && !errno && std::isfinite(value);
}

// Returns the error status, so ParseOptions can report and leave in one statement.
int bad(const char *what)
{
  fprintf(stderr, "pmplay: %s (try --help)\n", what);
  return 2;
}

// Long-only options start above any character code, so they cannot collide with the short option
// letters in the switch.
enum { OPT_SPEED = 256, OPT_START, OPT_DEMO, OPT_PAUSE, OPT_NO_SUBS, OPT_SUB_CHARSET };

} // namespace

int ParseOptions(int argc, char **argv, PlayerOptions &o)
{
  static const struct option longopts[] = {
      {"device", required_argument, nullptr, 'd'},
      {"output", required_argument, nullptr, 'o'},
      {"subtitles", required_argument, nullptr, 's'},
      {"no-subtitles", no_argument, nullptr, OPT_NO_SUBS},
      {"sub-charset", required_argument, nullptr, OPT_SUB_CHARSET},
      {"speed", required_argument, nullptr, OPT_SPEED},
      {"start", required_argument, nullptr, OPT_START},
      {"pause", no_argument, nullptr, OPT_PAUSE},
      {"demo", optional_argument, nullptr, OPT_DEMO},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  char msg[512];
  opterr = 0; // our own one-line messages
  // Starts the scan at the first argument, even if getopt was used before in this process.
  optind = 1;
  int c;
  // The leading ':' in the option string makes a missing value come back as ':' instead of '?',
  // which gives it a message of its own below.
  while ((c = getopt_long(argc, argv, ":d:o:s:vh", longopts, nullptr)) != -1) {
    switch (c) {
    case 'd':
      o.device = optarg;
      o.device_named = true;
      if (o.device.empty() || o.device.size() > 15) {
        snprintf(msg, sizeof msg, "device name '%s' must have 1 to 15 characters", optarg);
        return bad(msg);
      }
      break;
    case 'o':
      o.wav = optarg;
      if (o.wav.empty())
        return bad("-o needs a file name");
      break;
    case 's':
      o.subtitles = optarg;
      break;
    case OPT_SUB_CHARSET:
      o.sub_charset = optarg;
      if (o.sub_charset.empty())
        return bad("--sub-charset needs an encoding name");
      break;
    case OPT_NO_SUBS:
      o.no_subtitles = true;
      break;
    case OPT_SPEED:
      if (!parse_number(optarg, o.speed)) {
        snprintf(msg, sizeof msg, "speed '%s' is not a number (0.5 to 2.0)", optarg);
        return bad(msg);
      }
      if (o.speed < 0.5 || o.speed > 2.0) {
        snprintf(msg, sizeof msg, "speed '%s' is not between 0.5 and 2.0", optarg);
        return bad(msg);
      }
      break;
    case OPT_START:
      if (!parse_time(optarg, o.start)) {
        snprintf(msg, sizeof msg, "start time '%s' is not a time ([[H:]M:]S)", optarg);
        return bad(msg);
      }
      break;
    case OPT_PAUSE:
      o.paused = true;
      break;
    case OPT_DEMO:
      o.demo = true;
      // An optional value is taken only when joined with '='. "--demo 10" leaves optarg null and
      // 10 counts as a file name, which is then refused after the loop.
      if (optarg && (!parse_number(optarg, o.demo_seconds) || o.demo_seconds < 0.5 ||
                     o.demo_seconds > 24 * 3600.0)) {
        snprintf(msg, sizeof msg, "demo length '%s' is not between 0.5 s and 24 h", optarg);
        return bad(msg);
      }
      break;
    case 'v':
      // Repeats add up: -vvv gives three more than the starting level.
      o.verbose++;
      break;
    case 'h':
      fputs(kUsage, stdout);
      return 0;
    case ':':
      // A value can be missing only when the option is the last argument, so the one just before
      // optind is the option itself.
      snprintf(msg, sizeof msg, "option '%s' needs a value", argv[optind - 1]);
      return bad(msg);
    default:
      snprintf(msg, sizeof msg, "unknown option '%s'", argv[optind - 1]);
      return bad(msg);
    }
  }
  // By default getopt_long moves the other arguments behind the options, so the file may stand
  // before, between or after them.
  if (optind < argc)
    o.input = argv[optind++];
  if (optind < argc) {
    snprintf(msg, sizeof msg, "one file at a time ('%s' is one too many)", argv[optind]);
    return bad(msg);
  }
  if (o.demo && !o.input.empty())
    return bad("--demo plays no file");
  if (!o.demo && o.input.empty())
    return bad("no file to play (or --demo)");
  return -1;
}
