#pragma once
// Text subtitle decoder: one SubRip, SSA or ASS event in, one text overlay out.
#include "OMXOverlayCodec.h"
#include "OMXOverlayText.h"

class CSubdecoder : public COMXOverlayCodec
{
public:
  CSubdecoder();
  ~CSubdecoder() override;
  // The held overlay is owned: a copy would delete it twice.
  CSubdecoder(const CSubdecoder &) = delete;
  CSubdecoder &operator=(const CSubdecoder &) = delete;

  /// True for SubRip, SSA and ASS; SSA and ASS events have fields to skip.
  bool Open(CTrackspec &hints) override;
  void Dispose() override;
  /// Replaces any overlay not yet taken. pts and duration are not used.
  int Decode(BYTE *data, int size, double pts, double duration) override;
  void Reset() override;
  void Flush() override;
  COMXOverlay *GetOverlay() override;

private:
  bool m_bIsSSA;               ///< events begin with eight fields to skip
  COMXOverlayText *m_pOverlay; ///< built by the last Decode, not yet taken
};
