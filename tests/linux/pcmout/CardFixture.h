#pragma once
// Playback into the virtual test card, which plays at real-time pace and
// records what was heard and when, and the probes that read the record: a
// train of pulses whose onsets mark known media times.
#include <stdint.h>

#include <vector>

#include "PlaybackFixture.h"
#include "TestCard.h"
#include "TunnelFixture.h"

/// Plays into the test card without a clock tunnel (scale from SetScale).
class CardPlaybackTest : public PlaybackTest
{
protected:
  void SetUp() override;
  /// Reads the card's record once the device is closed (after Stop).
  bool LoadRecord();
  testcard::Record m_record;
};

/// Plays into the test card with the host's clock tunnelled.
class CardTunnelTest : public TunnelledPlaybackTest
{
protected:
  void SetUp() override;
  bool LoadRecord();
  testcard::Record m_record;
};

/// Stereo S16 silence with a pulse (a step to half scale for pulse_len frames)
/// starting at frame offset + k * period, for every k that fits.
std::vector<uint8_t> PulseTrain(size_t frames, size_t period, size_t offset, size_t pulse_len);

/// Fractional frame positions where the signal rises through threshold.
std::vector<double> RisingEdges(const std::vector<double> &x, double threshold);

/// The p-quantile (0..1) of the absolute values.
double AbsQuantile(std::vector<double> v, double p);

/// CPU time this process used so far, in seconds.
double ProcessCpuSeconds();

/// The media time (us) heard at monotonic time wall_us, interpolated between
/// pulse onsets: onset k has media time media_us[k] and was heard at
/// heard_us[k]. False outside the onsets' span.
bool MediaHeardAt(const std::vector<double> &media_us, const std::vector<double> &heard_us,
                  double wall_us, double *media);
