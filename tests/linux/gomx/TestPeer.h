#pragma once
// A small OpenMAX IL component to tunnel against in tests: one output port,
// the four calls of a tunnel negotiation, UseBuffer/FreeBuffer for a tunnel
// whose other side supplies, and FillThisBuffer. It can refuse each of these,
// hold the buffers it is given and send them back (EmptyThisBuffer of the
// component under test) from whichever thread the test chooses, and supply
// buffers of its own to the component's port.
//
// Never calls the component while holding its own lock: the component may
// call in (FreeBuffer) with its mutex held.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux/OMXHeaders.h"

namespace testpeer
{

/// A process-wide counter that orders what the peer and a test client saw.
long next_sequence();

class TestPeer
{
public:
  /// Peer calls of a tunnel negotiation, in the order they are made.
  enum Call { kGetPortDef, kSetPortDef, kGetSupplier, kSetSupplier, kNumCalls };

  explicit TestPeer(OMX_U32 port_index = 0);
  ~TestPeer();
  TestPeer(const TestPeer &) = delete;
  TestPeer &operator=(const TestPeer &) = delete;

  OMX_HANDLETYPE handle()
  {
    return &m_omx;
  }
  static TestPeer *from(OMX_HANDLETYPE h);

  // ---- tunnel negotiation ----
  /// The definition of the peer's port as GetParameter reports it. Set before
  /// the tunnel request; SetParameter replaces it.
  void set_port_def(const OMX_PARAM_PORTDEFINITIONTYPE &def);
  OMX_PARAM_PORTDEFINITIONTYPE port_def() const;
  /// What the peer reports for OMX_IndexParamCompBufferSupplier.
  void set_reported_supplier(OMX_BUFFERSUPPLIERTYPE s);
  /// The supplier setting last handed to SetParameter (Unspecified if none).
  OMX_BUFFERSUPPLIERTYPE supplier_set() const;
  /// Answer `call` with `err` from now on (OMX_ErrorNone accepts again).
  void refuse(Call call, OMX_ERRORTYPE err);
  /// Names of the negotiation calls received, in order ("GetParameter(def)",
  /// "SetParameter(def)", "GetParameter(supplier)", "SetParameter(supplier)").
  std::vector<std::string> calls() const;

  // ---- UseBuffer / FreeBuffer (the component supplies) ----
  /// The next `times` UseBuffer calls answer `err`, then it accepts.
  void refuse_use_buffer(int times, OMX_ERRORTYPE err = OMX_ErrorIncorrectStateOperation);
  /// The `nth` UseBuffer call from now (1-based, refused calls included)
  /// answers `err`.
  void fail_use_buffer_at(int nth, OMX_ERRORTYPE err);
  /// Runs inside every UseBuffer call, before it answers, without the peer's lock.
  void on_use_buffer(std::function<void()> fn);
  int use_buffer_calls() const;
  /// Headers made by UseBuffer and not yet freed.
  std::vector<OMX_BUFFERHEADERTYPE *> registered() const;
  /// Data pointers of the headers given to FreeBuffer, in order.
  std::vector<OMX_U8 *> freed_data() const;
  /// Data pointers passed to accepted UseBuffer calls, in order.
  std::vector<OMX_U8 *> used_data() const;
  /// Sizes passed to accepted UseBuffer calls, in order.
  std::vector<OMX_U32> used_sizes() const;

