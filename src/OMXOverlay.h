#pragma once
// Base record of a decoded subtitle, drawn over the picture for a span of
// presentation time.

enum OMXOverlayType {
  OMXOVERLAY_TYPE_NONE = -1,
  OMXOVERLAY_TYPE_SPU = 1,
  OMXOVERLAY_TYPE_TEXT = 2,
  OMXOVERLAY_TYPE_IMAGE = 3,
  OMXOVERLAY_TYPE_SSA = 4,
};

class COMXOverlay
{
public:
  explicit COMXOverlay(OMXOverlayType type)
      : iPTSStartTime(0), iPTSStopTime(0), bForced(false), replace(false), iGroupId(0), m_type(type)
  {
  }
  /// Copies the times, flags, group and kind.
  COMXOverlay(const COMXOverlay &src) = default;
  COMXOverlay &operator=(const COMXOverlay &) = delete;
  virtual ~COMXOverlay() {}

  bool IsOverlayType(OMXOverlayType type) const
  {
    return m_type == type;
  }

  double iPTSStartTime; ///< starts to show, host player's time units
  double iPTSStopTime;  ///< stops showing
  bool bForced;         ///< forced-subtitle flag
  bool replace;         ///< replace flag
  int iGroupId;         ///< group identifier

protected:
  OMXOverlayType m_type; ///< kind of overlay, fixed at construction
};
