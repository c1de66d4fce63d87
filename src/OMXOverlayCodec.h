#pragma once
// Interface of a subtitle decoder: events go in with Decode, finished
// overlays come out with GetOverlay.
#include <string>

#include "OMXOverlay.h"
#include "Trackspec.h"

typedef unsigned char BYTE;

class COMXOverlayCodec
{
public:
  /// What Decode answers: an overlay is ready for GetOverlay.
  static constexpr int OVERLAY_READY = 4;

  explicit COMXOverlayCodec(const char *name) : m_codecName(name) {}
  virtual ~COMXOverlayCodec() {}

  virtual bool Open(CTrackspec &hints) = 0;
  virtual void Dispose() = 0;
  virtual int Decode(BYTE *data, int size, double pts, double duration) = 0;
  virtual void Reset() = 0;
  virtual void Flush() = 0;
  /// Hands over the overlay built last; the caller deletes it.
  virtual COMXOverlay *GetOverlay() = 0;
  /// Valid as long as the decoder lives.
  virtual const char *GetName()
  {
    return m_codecName.c_str();
  }

private:
  std::string m_codecName; ///< display name
};
