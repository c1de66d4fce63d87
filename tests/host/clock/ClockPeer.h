#pragma once
// A small input-side component to tunnel the clock to: one input port of the
// Other domain, the input side of tunnel setup as the IL standard has it, and
// either side of buffer supply. It has no thread of its own: the test drives
// its population, release and sending of buffers. Each buffer the clock sends
// is recorded and given straight back with the clock's FillThisBuffer, from
// inside EmptyThisBuffer, as a render component's clock port does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "linux/OMXHeaders.h"

class ClockPeer
{
public:
  static constexpr OMX_U32 kPort = 3;

  /// One buffer the clock sent.
  struct Delivery {
    std::thread::id thread;      ///< the thread that called EmptyThisBuffer
    OMX_BUFFERHEADERTYPE *hdr;   ///< the header
    OMX_U32 filled;              ///< its nFilledLen
    OMX_TIME_MEDIATIMETYPE time; ///< what it carried
    OMX_ERRORTYPE given_back;    ///< the clock's answer to FillThisBuffer
  };

  ClockPeer();
  ~ClockPeer();
  ClockPeer(const ClockPeer &) = delete;
  ClockPeer &operator=(const ClockPeer &) = delete;

  OMX_HANDLETYPE handle()
  {
    return &comp_;
  }

  // Set-up, before tunnel setup.
  OMX_PORTDOMAINTYPE domain = OMX_PortDomainOther; ///< its port's domain
  OMX_ERRORTYPE tunnel_result = OMX_ErrorNone;     ///< forced failure of its tunnel request
  OMX_U32 count_min = 2;                           ///< its port's nBufferCountMin

  // What its tunnel request saw and decided.
  int tunnel_requests = 0;
  OMX_BUFFERSUPPLIERTYPE proposed = OMX_BufferSupplyMax; ///< the output side's eSupplier
  OMX_HANDLETYPE peer = nullptr;
  OMX_U32 peer_port = 0;
  bool supplies = false;
  OMX_U32 count = 0, size = 0; ///< agreed buffer count and size

  /// Supplier: registers the agreed buffers with the clock's UseBuffer,
  /// retrying refusals every millisecond for at most two seconds.
  OMX_ERRORTYPE populate();
  /// Supplier: sends every buffer at home with the clock's FillThisBuffer.
  OMX_ERRORTYPE send_all();
  /// Supplier: hands every buffer back with the clock's FreeBuffer.
  void release();
  /// Supplier: buffers at home.
  size_t home();

  /// Non-supplier: its UseBuffer refuses until this is set.
  std::atomic<bool> ready_for_buffers{false};
  /// Non-supplier: headers the clock registered and has not freed.
  size_t registered();

  /// UseBuffer calls refused (either side).
  std::atomic<int> refusals{0};
  /// While set, EmptyThisBuffer refuses (and counts) every buffer.
  std::atomic<bool> refuse_deliveries{false};
  std::atomic<int> refused{0};

  bool wait_deliveries(size_t n, std::chrono::milliseconds timeout);
  std::vector<Delivery> deliveries();

private:
  static ClockPeer *self(OMX_HANDLETYPE h);
  static OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
  static OMX_ERRORTYPE tunnel_request(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32,
                                      OMX_TUNNELSETUPTYPE *);
  static OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR,
                                  OMX_U32, OMX_U8 *);
  static OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE, OMX_U32, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *);
  OMX_ERRORTYPE negotiate(OMX_HANDLETYPE peer, OMX_U32 peer_port, OMX_TUNNELSETUPTYPE *setup);

  OMX_COMPONENTTYPE comp_;
  std::mutex mu_; ///< guards everything below
  std::condition_variable cv_;
  std::vector<Delivery> deliveries_;
  std::vector<OMX_BUFFERHEADERTYPE *> supplied_; ///< supplier: headers the clock made
  std::vector<OMX_U8 *> data_;                   ///< supplier: their data blocks
  std::vector<OMX_BUFFERHEADERTYPE *> home_;     ///< supplier: headers at home
  std::vector<OMX_BUFFERHEADERTYPE *> made_;     ///< non-supplier: headers made here
};
