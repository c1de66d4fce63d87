// The demo: a short tune synthesised in two channels, and subtitle lines with
// markup, so that a machine with no media and no sound card still plays
// through every module.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Source.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace
{

constexpr int kRate = 48000;
// Notes of the tune in semitones above A4, a quarter of a second each; it
// repeats for longer demos.
constexpr int kNotes[] = {3, 7, 10, 15, 14, 10, 7, 10, 12, 8, 5, 12, 10, 7, 3, -2};
constexpr int kNoteCount = sizeof kNotes / sizeof kNotes[0];
constexpr int64_t kNoteFrames = kRate / 4;

class CDemoSource : public CAudioSource
{
public:
  explicit CDemoSource(double seconds) : m_total(static_cast<int64_t>(seconds * kRate))
  {
    m_format.rate = kRate;
    m_format.channels = 2;
    m_format.bits = 16;
    m_track.codec = AV_CODEC_ID_PCM_S16LE;
    m_track.channels = 2;
    m_track.samplerate = kRate;
    m_track.bitspersample = 16;
    m_track.blockalign = 4;
  }

  const AudioFormat &Format() const override
  {
    return m_format;
  }
  const CTrackspec &Track() const override
  {
    return m_track;
  }
  std::string Describe() const override
  {
    return "demo tune, 48000 Hz, 2 channels, played as S16";
  }
  int64_t Duration() const override
  {
    return m_total * 1000000 / kRate;
  }
  const std::string &error() const override
  {
    return m_error;
  }

  long Read(uint8_t *out, size_t max_frames, int64_t *pts_us) override
  {
    *pts_us = m_pos * 1000000 / kRate;
    int64_t n = std::min<int64_t>(static_cast<int64_t>(max_frames), m_total - m_pos);
    int16_t *s = reinterpret_cast<int16_t *>(out);
    double env = 0, decay = 0, freq = 0;
    for (int64_t i = 0; i < n; i++) {
      int64_t f = m_pos + i;
      int64_t in_note = f % kNoteFrames;
      if (i == 0 || in_note == 0) {
        // Per note: its pitch, and a plucked envelope decaying as exp(-6 t).
        freq = 440.0 * std::pow(2.0, kNotes[(f / kNoteFrames) % kNoteCount] / 12.0);
        env = std::exp(-6.0 * static_cast<double>(in_note) / kRate);
        decay = std::exp(-6.0 / kRate);
      }
      double t = static_cast<double>(f) / kRate;
      double attack = std::min(1.0, static_cast<double>(in_note) * 400.0 / kRate);
      // The melody leans left, its octave below right.
      double melody = std::sin(2 * M_PI * freq * t);
      double bass = std::sin(M_PI * freq * t);
      double a = 9000 * env * attack;
      s[2 * i] = static_cast<int16_t>(a * (0.8 * melody + 0.2 * bass));
      s[2 * i + 1] = static_cast<int16_t>(a * (0.3 * melody + 0.7 * bass));
      env *= decay;
    }
    m_pos += n;
    return static_cast<long>(n);
  }

  int64_t EndOfRead() const override
  {
    return m_pos * 1000000 / kRate;
  }

  bool Seek(int64_t us) override
  {
    m_pos = std::clamp<int64_t>(us * kRate / 1000000, 0, m_total);
    return true;
  }

private:
  AudioFormat m_format;
  CTrackspec m_track;
  std::string m_error;
  int64_t m_total; ///< frames in the tune
  int64_t m_pos = 0;
};

} // namespace

std::unique_ptr<CAudioSource> OpenDemoSource(double seconds)
{
  return std::make_unique<CDemoSource>(seconds);
}

void DemoSubtitles(double seconds, CTrackspec &track, std::vector<SubtitlePacket> &packets)
{
  // SubRip lines with the markup the host's converter knows; every four
  // seconds of the demo the four lines come round again.
  static const struct {
    int64_t start_ms, end_ms;
    const char *text;
  } lines[] = {
      {200, 1300, "<i>pmplay</i> demo: a tune in two channels"},
      {1400, 2500, "<b>Every module</b> in the path:\ndemux, render component, clock"},
      {2600, 3500, "<font color=\"#ffcc00\">Subtitles</font> follow the clock's media time"},
      {3600, 3950, "<u>Fin</u> &amp; thanks"},
  };
  track.Clear();
  track.codec = AV_CODEC_ID_SUBRIP;
  int64_t total_ms = static_cast<int64_t>(seconds * 1000);
  for (int64_t round = 0; round * 4000 < total_ms; round++)
    for (const auto &l : lines) {
      int64_t start = round * 4000 + l.start_ms;
      if (start >= total_ms)
        break;
      int64_t end = std::min<int64_t>(round * 4000 + l.end_ms, total_ms);
      packets.push_back({start * 1000, end * 1000, l.text});
    }
}
