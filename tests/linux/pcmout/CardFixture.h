#pragma once
// Playback into the virtual test card, which plays at real-time pace and
// records what was heard and when, and the probes that read the record: a
// train of pulses whose onsets mark known media times.
#include <stdint.h>

#include <string>
#include <vector>

#include "PlaybackFixture.h"
#include "TestCard.h"
#include "TunnelFixture.h"

/// Plays into the test card without a clock tunnel (scale from SetScale).
class CardPlaybackTest : public PlaybackTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  /// Reads the card's record once the device is closed (after Stop).
  bool LoadRecord();
  testcard::Record m_record;
};

/// Plays into the test card with the host's clock tunnelled.
class CardTunnelTest : public TunnelledPlaybackTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  bool LoadRecord();
  /// Sends bytes [pos, pos + len) of a stereo S16 stream at rate, stamped
  /// with their media time; the first buffer starts the stream's time, the
  /// one that reaches the end ends it.
  OMX_ERRORTYPE SendTimed(const std::vector<uint8_t> &stream, size_t pos, size_t len,
                          OMX_U32 rate);
  testcard::Record m_record;
};

/// The record as heard: the frames of its segments only, one after the
/// other (frames a device dropped and was given again appear once).
testcard::Record HeardOnly(const testcard::Record &record);

/// Removes the card's record from the test's directory (an open card keeps
/// writing to the unlinked files until it is closed).
void RemoveCardRecord(const std::string &dir);

/// Stereo S16 silence with a pulse (a step to half scale for pulse_len frames)
/// starting at frame offset + k * period, for every k that fits.
std::vector<uint8_t> PulseTrain(size_t frames, size_t period, size_t offset, size_t pulse_len);

/// Fractional frame positions where the signal rises through threshold.
std::vector<double> RisingEdges(const std::vector<double> &x, double threshold);

/// The p-quantile (0..1) of the absolute values.
double AbsQuantile(std::vector<double> v, double p);

/// Whether the test card's log in dir (card.log) has an event naming word.
bool CardLogMentions(const std::string &dir, const std::string &word);

/// CPU time this process used so far, in seconds.
double ProcessCpuSeconds();

/// The media time of each pulse of a PulseTrain(..., period, offset, ...)
/// of a stream at rate, and the record frame (fractional) where the card's
/// first channel rose through it. False (with a test failure) unless exactly
/// `pulses` were found.
bool PulseFrames(const testcard::Record &record, double rate, size_t period, size_t offset,
                 size_t pulses, std::vector<double> *media_us, std::vector<double> *frames);

/// The error (ms) of each audio reference the clock received: its media time
/// less the media time the card was playing when it arrived (or would play
/// next, while it stood).
std::vector<double> ReferenceErrorsMs(const std::vector<HostClockReference> &refs,
                                      const testcard::Record &record,
                                      const std::vector<double> &media_us,
                                      const std::vector<double> &frames);

/// Linear interpolation of y at x over increasing xs; false outside their span.
bool Interpolate(const std::vector<double> &xs, const std::vector<double> &ys, double x,
                 double *y);

/// Stereo S16 of two tones whose periods share no short multiple (1000 Hz
/// left, 1370 Hz right at 48 kHz): a frame lost, doubled or swapped shifts
/// the rest by far more than the resampler's error.
std::vector<uint8_t> TwoTones(size_t frames, double rate);

/// The first frame (or pair of channels) at which the card's record leaves
/// the input by more than tolerance; -1 if every input frame is in the
/// record once and in order, and nothing else is.
long FirstMismatch(const testcard::Record &record, const std::vector<uint8_t> &input,
                   double tolerance);

/// Interleaved S16 of one tone per channel: channel c at freqs[c] Hz, of
/// amplitude (full scale 1.0).
std::vector<uint8_t> ToneChannels(size_t frames, const std::vector<double> &freqs, double rate,
                                  double amplitude);

/// Interleaved S16 made non-interleaved buffer by buffer: each run of
/// `frames_per_buffer` frames becomes one plane per channel.
std::vector<uint8_t> PlanarBuffers(const std::vector<uint8_t> &interleaved, unsigned channels,
                                   size_t frames_per_buffer);

/// Amplitude (full scale 1.0) of a tone at freq in x over frames [from, to),
/// which should hold a whole number of its cycles.
double ToneAmplitude(const std::vector<double> &x, double freq, double rate, size_t from,
                     size_t to);
