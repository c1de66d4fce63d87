#pragma once
// Plays audio through the render component into ALSA's file plugin (whose
// slave is the null device) and reads back what would have been heard.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RenderClient.h"

class PlaybackTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  /// Sets the PCM mode, populates (4 audio buffers of 8192 bytes, 1 clock
  /// buffer) and goes to Executing (only asks for it unless wait_executing).
  /// False on any failure.
  bool Start(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits = 16,
             OMX_NUMERICALDATATYPE num = OMX_NumericalDataSigned,
             OMX_ENDIANTYPE endian = OMX_EndianLittle, bool interleaved = true,
             OMX_AUDIO_PCMMODETYPE mode = OMX_AUDIO_PCMModeLinear, bool wait_executing = true);
  /// Executing -> Idle -> Loaded, freeing every buffer.
  bool Stop();

  /// A free audio buffer (waits for one to come back).
  OMX_BUFFERHEADERTYPE *TakeBuffer();
  /// Sends bytes in buffers of chunk bytes; the last one carries last_flags.
  void Send(const std::vector<uint8_t> &bytes, size_t chunk, OMX_U32 last_flags = 0,
            int64_t first_pts = 0, int64_t pts_step = 0);
  /// Sends one buffer with these bytes, flags and timestamp.
  OMX_ERRORTYPE SendOne(const uint8_t *bytes, size_t len, OMX_U32 flags, int64_t pts = 0);
  /// Waits for the end-of-stream event and for every audio buffer to be back.
  bool WaitEndOfStream(RenderEvent *ev = nullptr);
  /// Waits until the component has given back every audio buffer.
  bool WaitAllBack();
  bool SetScale(OMX_S32 scale);
  OMX_U32 Latency();

  /// Bytes the device received so far.
  std::vector<uint8_t> Output() const;

  RenderClient m_client;
  std::vector<OMX_BUFFERHEADERTYPE *> m_audio;
  std::vector<OMX_BUFFERHEADERTYPE *> m_free;
  OMX_BUFFERHEADERTYPE *m_clock = nullptr;
  std::string m_dir;
  std::string m_old_cwd;
};

/// Interleaved S16 stereo sine: frames frames of a tone at freq Hz.
std::vector<int16_t> SineS16(size_t frames, unsigned channels, double freq, double rate,
                             double amplitude = 0.5);

/// Signal-to-noise ratio (dB) of channel ch of interleaved samples against
/// the best-fitting sine of the given frequency, over [from, to) frames.
double SineSnrDb(const std::vector<double> &samples, unsigned channels, unsigned ch,
                 double freq, double rate, size_t from, size_t to);

std::vector<double> S16ToDouble(const std::vector<uint8_t> &bytes);
