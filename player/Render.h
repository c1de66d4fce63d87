#pragma once
// The IL client: the render component "OMX.alsa.audio_render" with the host's
// clock component tunnelled to its clock port, driven as a player drives them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Source.h"
#include "linux/OMXHeaders.h"

class CRenderClient
{
public:
  CRenderClient();
  ~CRenderClient();
  CRenderClient(const CRenderClient &) = delete;
  CRenderClient &operator=(const CRenderClient &) = delete;

  /// Creates both components, tunnels the clock, gives the audio port its
  /// buffers and puts both into Executing with the clock waiting for the
  /// first start time. scale is the clock's (0 holds). False with one line in err.
  bool Open(const AudioFormat &format, const std::string &device, double scale, std::string &err);
  /// Back to Loaded and freed. False with one line in err if that failed.
  bool Close(std::string &err);

  /// A buffer the component has given back, or null after timeout_ms or once
  /// give_up (asked under the client's lock) says so.
  OMX_BUFFERHEADERTYPE *TakeBuffer(int timeout_ms, const std::function<bool()> &give_up = {});
  /// Wakes TakeBuffer to look at its give_up again.
  void WakeTakers();
  /// Puts back a buffer taken and not sent.
  void GiveBack(OMX_BUFFERHEADERTYPE *buf);
  /// Room in one buffer, in frames.
  size_t BufferFrames() const
  {
    return m_buffer_bytes / m_format.frame_bytes();
  }
  /// Hands a filled buffer to the audio port.
  bool Send(OMX_BUFFERHEADERTYPE *buf, size_t frames, int64_t pts_us, OMX_U32 flags);
  /// Returns every queued audio buffer unplayed (flush of the audio port) and
  /// waits until all buffers are back; the clock then waits for a new start time.
  bool Flush(std::string &err);

  bool SetScale(double scale);
  /// The clock's media time in microseconds; *running false while the clock
  /// waits for a start time (then the time is that of the last reference).
  int64_t MediaTime(bool *running);
  size_t AudioReferences();

  /// An eventfd that becomes readable when the play loop should look again:
  /// an error, the end, or a failure the feeder reports through Alert. -1 if
  /// it could not be made.
  int AlertFd() const
  {
    return m_alert_fd;
  }
  void Alert();
  /// The end of the stream has been played.
  bool Ended();
  /// The render component failed (device lost, or could not be set up); what it said.
  bool Failed(std::string *what = nullptr);

  uint64_t buffers_sent() const
  {
    return m_buffers_sent;
  }
  uint64_t frames_sent() const
  {
    return m_frames_sent;
  }
  uint64_t frames_flushed();

private:
  struct Events {
    std::mutex lock;
    std::condition_variable changed;
    int state_done = 0; ///< StateSet completions
    int flush_done = 0; ///< Flush completions
    OMX_ERRORTYPE error = OMX_ErrorNone;
  };
  static OMX_ERRORTYPE OnRenderEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                     OMX_PTR);
  static OMX_ERRORTYPE OnClockEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                    OMX_PTR);
  static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);

  bool SetState(OMX_STATETYPE state, bool clock_first_alone, std::string &err);
  bool WaitFor(Events &ev, int &counter, int target, const char *what, std::string &err);
  bool ClockWaitForStart();
  void Release();

  OMX_COMPONENTTYPE *m_render = nullptr;
  OMX_COMPONENTTYPE *m_clock = nullptr;
  AudioFormat m_format;
  size_t m_buffer_bytes = 0;
  std::vector<OMX_BUFFERHEADERTYPE *> m_headers; ///< ours, from UseBuffer
  std::vector<void *> m_data;                    ///< their aligned blocks
  OMX_STATETYPE m_state = OMX_StateLoaded;       ///< where both components are

  Events m_render_ev, m_clock_ev;
  // Guarded by m_render_ev.lock:
  std::deque<OMX_BUFFERHEADERTYPE *> m_free; ///< buffers back from the component
  bool m_ended = false;
  bool m_flushing = false;
  uint64_t m_frames_flushed = 0;

  int m_alert_fd = -1;                     ///< eventfd, see AlertFd
  std::atomic<uint64_t> m_buffers_sent{0}; ///< written by the feeding thread
  std::atomic<uint64_t> m_frames_sent{0};
};
