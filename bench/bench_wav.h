#pragma once
// What the playback drivers share: the monotonic time, the resident size, a
// 16-bit PCM WAV reader and the test file's writer.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

inline double Now()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline long ResidentKb()
{
  FILE *f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The peak resident size of this program (ru_maxrss would also count what
// the parent held before the exec).
inline long PeakResidentKb()
{
  FILE *f = fopen("/proc/self/status", "r");
  long kb = 0;
  char line[256];
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld", &kb) == 1)
      break;
  if (f)
    fclose(f);
  return kb;
}

[[noreturn]] inline void Die(const char *what)
{
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  exit(1);
}

// A 16-bit PCM WAV file read front to back.
struct Wav
{
  int fd = -1;
  unsigned rate = 0, channels = 0;
  size_t data_left = 0; ///< bytes of samples not yet read

  void Open(const char *path)
  {
    fd = open(path, O_RDONLY);
    if (fd < 0)
      Die("cannot open the WAV file");
    uint8_t riff[12];
    if (read(fd, riff, 12) != 12 || memcmp(riff, "RIFF", 4) || memcmp(riff + 8, "WAVE", 4))
      Die("not a WAV file");
    for (;;) {
      uint8_t head[8];
      if (read(fd, head, 8) != 8)
        Die("WAV file without data");
      uint32_t size = head[4] | head[5] << 8 | head[6] << 16 | uint32_t(head[7]) << 24;
      if (!memcmp(head, "data", 4)) {
        data_left = size;
        break;
      }
      std::vector<uint8_t> body(size + (size & 1));
      if (read(fd, body.data(), body.size()) != ssize_t(body.size()))
        Die("short WAV header");
      if (!memcmp(head, "fmt ", 4) && size >= 16) {
        if ((body[0] | body[1] << 8) != 1 || (body[14] | body[15] << 8) != 16)
          Die("only 16-bit PCM WAV files");
        channels = body[2] | body[3] << 8;
        rate = body[4] | body[5] << 8 | body[6] << 16 | uint32_t(body[7]) << 24;
      }
    }
    if (!rate || !channels)
      Die("WAV file without a format");
  }

  /// Fills up to `bytes` (whole frames); returns the bytes read, 0 at the end.
  size_t Read(uint8_t *to, size_t bytes)
  {
    size_t frame = 2 * channels;
    bytes = std::min(bytes, data_left) / frame * frame;
    size_t got = 0;
    while (got < bytes) {
      ssize_t n = read(fd, to + got, bytes - got);
      if (n <= 0)
        Die("cannot read the WAV file");
      got += size_t(n);
    }
    data_left -= got;
    return got;
  }
};

inline int MakeWav(const char *path, double seconds, unsigned rate)
{
  FILE *f = fopen(path, "wb");
  if (!f)
    Die("cannot write the WAV file");
  const unsigned channels = 2;
  uint32_t frames = uint32_t(seconds * rate), data = frames * channels * 2;
  auto le32 = [&](uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    fwrite(b, 1, 4, f);
  };
  auto le16 = [&](unsigned v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    fwrite(b, 1, 2, f);
  };
  fwrite("RIFF", 1, 4, f);
  le32(36 + data);
  fwrite("WAVEfmt ", 1, 8, f);
  le32(16);
  le16(1);
  le16(channels);
  le32(rate);
  le32(rate * channels * 2);
  le16(channels * 2);
  le16(16);
  fwrite("data", 1, 4, f);
  le32(data);
  // Two tones and a little noise, so that no stage sees only zeros.
  std::vector<int16_t> block(2 * 4096);
  uint32_t noise = 1;
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min<uint32_t>(4096, frames - done);
    for (uint32_t i = 0; i < n; i++) {
      double t = double(done + i) / rate;
      noise = noise * 1664525u + 1013904223u;
      int dither = int(noise >> 24) - 128;
      block[2 * i] = int16_t(9000 * sin(2 * M_PI * 440 * t) + dither);
      block[2 * i + 1] = int16_t(9000 * sin(2 * M_PI * 660 * t) + dither);
    }
    fwrite(block.data(), 4, n, f);
    done += n;
  }
  return fclose(f) == 0 ? 0 : 1;
}

} // namespace
