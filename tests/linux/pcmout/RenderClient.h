#pragma once
// An IL client of the render component for tests: records events and
// returned buffers, and waits for them with a bounded timeout.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "linux/Pcmout.h"

struct RenderEvent
{
  OMX_EVENTTYPE event;
  OMX_U32 data1;
  OMX_U32 data2;
  OMX_PTR data;
};

class RenderClient
{
public:
  RenderClient();
  ~RenderClient();

  /// Creates the component with these callbacks; false if creation failed.
  bool Create(const char *name = "OMX.alsa.audio_render");
  void Free();
  OMX_HANDLETYPE handle() const { return m_handle; }
  OMX_COMPONENTTYPE *omx() const { return static_cast<OMX_COMPONENTTYPE *>(m_handle); }

  /// PCM mode on port 0; rate, channels, bits, signedness, endianness, interleaving.
  OMX_ERRORTYPE SetPcm(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits = 16,
                       OMX_NUMERICALDATATYPE num = OMX_NumericalDataSigned,
                       OMX_ENDIANTYPE endian = OMX_EndianLittle, bool interleaved = true,
                       OMX_AUDIO_PCMMODETYPE mode = OMX_AUDIO_PCMModeLinear);
  OMX_ERRORTYPE SetDevice(const char *name);

  OMX_ERRORTYPE Command(OMX_COMMANDTYPE cmd, OMX_U32 param);
  /// Waits for the completion of (cmd, param); false on an error event (other
  /// than a port reported unpopulated) or timeout.
  bool WaitComplete(OMX_COMMANDTYPE cmd, OMX_U32 param, double seconds = 10);
  bool WaitEvent(OMX_EVENTTYPE event, RenderEvent *out = nullptr, double seconds = 10);
  /// Takes every event so far as seen: errors a test provoked on purpose do
  /// not fail the next WaitComplete.
  void SkipEvents();
  /// Waits until n events of this type have come.
  bool WaitEventCount(OMX_EVENTTYPE event, size_t n, double seconds = 10);
  /// Waits for this exact event, whatever came before it.
  bool WaitEventMatching(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, double seconds = 10);
  /// Drives a state transition and waits for it.
  bool Go(OMX_STATETYPE state);

  /// Allocates n audio buffers on port 0, retrying until the component has
  /// taken up the Idle command (it refuses buffers before); fewer on time-out.
  std::vector<OMX_BUFFERHEADERTYPE *> AllocateAudio(size_t n, OMX_U32 size = 8192);

  std::vector<RenderEvent> Events();
  /// Waits until at least n buffers came back; returns the oldest and
  /// removes it from the returned list.
  OMX_BUFFERHEADERTYPE *WaitReturned(double seconds = 10);
  size_t ReturnedCount();

  /// Sends a clock buffer with this scale on port 1 (no tunnel).
  OMX_ERRORTYPE SendScale(OMX_BUFFERHEADERTYPE *clock_buf, OMX_S32 scale);

  /// The channel positions SetPcm sends (eChannelMapping); none left at
  /// OMX_AUDIO_ChannelNone when empty.
  std::vector<OMX_AUDIO_CHANNELTYPE> channel_mapping;

  /// Called on each EmptyBufferDone, on the component's thread, if set.
  std::function<void(OMX_BUFFERHEADERTYPE *)> on_return;

private:
  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR);
  static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  template <typename Pred> bool WaitFor(Pred pred, double seconds);

  OMX_HANDLETYPE m_handle = nullptr;
  OMX_CALLBACKTYPE m_cb;
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<RenderEvent> m_events;
  size_t m_events_seen = 0;
  std::deque<OMX_BUFFERHEADERTYPE *> m_returned;
};
