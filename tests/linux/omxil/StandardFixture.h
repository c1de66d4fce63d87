#pragma once
// A standard IL client of the render component through the IL core, playing
// into the virtual test card as GStreamer's OpenMAX sink drives it: both ports
// disabled in Loaded, the audio port's buffers given in Idle, then Pause and
// Executing, the clock port left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ILClient.h"
#include "TestCard.h"

class StandardRenderTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  /// Role, the card as device, both ports disabled, the port definition
  /// (count, size) and the PCM mode, then Idle with the audio port's buffers
  /// and Pause. False on any failure.
  bool Prepare(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits, OMX_U32 buffer_size = 1920,
               const char *device = "card");
  /// Pause or Executing -> Idle -> Loaded, freeing the buffers.
  bool Stop();
  /// Sends bytes from pos in buffers of the port's size, waiting for free
  /// ones; the last buffer of the stream carries EOS. Stops after max_buffers.
  size_t Send(const std::vector<uint8_t> &stream, size_t pos, size_t max_buffers = SIZE_MAX);
  /// Waits for the end-of-stream event and every buffer back.
  bool WaitEndOfStream();
  bool LoadRecord() { return m_record.Load(m_dir + "/card"); }
  OMX_COMPONENTTYPE *omx() { return m_client.omx(); }

  ILClient m_client;
  std::string m_dir;
  std::string m_old_cwd;
  std::vector<OMX_BUFFERHEADERTYPE *> m_buffers;
  std::vector<OMX_BUFFERHEADERTYPE *> m_free;
  OMX_U32 m_size = 0;
  testcard::Record m_record;
};

/// A stream of frames whose every sample differs from its neighbours: a
/// frame lost, repeated or reordered shows.
std::vector<uint8_t> RampStream(size_t frames, OMX_U32 channels, OMX_U32 bits);
