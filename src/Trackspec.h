#pragma once
// Description of one elementary stream, filled by the host player and read by
// the decoder it opens for that stream.
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

class CTrackspec
{
public:
  CTrackspec();
  ~CTrackspec();

  /// Back to the empty description; drops extradata without freeing it.
  void Clear();

  AVCodecID codec;        ///< FFmpeg codec identifier
  bool software;          ///< software decoding wanted
  int fpsscale;           ///< frame rate denominator
  int fpsrate;            ///< frame rate numerator
  int height;             ///< picture height, pixels
  int width;              ///< picture width, pixels
  float aspect;           ///< display aspect ratio
  bool forced_aspect;     ///< aspect ratio is forced
  bool vfr;               ///< variable frame rate
  bool stills;            ///< stream carries still pictures
  int level;              ///< codec level
  int profile;            ///< codec profile
  bool ptsinvalid;        ///< presentation time stamps are not usable
  int orientation;        ///< picture orientation
  int channels;           ///< audio channel count
  int samplerate;         ///< audio sample rate
  int bitrate;            ///< bit rate
  int blockalign;         ///< audio block alignment
  int bitspersample;      ///< audio bits per sample
  int identifier;         ///< stream identifier
  void *extradata;        ///< codec set-up bytes, owned by whoever set them
  unsigned int extrasize; ///< length of extradata in bytes
  unsigned int codec_tag; ///< codec tag
  unsigned int framesize; ///< frame size
  uint32_t syncword;      ///< sync word of the stream's frames
};
