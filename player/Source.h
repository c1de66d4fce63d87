#pragma once
// Where the audio (and a subtitle stream inside the media) comes from: a file
// demuxed and decoded with libavformat/libavcodec, or the demo's tune.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SubtitleCharset.h"
#include "Trackspec.h"

/// Interleaved signed PCM as the render component takes it.
struct AudioFormat {
  int rate = 0;     ///< frames per second, the stream's own
  int channels = 0; ///< the stream's own
  int bits = 16;    ///< 16, or 32 for sources deeper than 16 bits

  size_t frame_bytes() const
  {
    return static_cast<size_t>(channels) * bits / 8;
  }
};

/// One subtitle event's raw text as the stream carries it.
struct SubtitlePacket {
  int64_t start_us; ///< media time it is shown
  int64_t end_us;   ///< media time it is taken down
  std::string data; ///< text bytes (SSA/ASS: the event's fields, text last)
};

class CAudioSource
{
public:
  virtual ~CAudioSource() = default;

  virtual const AudioFormat &Format() const = 0;
  /// The audio stream's description.
  virtual const CTrackspec &Track() const = 0;
  /// A line naming the stream for the user ("flac, 44100 Hz, 2 channels").
  virtual std::string Describe() const = 0;
  /// Length in microseconds; 0 if unknown.
  virtual int64_t Duration() const = 0;
  /// Fills up to max_frames frames at out. Returns the frames written (0 at
  /// the end) and the media time of the first in *pts_us, or -1 on an error
  /// that ends the stream (error() says which).
  virtual long Read(uint8_t *out, size_t max_frames, int64_t *pts_us) = 0;
  /// Media time just after the last frame Read gave (the end of what was
  /// read), exact to the microsecond.
  virtual int64_t EndOfRead() const = 0;
  /// Continues reading from media time us (clamped to the stream). False
  /// (error() says why) leaves the stream where it was, to be read on.
  virtual bool Seek(int64_t us) = 0;
  virtual const std::string &error() const = 0;
  /// After playing: how much of the stream could not be decoded, in words;
  /// empty if all of it could.
  virtual std::string Damage() const
  {
    return "";
  }

  /// The codec of the subtitle stream inside the media; AV_CODEC_ID_NONE if none.
  virtual const CTrackspec *SubtitleTrack() const
  {
    return nullptr;
  }
  /// Called from Read for each packet of that stream as the demuxer meets it.
  std::function<void(const SubtitlePacket &)> on_subtitle;
};

/// Opens a media file; null with one line in err when it cannot be played.
std::unique_ptr<CAudioSource> OpenMediaSource(const std::string &path, std::string &err);
/// The demo: a tune of the given length in two channels at 48 kHz.
std::unique_ptr<CAudioSource> OpenDemoSource(double seconds);

/// Reads every event of a subtitle file through libavformat, as UTF-8: from
/// charset if not empty, else from the encoding found (see SubtitleCharset.h),
/// which `used` tells. False with one line in err when the file cannot be
/// read as subtitles.
bool ReadSubtitleFile(const std::string &path, const std::string &charset, CTrackspec &track,
                      std::vector<SubtitlePacket> &packets, SubtitleCharset &used,
                      std::string &err);

/// The demo's subtitle lines (SubRip with markup) for a tune of that length.
void DemoSubtitles(double seconds, CTrackspec &track, std::vector<SubtitlePacket> &packets);