  // ---- FillThisBuffer: buffers held by the peer ----
  /// FillThisBuffer answers `err` (and keeps nothing) while it is not None.
  void refuse_fill(OMX_ERRORTYPE err);
  int fill_calls() const;
  /// Runs at the start of every FillThisBuffer call, without the peer's lock.
  void on_fill(std::function<void(OMX_BUFFERHEADERTYPE *)> fn);
  size_t held() const;
  /// Waits until the peer holds at least `n` buffers; false on time-out.
  bool wait_held(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  /// Sequence numbers (next_sequence) of the accepted FillThisBuffer calls.
  std::vector<long> fill_sequence() const;
  /// Called on each buffer before give_back hands it over (to fill it).
  void on_give_back(std::function<void(OMX_BUFFERHEADERTYPE *)> fn);
  /// Hands up to `n` of the buffers held now, oldest first, to `comp`'s EmptyThisBuffer
  /// on the calling thread; returns each call's result. A refused buffer
  /// stays with the caller of EmptyThisBuffer, so it is held again.
  std::vector<OMX_ERRORTYPE> give_back(OMX_HANDLETYPE comp, size_t n = SIZE_MAX);
  /// Sequence numbers of the EmptyThisBuffer calls made by give_back.
  std::vector<long> give_back_sequence() const;
  /// From now on a thread of the peer's gives every buffer it is sent
  /// straight back to `comp` (a peer may fill and return at once); one
  /// refused stays held until the next arrives. stop_echo() (or the
  /// destructor) ends it; call it before `comp` goes.
  void echo_to(OMX_HANDLETYPE comp);
  void stop_echo();
  /// From now on FillThisBuffer itself gives each buffer straight back to
  /// `comp`'s EmptyThisBuffer, from inside the call (a peer with data at
  /// hand); null ends it.
  void echo_within(OMX_HANDLETYPE comp);

  // ---- the peer supplies ----
  /// Registers `n` buffers of `size` bytes of its own with `comp`'s port
  /// through the component's UseBuffer; the headers are held. Stops at the
  /// first refusal and returns it.
  OMX_ERRORTYPE supply(OMX_HANDLETYPE comp, OMX_U32 comp_port, size_t n, OMX_U32 size);
  /// Frees every supplied buffer that is held through the component's
  /// FreeBuffer; returns the first error.
  OMX_ERRORTYPE unsupply(OMX_HANDLETYPE comp, OMX_U32 comp_port);
  /// Supplied buffers that are not held (they are with the component).
  size_t supplied_out() const;
  /// Headers the component made for the peer's buffers and not yet freed
  /// by unsupply.
  std::vector<OMX_BUFFERHEADERTYPE *> supplied() const;

private:
  static OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE idx, OMX_PTR p);
  static OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE idx, OMX_PTR p);
  static OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port,
                                  OMX_PTR app, OMX_U32 size, OMX_U8 *data);
  static OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr);
  static OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr);
  static OMX_ERRORTYPE get_state(OMX_HANDLETYPE h, OMX_STATETYPE *s);

  OMX_COMPONENTTYPE m_omx;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  OMX_U32 m_port;
  OMX_PARAM_PORTDEFINITIONTYPE m_def;
  OMX_BUFFERSUPPLIERTYPE m_reported_supplier = OMX_BufferSupplyUnspecified;
  OMX_BUFFERSUPPLIERTYPE m_supplier_set = OMX_BufferSupplyUnspecified;
  OMX_ERRORTYPE m_refuse[kNumCalls] = {};
  std::vector<std::string> m_calls;
  int m_refuse_use = 0;
  OMX_ERRORTYPE m_refuse_use_err = OMX_ErrorNone;
  int m_fail_use_at = 0; ///< countdown to the failing call, 0 for none
  OMX_ERRORTYPE m_fail_use_err = OMX_ErrorNone;
  std::function<void()> m_on_use;
  int m_use_calls = 0;
  std::vector<OMX_BUFFERHEADERTYPE *> m_registered;
  std::vector<OMX_U8 *> m_freed;
  std::vector<OMX_U8 *> m_used;
  std::vector<OMX_U32> m_used_sizes;
  OMX_ERRORTYPE m_refuse_fill = OMX_ErrorNone;
  int m_fill_calls = 0;
  std::deque<OMX_BUFFERHEADERTYPE *> m_held;
  std::vector<long> m_fill_seq;
  std::vector<long> m_give_seq;
  std::function<void(OMX_BUFFERHEADERTYPE *)> m_on_give;
  std::function<void(OMX_BUFFERHEADERTYPE *)> m_on_fill;
  std::thread m_echo;
  bool m_echo_stop = false;
  OMX_HANDLETYPE m_echo_within = nullptr;
  std::vector<OMX_BUFFERHEADERTYPE *> m_supplied; ///< headers the component made for us
  std::vector<std::vector<OMX_U8>> m_supplied_data;
};

} // namespace testpeer
