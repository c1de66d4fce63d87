/*
 * Drives playback into a virtual sound card and measures what came out against what was sent.
 * Signals are built as S16 byte streams, played through the fixtures, and read back from the
 * card's record once the device is closed. Pulse onsets in that record become pairs of media time
 * and record frame, and these pairs let clock references be turned into timing errors. Tones serve
 * the content checks instead: sample by sample comparison, or the level of one frequency in a
 * channel.
 */
#include "CardFixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string.h>
#include <time.h>
#include <unistd.h>

void CardPlaybackTest::SetUp()
{
  // Chosen before the base SetUp, so that everything the base prepares already runs with the card
  // in place.
  testcard::Use();
  PlaybackTest::SetUp();
}

void CardPlaybackTest::TearDown()
{
  // Unlinked before the base TearDown, while m_dir is still as the test left it.
  RemoveCardRecord(m_dir);
  PlaybackTest::TearDown();
}

bool CardPlaybackTest::LoadRecord()
{
  return m_record.Load(m_dir + "/card");
}

void CardTunnelTest::SetUp()
{
  testcard::Use();
  TunnelledPlaybackTest::SetUp();
}

void CardTunnelTest::TearDown()
{
  RemoveCardRecord(m_dir);
  TunnelledPlaybackTest::TearDown();
}

bool CardTunnelTest::LoadRecord()
{
  return m_record.Load(m_dir + "/card");
}

void RemoveCardRecord(const std::string &dir)
{
  // Without this guard an empty dir would turn the paths into /card.raw and /card.log in the root
  // directory.
  if (dir.empty())
    return;
  unlink((dir + "/card.raw").c_str());
  unlink((dir + "/card.log").c_str());
}

OMX_ERRORTYPE CardTunnelTest::SendTimed(const std::vector<uint8_t> &stream, size_t pos,
                                        size_t len, OMX_U32 rate)
{
  // A single buffer that covers the whole stream carries both flags.
  OMX_U32 flags = (pos == 0 ? OMX_BUFFERFLAG_STARTTIME : 0) |
                  (pos + len == stream.size() ? OMX_BUFFERFLAG_EOS : 0);
  // A frame is 4 bytes, so pos must be a multiple of 4. At 48000 Hz, pos 19200 is frame 4800 and
  // is stamped 100000 us. The cast to 64 bits comes before the multiplication, which would
  // overflow 32 bits within seconds of audio.
  return SendOne(stream.data() + pos, len, flags,
                 static_cast<int64_t>(pos / 4) * 1000000 / static_cast<int64_t>(rate));
}

std::vector<uint8_t> PulseTrain(size_t frames, size_t period, size_t offset, size_t pulse_len)
{
  std::vector<int16_t> s(frames * 2, 0);
  // period must not be zero, or the loop would not advance. A pulse near the end is cut at frames.
  for (size_t start = offset; start < frames; start += period)
    for (size_t i = start; i < std::min(frames, start + pulse_len); i++)
      s[2 * i] = s[2 * i + 1] = 16384;
  return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(s.data()),
                              reinterpret_cast<uint8_t *>(s.data() + s.size()));
}

std::vector<double> RisingEdges(const std::vector<double> &x, double threshold)
{
  std::vector<double> edges;
  // A signal that starts at or above the threshold gives no edge there. A step from 0 at frame 99
  // to 16384 at frame 100 crosses 8192 at 99.5.
  for (size_t i = 1; i < x.size(); i++)
    if (x[i - 1] < threshold && x[i] >= threshold)
      edges.push_back(double(i - 1) + (threshold - x[i - 1]) / (x[i] - x[i - 1]));
  return edges;
}

double AbsQuantile(std::vector<double> v, double p)
{
  if (v.empty())
    return 0;
  for (double &x : v)
    x = std::fabs(x);
  std::sort(v.begin(), v.end());
  // Nearest rank, without interpolation: for 4 values and p = 0.5, ceil(2) - 1 picks index 1, the
  // second smallest. p = 0 skips the subtraction, which would wrap below zero.
  size_t i = static_cast<size_t>(std::ceil(p * double(v.size()))) - (p > 0 ? 1 : 0);
  return v[std::min(i, v.size() - 1)];
}

