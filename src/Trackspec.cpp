#include "Trackspec.h"

CTrackspec::CTrackspec()
{
  extradata = nullptr;
  Clear();
}

// The extra-data bytes belong to whoever filled them in: only the pointer goes.
CTrackspec::~CTrackspec()
{
  extradata = nullptr;
  extrasize = 0;
}

void CTrackspec::Clear()
{
  codec = AV_CODEC_ID_NONE;
  software = false;
  fpsscale = 0;
  fpsrate = 0;
  height = 0;
  width = 0;
  aspect = 0.0f;
  forced_aspect = false;
  vfr = false;
  stills = false;
  level = 0;
  profile = 0;
  ptsinvalid = false;
  orientation = 0;
  channels = 0;
  samplerate = 0;
  bitrate = 0;
  blockalign = 0;
  bitspersample = 0;
  identifier = 0;
  extradata = nullptr;
  extrasize = 0;
  codec_tag = 0;
  framesize = 0;
  syncword = 0;
}
