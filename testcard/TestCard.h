#pragma once
// Using the virtual test card from a program: point ALSA at its configuration
// with testcard::Use() before the first ALSA call, open "card:48000" (or
// another name of testcard.conf.in), and read back what the card played and
// when with testcard::Record.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace testcard {

/// This build's ALSA configuration naming the card.
const char *ConfigPath();

/// Sets ALSA_CONFIG_PATH to ConfigPath() (call before any thread opens a PCM).
void Use();

/// Frames [first, end) of the record were heard one after the other from
/// start_ns (CLOCK_MONOTONIC), one every 1/(rate * drift) seconds.
struct Segment
{
  uint64_t first;
  uint64_t end;
  int64_t start_ns;
  std::string ended_by; ///< "stop", "xrun", "gone", "suspend", "stall", "pause" or ""
                        ///< (the record ended)
};

/// What one open of the card recorded (card.raw and card.log).
struct Record
{
  /// Reads PREFIX.raw and PREFIX.log; false when either cannot be read.
  bool Load(const std::string &prefix = "card");

  /// Monotonic time (ns) at which record frame f (fractional for a point
  /// between two frames) was heard; negative if it never was.
  double HeardAtNs(double f) const;
  /// The record frame (fractional) being heard at monotonic time ns; while
  /// the card stands between two segments, the first frame it plays next.
  /// Negative before the first segment and after the last.
  double FrameHeardAt(double ns) const;
  /// Frames of the record that were heard.
  uint64_t HeardFrames() const;
  /// Segments that ended this way ("xrun", "gone", "stop").
  size_t Count(const std::string &ended_by) const;
  /// Channel ch of every frame as a double, for signed 16-bit records.
  std::vector<double> ChannelS16(unsigned ch) const;
  /// Channel ch of every frame, full scale 1.0, for S16_LE, S32_LE and
  /// FLOAT_LE records; empty for any other format.
  std::vector<double> Channel(unsigned ch) const;
  /// The device channel that played position `name` ("FC") under the map
  /// last in use; -1 if the map has no such position or there is no map.
  int ChannelOf(const std::string &name) const;

  unsigned rate = 0;
  double drift = 1.0; ///< the card's actual rate is rate * drift
  unsigned channels = 0;
  std::string format; ///< ALSA's name, e.g. "S16_LE"
  std::string access; ///< "RW_INTERLEAVED" or "RW_NONINTERLEAVED"
  std::vector<std::string> chmap; ///< position of each channel ("FL"), empty without a map
  unsigned long buffer = 0; ///< frames
  unsigned long period = 0; ///< frames
  size_t frame_bytes = 0;
  size_t frames = 0; ///< frames in the record
  std::vector<uint8_t> raw;
  std::vector<Segment> segments;
};

} // namespace testcard