double ProcessCpuSeconds()
{
  struct timespec ts;
  // Counts all threads of the process, so the difference of two calls gives the CPU used between
  // them.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool Interpolate(const std::vector<double> &xs, const std::vector<double> &ys, double x,
                 double *y)
{
  // upper_bound finds the first xs above x, so k is the last point at or below it and k + 1
  // exists. The accepted range is xs.front() <= x < xs.back().
  auto it = std::upper_bound(xs.begin(), xs.end(), x);
  if (it == xs.begin() || it == xs.end())
    return false;
  size_t k = static_cast<size_t>(it - xs.begin()) - 1;
  *y = ys[k] + (x - xs[k]) * (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
  return true;
}

bool PulseFrames(const testcard::Record &record, double rate, size_t period, size_t offset,
                 size_t pulses, std::vector<double> *media_us, std::vector<double> *frames)
{
  *frames = RisingEdges(record.ChannelS16(0), 8192);
  EXPECT_EQ(frames->size(), pulses) << "every pulse is played once";
  // EXPECT_EQ does not leave the function, so the mismatch has to return before frames is indexed
  // by pulse.
  if (frames->size() != pulses)
    return false;
  media_us->clear();
  for (size_t k = 0; k < pulses; k++) {
    media_us->push_back(double(offset + k * period) * 1e6 / rate);
    EXPECT_GE(record.HeardAtNs((*frames)[k]), 0) << "pulse " << k << " was never heard";
  }
  return true;
}

std::vector<double> ReferenceErrorsMs(const std::vector<HostClockReference> &refs,
                                      const testcard::Record &record,
                                      const std::vector<double> &media_us,
                                      const std::vector<double> &frames)
{
  std::vector<double> errors_ms;
  for (const HostClockReference &r : refs) {
    if (r.index != OMX_IndexConfigTimeCurrentAudioReference)
      continue;
    // Wall times are in microseconds, the card's in nanoseconds. References outside the span of
    // the pulses are skipped, so the result may be shorter than refs, or empty. A positive error
    // means the reference ran ahead of the sound.
    double frame = record.FrameHeardAt(double(r.wall) * 1000), heard;
    if (frame >= 0 && Interpolate(frames, media_us, frame, &heard))
      errors_ms.push_back((double(r.timestamp) - heard) / 1000);
  }
  return errors_ms;
}

std::vector<uint8_t> TwoTones(size_t frames, double rate)
{
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; i++) {
    s[2 * i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * double(i) / rate)));
    s[2 * i + 1] =
        static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1370 * double(i) / rate)));
  }
  return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(s.data()),
                              reinterpret_cast<uint8_t *>(s.data() + s.size()));
}

long FirstMismatch(const testcard::Record &record, const std::vector<uint8_t> &input,
                   double tolerance)
{
  std::vector<double> in = S16ToDouble(input);
  size_t frames = in.size() / 2;
  std::vector<double> left = record.ChannelS16(0), right = record.ChannelS16(1);
  for (size_t i = 0; i < frames && i < left.size(); i++)
    if (std::fabs(left[i] - in[2 * i]) > tolerance || std::fabs(right[i] - in[2 * i + 1]) > tolerance)
      return static_cast<long>(i);
  // Reached only when the common part matches: 98 good frames out of 100 return 98, and surplus
  // frames return the input's length.
  if (left.size() != frames)
    return static_cast<long>(std::min(left.size(), frames));
  return -1;
}

bool CardLogMentions(const std::string &dir, const std::string &word)
{
  std::ifstream f(dir + "/card.log");
  std::stringstream ss;
  ss << f.rdbuf();
  // A plain substring search; a log that can't be opened reads as empty text.
  return ss.str().find(word) != std::string::npos;
}

std::vector<uint8_t> ToneChannels(size_t frames, const std::vector<double> &freqs, double rate,
                                  double amplitude)
{
  size_t channels = freqs.size();
  std::vector<int16_t> s(frames * channels);
  for (size_t i = 0; i < frames; i++)
    for (size_t c = 0; c < channels; c++)
      s[i * channels + c] = static_cast<int16_t>(
          std::lround(32767 * amplitude * std::sin(2 * M_PI * freqs[c] * double(i) / rate)));
  return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(s.data()),
                              reinterpret_cast<uint8_t *>(s.data() + s.size()));
}

double ToneAmplitude(const std::vector<double> &x, double freq, double rate, size_t from,
                     size_t to)
{
  // Summing against both sine and cosine makes the result independent of phase, so a playback
  // delay doesn't change it. The divisor is the full window, so a signal ending before to reads
  // lower.
  double s = 0, c = 0;
  for (size_t i = from; i < to && i < x.size(); i++) {
    double w = 2 * M_PI * freq * double(i) / rate;
    s += x[i] * std::sin(w);
    c += x[i] * std::cos(w);
  }
  return 2 * std::sqrt(s * s + c * c) / double(to - from);
}

std::vector<uint8_t> PlanarBuffers(const std::vector<uint8_t> &interleaved, unsigned channels,
                                   size_t frames_per_buffer)
{
  std::vector<uint8_t> out(interleaved.size());
  size_t frames = interleaved.size() / (2 * channels);
  for (size_t start = 0; start < frames; start += frames_per_buffer) {
    size_t n = std::min(frames_per_buffer, frames - start);
    // Planes are n frames apart, so a short last buffer stays compact. With 2 channels, 6 frames
    // and 4 per buffer, the second buffer has n = 2, and its channel 1 starts at sample 4 * 2 + 2
    // = 10.
    for (size_t i = 0; i < n; i++)
      for (unsigned c = 0; c < channels; c++)
        memcpy(&out[2 * (start * channels + c * n + i)],
               &interleaved[2 * ((start + i) * channels + c)], 2);
  }
  return out;
}

testcard::Record HeardOnly(const testcard::Record &record)
{
  testcard::Record heard = record;
  heard.raw.clear();
  heard.segments.clear();
  uint64_t at = 0;
  for (const testcard::Segment &seg : record.segments) {
    // A segment may reach past the recorded frames; it is clamped, and dropped if nothing remains.
    uint64_t end = std::min<uint64_t>(seg.end, record.frames);
    if (end <= seg.first)
      continue;
    heard.raw.insert(heard.raw.end(), record.raw.begin() + seg.first * record.frame_bytes,
                     record.raw.begin() + end * record.frame_bytes);
    // Only the frame range is renumbered, the other fields stay. Segments [0, 100) and [150, 200)
    // become [0, 100) and [100, 150).
    testcard::Segment s = seg;
    s.first = at;
    s.end = at + (end - seg.first);
    at = s.end;
    heard.segments.push_back(s);
  }
  heard.frames = at;
  return heard;
}
