#include "Device.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace
{

// Short enough for the component's 15-character device name.
const char kWavPcm[] = "pmplay_wav";
static_assert(sizeof kWavPcm - 1 <= 15, "the component takes 15 characters");

// A string for an ALSA configuration: quoted, with '"' and '\' escaped; '%'
// doubled because the file plugin expands % sequences in its file name.
std::string alsa_string(const std::string &s)
{
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '%')
      out += '%';
    out += c;
  }
  return out + "\"";
}

// Adds a PCM to this process's global ALSA configuration: the render
// component's own snd_pcm_open looks names up in that same tree, which
// libasound keeps as long as the configuration files do not change.
bool define_wav_pcm(const std::string &path, std::string &err)
{
  int r = snd_config_update();
  if (r < 0) {
    err = std::string("cannot read the ALSA configuration: ") + snd_strerror(r);
    return false;
  }
  std::string text = std::string("pcm.") + kWavPcm + " { type file slave.pcm \"null\" file " +
                     alsa_string(path) + " format \"wav\" perm 0644 }\n";
  snd_input_t *in = nullptr;
  r = snd_input_buffer_open(&in, text.c_str(), static_cast<ssize_t>(text.size()));
  if (r >= 0) {
    r = snd_config_load(snd_config, in);
    snd_input_close(in);
  }
  if (r < 0) {
    err = std::string("cannot define the WAV output: ") + snd_strerror(r);
    return false;
  }
  // Open it once here, so that a file that cannot be written is reported now.
  snd_pcm_t *pcm = nullptr;
  FILE *probe = fopen(path.c_str(), "wb");
  if (!probe) {
    err = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  fclose(probe);
  r = snd_pcm_open(&pcm, kWavPcm, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (r < 0) {
    err = "cannot open the WAV output " + path + ": " + snd_strerror(r);
    return false;
  }
  snd_pcm_close(pcm);
  return true;
}

// Whether the kernel has a sound card: each has a control device.
bool has_sound_card()
{
  for (int card = 0; card < 32; card++) {
    struct stat st;
    std::string path = "/dev/snd/controlC" + std::to_string(card);
    if (stat(path.c_str(), &st) == 0)
      return true;
  }
  return false;
}

} // namespace

bool ChooseOutput(const std::string &device, bool named, const std::string &wav, OutputChoice &out,
                  std::string &err)
{
  out = OutputChoice();
  if (wav.empty()) {
    // Non-blocking, so that a device held by another program fails at once.
    snd_pcm_t *pcm = nullptr;
    int r = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r >= 0) {
      // Sound servers are reached through external plugins.
      out.server = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
      snd_pcm_close(pcm);
      out.device = device;
      return true;
    }
    if (named) {
      err = "cannot open the audio device '" + device + "': " + snd_strerror(r);
      return false;
    }
    // A file instead only where no sound could be heard anyway: with a card,
    // the default device failing is a fault (a sound server not running)
    // that a script must see.
    if (has_sound_card()) {
      err = "cannot open the audio device '" + device + "': " + snd_strerror(r) +
            " (there is a sound card: is its sound server running? -d names another device, "
            "-o a WAV file)";
      return false;
    }
    out.reason = snd_strerror(r);
    out.wav = "pmplay-out.wav";
  } else {
    out.wav = wav;
  }
  if (!define_wav_pcm(out.wav, err))
    return false;
  out.device = kWavPcm;
  return true;
}

bool ReadWavInfo(const std::string &path, WavInfo &info)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  unsigned char h[12];
  bool ok = fread(h, 1, 12, f) == 12 && !memcmp(h, "RIFF", 4) && !memcmp(h + 8, "WAVE", 4);
  auto le32 = [](const unsigned char *p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  };
  int block = 0;
  bool found = false;
  while (ok && !found) {
    unsigned char c[8];
    if (fread(c, 1, 8, f) != 8)
      break;
    uint32_t size = le32(c + 4);
    if (!memcmp(c, "fmt ", 4) && size >= 16) {
      unsigned char fmt[16];
      if (fread(fmt, 1, 16, f) != 16)
        break;
      info.channels = fmt[2] | fmt[3] << 8;
      info.rate = static_cast<int>(le32(fmt + 4));
      block = fmt[12] | fmt[13] << 8;
      info.bits = fmt[14] | fmt[15] << 8;
      fseek(f, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR);
    } else if (!memcmp(c, "data", 4)) {
      info.frames = block ? size / static_cast<uint32_t>(block) : 0;
      found = block > 0;
    } else {
      fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR);
    }
  }
  fclose(f);
  return ok && found;
}
