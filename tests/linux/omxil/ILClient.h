#pragma once
// A standard OpenMAX IL client for tests: creates a component through the IL
// core (OMX_GetHandle) or the host player's direct path (PCMOUT_GetHandle),
// records its events and returned buffers, waits for them with a bounded
// timeout, and checks that every callback names its handle and the app data
// it was given.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "linux/OMXHeaders.h"

struct ILEvent
{
  OMX_EVENTTYPE event;
  OMX_U32 data1;
  OMX_U32 data2;
  OMX_PTR data;
};

class ILClient
{
public:
  enum Path { kCore, kDirect };

  ILClient();
  ~ILClient();
  ILClient(const ILClient &) = delete;
  ILClient &operator=(const ILClient &) = delete;

  /// OMX_Init (core path) and the handle; false if either failed.
  bool Create(Path path, const char *name = "OMX.alsa.audio_render");
  void Free();
  OMX_COMPONENTTYPE *omx() const { return static_cast<OMX_COMPONENTTYPE *>(m_handle); }

  OMX_ERRORTYPE Command(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data = nullptr);
  /// Waits for the completion of (cmd, param); false on an error event or timeout.
  bool WaitComplete(OMX_COMMANDTYPE cmd, OMX_U32 param, double seconds = 30);
  /// Waits for OMX_EventError with this error; false on timeout.
  bool WaitError(OMX_ERRORTYPE err, double seconds = 30);
  bool WaitEvent(OMX_EVENTTYPE event, ILEvent *out = nullptr, double seconds = 30);
  /// Sends the state command and waits for it.
  bool Go(OMX_STATETYPE state);
  OMX_STATETYPE State();
  std::vector<ILEvent> Events();
  /// Waits until n command results (completions and errors) have come,
  /// counted from the start, and returns them in order.
  bool WaitCommandEvents(size_t n, std::vector<ILEvent> *out, double seconds = 30);

  /// PCM mode on port 0.
  OMX_ERRORTYPE SetPcm(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits = 16);
  /// The ALSA device (the component's audio destination configuration).
  OMX_ERRORTYPE SetDevice(const char *name);

  /// Waits for a returned buffer and takes it off the returned list.
  OMX_BUFFERHEADERTYPE *WaitReturned(double seconds = 30);
  size_t ReturnedCount();
  /// Every callback so far carried this client's app data and the handle.
  bool CallbacksNamedUs();

private:
  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR);
  static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  template <typename Pred> bool WaitFor(Pred pred, double seconds);

  OMX_CALLBACKTYPE m_cb;
  OMX_HANDLETYPE m_handle = nullptr;
  Path m_path = kCore;
  bool m_inited = false;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<ILEvent> m_events;
  size_t m_seen = 0; ///< events already consumed by a wait
  std::deque<OMX_BUFFERHEADERTYPE *> m_returned;
  bool m_foreign = false; ///< a callback named another handle or app data
};
