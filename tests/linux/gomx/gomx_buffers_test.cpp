// UseBuffer, AllocateBuffer and FreeBuffer, the buffer count and population
// of ports whose buffers come from the client.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Port 0 keeps its default as an input, so one component shows both ways of filling a header.
CompConfig in_and_out()
{
  CompConfig config;
  config.ports[1].dir = OMX_DirOutput;
  return config;
}

// Every byte of the header that the framework must leave zero.
void expect_rest_zero(OMX_BUFFERHEADERTYPE hdr)
{
  // The header comes by value, so clearing the fields that are meant to be set leaves the caller's
  // untouched. A field that the framework newly sets has to be cleared here as well.
  hdr.nSize = 0;
  hdr.nVersion.nVersion = 0;
  hdr.pBuffer = nullptr;
  hdr.nAllocLen = 0;
  hdr.pAppPrivate = nullptr;
  hdr.nInputPortIndex = 0;
  hdr.nOutputPortIndex = 0;
  hdr.pInputPortPrivate = nullptr;
  hdr.pOutputPortPrivate = nullptr;
  OMX_BUFFERHEADERTYPE zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&hdr, &zero, sizeof hdr), 0) << "a field that should be zero is not";
}

TEST(GomxBuffers, HeadersAreFilledByThePortsDirection)
{
  hostlog::Capture cap;
  Comp c(in_and_out());
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // Buffers are offered only once the move to Idle is under way, as an enabled port refuses them
  // before that.
  ASSERT_TRUE(c.wait_wanted(OMX_StateIdle));
  int app = 0;
  OMX_U8 data[64];

  struct Case {
    OMX_U32 port;
    bool use; ///< UseBuffer with the caller's data, else AllocateBuffer
    OMX_U32 size;
  };
  // Two buffers for each port, which is the default count, so the last case also completes the
  // move to Idle. The sizes include an odd 7 and an allocation of 0 bytes.
  const Case cases[] = {{0, true, sizeof data}, {0, false, 100}, {1, true, 7}, {1, false, 0}};
  std::vector<std::pair<OMX_U32, OMX_BUFFERHEADERTYPE *>> made;
  for (const Case &k : cases) {
    // Drops the lines of the previous case, so the single "allocated" line expected below belongs
    // to this call.
    cap.clear();
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_ERRORTYPE err = k.use ? c.h()->UseBuffer(c.h(), &hdr, k.port, &app, k.size, data)
                              : c.h()->AllocateBuffer(c.h(), &hdr, k.port, &app, k.size);
    ASSERT_EQ(err, OMX_ErrorNone);
    ASSERT_NE(hdr, nullptr);
    // FreeBuffer needs the port as well, and these headers are not in the fixture's own lists.
    made.emplace_back(k.port, hdr);
    EXPECT_EQ(hdr->nSize, sizeof(OMX_BUFFERHEADERTYPE));
    // The size of 72 holds only where pointers have four bytes.
    if (sizeof(void *) == 4) {
      EXPECT_EQ(hdr->nSize, 72u);
    }
    EXPECT_EQ(omx_version_word(hdr->nVersion), GOMX_VERSION_WORD);
    EXPECT_EQ(hdr->nAllocLen, k.size);
    EXPECT_EQ(hdr->pAppPrivate, &app);
    if (k.use) {
      EXPECT_EQ(hdr->pBuffer, data);
    } else {
      // The data follows the header in the same block; it must be usable.
      EXPECT_EQ(hdr->pBuffer, reinterpret_cast<OMX_U8 *>(hdr + 1));
      // Writes the full size asked for, so a memory checker would notice a block that is too
      // short.
      memset(hdr->pBuffer, 0x11, k.size);
    }
    // The caller's pointer goes into the private field of the port's own side. The other side's
    // must stay null.
    if (k.port == 0) {
      EXPECT_EQ(hdr->nInputPortIndex, 0u);
      EXPECT_EQ(hdr->pInputPortPrivate, &app);
      EXPECT_EQ(hdr->pOutputPortPrivate, nullptr);
    } else {
      EXPECT_EQ(hdr->nOutputPortIndex, 1u);
      EXPECT_EQ(hdr->pOutputPortPrivate, &app);
      EXPECT_EQ(hdr->pInputPortPrivate, nullptr);
    }
    expect_rest_zero(*hdr);
    auto lines = cap.matching("allocated");
    ASSERT_EQ(lines.size(), 1u);
    // For AllocateBuffer the line shows a null data pointer, as the caller passed none.
    EXPECT_EQ(lines[0].text, strprintf("[%p port %d]: gomx_use_buffer: allocated: %d, %p, %u, %p\n",
                                       (void *)c.h(), int(k.port), int(k.port), (void *)&app,
                                       unsigned(k.size), k.use ? (void *)data : nullptr));
    EXPECT_EQ(lines[0].level, 0);
  }
  EXPECT_EQ(c.num_buffers(0), 2u);
  EXPECT_EQ(c.num_buffers(1), 2u);
  ASSERT_TRUE(c.client().wait_events(1));
  // Freed with a single release each (ASan checks the blocks).
  c.send(OMX_CommandStateSet, OMX_StateLoaded);
  // Freeing before the move to Loaded is under way would count as losing a buffer of a port in
  // use.
  ASSERT_TRUE(c.wait_wanted(OMX_StateLoaded));
  for (auto &m : made)
    EXPECT_EQ(c.h()->FreeBuffer(c.h(), m.first, m.second), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(2));
  EXPECT_EQ(c.state(), OMX_StateLoaded);
}

TEST(GomxBuffers, BuffersAreTakenOnlyWhileLoadedHeadsForIdleOrForADisabledPort)
{
  CompConfig config;
  // With port 1 disabled, the two buffers of port 0 are enough to reach Idle.
  config.ports[1].enabled = false;
  config.ports[1].count = 1;
  Comp c(config);
  // Accepted headers are kept in the fixture's lists, so that free_all can release them later.
  auto offer = [&](OMX_U32 port) {
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_ERRORTYPE err = c.h()->AllocateBuffer(c.h(), &hdr, port, nullptr, 8);
    if (err == OMX_ErrorNone)
      c.buffers(port).push_back(hdr);
    return err;
  };
  // Loaded, the Idle command not yet taken up: refused on both ports.
  EXPECT_EQ(offer(0), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(offer(1), OMX_ErrorIncorrectStateOperation);
  // The component has ports 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(offer(2), OMX_ErrorBadPortIndex);
  OMX_U8 data[8];
  // The call needs somewhere to put a header, so an empty slot is added to the list. It is removed
  // again because a refused call leaves nothing to free.
  EXPECT_EQ(c.h()->UseBuffer(c.h(), &c.buffers(0).emplace_back(), 0, nullptr, 8, data),
            OMX_ErrorIncorrectStateOperation);
  c.buffers(0).pop_back();

  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(c.wait_wanted(OMX_StateIdle));
  // The state would allow a buffer here, so the refusal comes from the missing header pointer
  // alone.
  EXPECT_EQ(c.h()->AllocateBuffer(c.h(), nullptr, 0, nullptr, 8), OMX_ErrorBadParameter);
  EXPECT_EQ(offer(0), OMX_ErrorNone);
  EXPECT_EQ(offer(0), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(1));
  ASSERT_EQ(c.state(), OMX_StateIdle);

  // Idle and Executing: the enabled port refuses, the disabled one takes them.
  for (OMX_STATETYPE s : {OMX_StateIdle, OMX_StateExecuting}) {
    // The first round runs in Idle, which has already been reached.
    if (s == OMX_StateExecuting) {
      ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
    }
    EXPECT_EQ(offer(0), OMX_ErrorIncorrectStateOperation) << s;
    EXPECT_EQ(offer(1), OMX_ErrorNone) << s;
  }
  // One was taken in Idle and one in Executing, against a target of 1.
  EXPECT_EQ(c.num_buffers(1), 2u);
  EXPECT_TRUE(c.populated(1)) << "more than the target is taken; still populated";

  ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
  EXPECT_EQ(offer(1), OMX_ErrorInvalidState);
  // An enabled port now gives InvalidState where it gave IncorrectStateOperation before, so the
  // Invalid state takes precedence over the port's own condition.
  EXPECT_EQ(offer(0), OMX_ErrorInvalidState);
  // Buffers can be freed in every state, Invalid included.
  EXPECT_EQ(c.free_all(1), OMX_ErrorNone);
  EXPECT_EQ(c.num_buffers(1), 0u);
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 2, c.buffers(0)[0]), OMX_ErrorBadPortIndex);
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, nullptr), OMX_ErrorBadParameter);
}

TEST(GomxBuffers, PortTakesMoreThanItsTargetAndReleaseWaitsForEveryOne)
{
  hostlog::Capture cap;
  Comp c;
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(c.wait_wanted(OMX_StateIdle));
  // Port 0 stays one short while port 1 takes three against a target of 2. Were port 0 filled
  // first, the second buffer of port 1 could complete the move to Idle and the third would be
  // refused.
  ASSERT_EQ(c.allocate(0, 1), OMX_ErrorNone);
  ASSERT_EQ(c.allocate(1, 3), OMX_ErrorNone);
  EXPECT_TRUE(c.populated(1));
  ASSERT_EQ(c.allocate(0, 1), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(1));
  EXPECT_EQ(c.state(), OMX_StateIdle);
  EXPECT_EQ(c.num_buffers(1), 3u);

  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  ASSERT_TRUE(c.wait_wanted(OMX_StateLoaded));
  ASSERT_EQ(c.free_all(0), OMX_ErrorNone);
  // The component thread must have counted all three before the first of them is freed, or the
  // number in the line could be smaller.
  ASSERT_TRUE(
      wait_until([&] { return cap.count("port 1]: __gomx_port_unpopulate: waiting 3") == 1; }));
  // Starts at a count that the port never has, so a handler that did not run cannot pass for one
  // that saw 0.
  std::atomic<size_t> at_event{99};
  c.client().on_event([&](const Event &) { at_event = c.num_buffers(1); });
  for (OMX_BUFFERHEADERTYPE *hdr : c.buffers(1)) {
    // Still just the completion of Idle: Loaded must not be reported while a buffer is left.
    EXPECT_EQ(c.client().events().size(), 1u);
    EXPECT_EQ(c.h()->FreeBuffer(c.h(), 1, hdr), OMX_ErrorNone);
  }
  c.buffers(1).clear();
  ASSERT_TRUE(c.client().wait_events(2));
  EXPECT_EQ(c.client().events()[1].type, OMX_EventCmdComplete) << "no error for wanted releases";
  EXPECT_EQ(at_event, 0u);
  EXPECT_FALSE(c.populated(1));
  EXPECT_EQ(
      cap.count(strprintf("[%p port 1]: __gomx_port_unpopulate: UNPOPULATED\n", (void *)c.h())),
      1u);
}

TEST(GomxBuffers, LosingABufferOfAPortInUseIsReportedOnce)
{
  for (OMX_STATETYPE s : {OMX_StateIdle, OMX_StateExecuting}) {
    SCOPED_TRACE(s);
    CompConfig config;
    // Three buffers, so that the port goes from 3 to 2 at the first release and two more releases
    // follow on a port already unpopulated.
    config.ports[0].count = 3;
    Comp c(config);
    ASSERT_TRUE(c.to_idle());
    if (s == OMX_StateExecuting) {
      ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
    }
    size_t before = c.client().events().size();
    // The list is copied and emptied, so that the fixture does not free these headers a second
    // time.
    std::vector<OMX_BUFFERHEADERTYPE *> bufs = c.buffers(0);
    c.buffers(0).clear();
    EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, bufs[0]), OMX_ErrorNone);
    // Read without waiting, which would fail if the event were left to arrive later from another
    // thread.
    auto ev = c.client().events();
    ASSERT_EQ(ev.size(), before + 1) << "raised before FreeBuffer returns";
    EXPECT_EQ(ev[before].type, OMX_EventError);
    EXPECT_EQ(ev[before].data1, OMX_U32(OMX_ErrorPortUnpopulated));
    EXPECT_EQ(ev[before].data2, 0u);
    EXPECT_EQ(ev[before].data, nullptr);
    EXPECT_FALSE(c.populated(0));
    EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, bufs[1]), OMX_ErrorNone);
    EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, bufs[2]), OMX_ErrorNone);
    EXPECT_EQ(c.client().events().size(), before + 1);
    EXPECT_EQ(c.num_buffers(0), 0u);
  }
}

TEST(GomxBuffers, ClientFreeingTheRestFromItsErrorHandlerStillGetsOneEvent)
{
  // A client told that a port lost a buffer frees the others from inside its
  // event handler (the mutex is released for it). Each of those releases
  // must not be reported as the first one again.
  CompConfig config;
  config.ports[0].count = 3;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  std::vector<OMX_BUFFERHEADERTYPE *> bufs = c.buffers(0);
  c.buffers(0).clear();
  // Starts at 1 because the test itself frees buffer 0. It moves on before each nested FreeBuffer
  // call, so a handler entered again from there would go on with the next header instead of
  // freeing the same one twice.
  std::atomic<size_t> next{1};
  c.client().on_event([&](const Event &e) {
    if (e.type == OMX_EventError && e.data1 == OMX_U32(OMX_ErrorPortUnpopulated)) {
      while (next < bufs.size())
        c.h()->FreeBuffer(c.h(), 0, bufs[next++]);
    }
  });
  size_t before = c.client().events().size();
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, bufs[0]), OMX_ErrorNone);
  // The handler has already freed buffers 1 and 2 when the outer FreeBuffer returns.
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(c.num_buffers(0), 0u);
  EXPECT_EQ(c.client().events().size(), before + 1);
}

TEST(GomxBuffers, SingleBufferPortIsUnpopulatedByItsReleaseAndWaitsForANewOne)
{
  CompConfig config;
  config.ports.resize(1);
  config.ports[0].count = 1;
  Comp c(config);
  // A full round trip first, so the wait below is tested on a port that was populated once and
  // must not still count as such.
  ASSERT_TRUE(c.to_idle());
  EXPECT_TRUE(c.populated(0));
  ASSERT_TRUE(c.to_loaded());
  EXPECT_FALSE(c.populated(0));

  // Captured from here on, so the lines of the first move to Idle do not enter the count below.
  hostlog::Capture cap;
  std::atomic<size_t> at_event{0};
  c.client().on_event([&](const Event &) { at_event = c.num_buffers(0); });
  size_t before = c.client().events().size();
  ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // Only once the thread is known to be waiting does the lack of an event mean that Idle really
  // needs the buffer.
  ASSERT_TRUE(wait_until([&] { return cap.count("waiting buffers") == 1; }));
  EXPECT_EQ(c.client().events().size(), before);
  ASSERT_EQ(c.allocate(0, 1), OMX_ErrorNone);
  ASSERT_TRUE(c.client().wait_events(before + 1));
  EXPECT_EQ(at_event, 1u);
  EXPECT_EQ(c.state(), OMX_StateIdle);
}

TEST(GomxBuffers, ReleasingAPortWithoutBuffersReturnsAtOnce)
{
  hostlog::Capture cap;
  CompConfig config;
  config.ports[1].enabled = false;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_TRUE(c.to_loaded());
  void *h = c.h();
  // The exact list also fixes the order: port 0 is finished before port 1 is begun. Port 1 was
  // disabled and got no buffers, so its wait for 0 ends without a FreeBuffer.
  EXPECT_EQ(
      lines_of(cap, "__gomx_port_unpopulate"),
      (std::vector<std::string>{
          strprintf("[%p port 0]: __gomx_port_unpopulate: waiting 2 buffers to be freed\n", h),
          strprintf("[%p port 0]: __gomx_port_unpopulate: UNPOPULATED\n", h),
          strprintf("[%p port 1]: __gomx_port_unpopulate: waiting 0 buffers to be freed\n", h),
          strprintf("[%p port 1]: __gomx_port_unpopulate: UNPOPULATED\n", h)}));
  for (const hostlog::Line &l : cap.matching("__gomx_port_"))
    EXPECT_EQ(l.level, 2);
}


// Keeps the component thread inside the client's handler of a flush's
// completion while `fn` runs, so that every command `fn` sends is surely
// queued and not yet taken up.
void while_thread_busy(Comp &c, const std::function<void()> &fn)
{
  // The two flags form a handshake: the handler sets busy to say that the thread is caught, and
  // the test sets release to let it go.
  std::mutex m;
  std::condition_variable cv;
  bool busy = false, release = false;
  c.client().on_event([&](const Event &e) {
    // Other events pass straight through, so only the completion of a flush blocks the thread.
    if (e.type != OMX_EventCmdComplete || e.data1 != OMX_U32(OMX_CommandFlush))
      return;
    std::unique_lock<std::mutex> lock(m);
    busy = true;
    cv.notify_all();
    // Limited in time, so a test that gives up early does not leave the component thread stuck.
    // The flag covers a signal sent before the wait begins.
    cv.wait_for(lock, kWait, [&] { return release; });
  });
  auto flushes = [&] {
    size_t n = 0;
    for (const Event &e : c.client().events())
      n += e.type == OMX_EventCmdComplete && e.data1 == OMX_U32(OMX_CommandFlush);
    return n;
  };
  // The helper is used more than once on a component, so earlier flushes are already on record and
  // only an increase counts.
  size_t flushes_before = flushes();
  ASSERT_EQ(c.send(OMX_CommandFlush, 0), OMX_ErrorNone);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return busy; }));
  }
  // A failed ASSERT inside fn returns from fn alone, so the thread is still released below.
  fn();
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // The handler must be gone before its captures are: the event is recorded
  // once it has returned.
  ASSERT_TRUE(wait_until([&] { return flushes() > flushes_before; }));
  // The handler refers to locals of this function, so it must not stay installed after the return.
  c.client().on_event(nullptr);
}

TEST(GomxBuffers, BuffersAreTakenAndFreedAsSoonAsTheCommandIsSent)
{
  // A client may give or take buffers once SendCommand has returned, before
  // the component thread takes the command up.
  CompConfig config;
  config.ports[1].enabled = false;
  config.ports[1].count = 1;
  Comp c(config);
  while_thread_busy(c, [&] {
    // The thread is held, so the buffers below can be accepted only if SendCommand itself makes
    // the wanted state known to the port.
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    EXPECT_EQ(c.allocate(0, 2), OMX_ErrorNone);
    ASSERT_EQ(c.send(OMX_CommandPortEnable, 1), OMX_ErrorNone);
    EXPECT_EQ(c.allocate(1, 1), OMX_ErrorNone);
  });
  // Three completions: the flush that held the thread, the move to Idle and the enabling of port
  // 1.
  ASSERT_TRUE(c.client().wait_events(3));
  ASSERT_TRUE(wait_until([&] { return c.state() == OMX_StateIdle && c.enabled(1); }));
  EXPECT_TRUE(c.enabled(1));

  size_t before = c.client().events().size();
  while_thread_busy(c, [&] {
    // Port 1 is in use in Idle, so its buffer can go without an error only because the disable
    // command has been sent. The same holds for port 0 and the move to Loaded.
    ASSERT_EQ(c.send(OMX_CommandPortDisable, 1), OMX_ErrorNone);
    EXPECT_EQ(c.free_all(1), OMX_ErrorNone);
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    EXPECT_EQ(c.free_all(0), OMX_ErrorNone);
  });
  ASSERT_TRUE(c.client().wait_events(before + 3));
  EXPECT_EQ(c.state(), OMX_StateLoaded);
  // Goes through the events of both halves, so an error raised on the way up would be found too.
  for (const Event &e : c.client().events())
    EXPECT_NE(e.type, OMX_EventError) << "no buffer counts as lost: " << std::hex << e.data1;
}

TEST(GomxBuffers, FreeBufferRefusesHeadersTheClientDoesNotHold)
{
  CompConfig config;
  // The port keeps what it is sent, so the buffer is surely still with the component when the test
  // tries to free it.
  config.ports[0].hold = true;
  Comp c(config);
  ASSERT_TRUE(c.to_idle());
  ASSERT_EQ(c.set_state(OMX_StateExecuting), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE *queued = c.buffers(0)[0];
  OMX_BUFFERHEADERTYPE *other_port = c.buffers(1)[0];
  ASSERT_EQ(c.h()->EmptyThisBuffer(c.h(), queued), OMX_ErrorNone);
  ASSERT_EQ(c.held(), 1u);
  OMX_BUFFERHEADERTYPE stranger;
  // A correctly set up header that no port made, so that it can be refused only for being unknown.
  memset(&stranger, 0, sizeof stranger);
  omx_init(stranger);

  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, queued), OMX_ErrorBadParameter) << "held by the port";
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, other_port), OMX_ErrorBadParameter) << "port 1's";
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 0, &stranger), OMX_ErrorBadParameter) << "never made";
  EXPECT_EQ(c.num_buffers(0), 2u);
  EXPECT_EQ(c.num_buffers(1), 2u);
  // The two are the completions of Idle and Executing. This is checked before the valid release
  // below, which does take a buffer from a port in use.
  EXPECT_EQ(c.client().events().size(), 2u) << "nothing counted as lost";

  // Freed once, the header is no longer known: a second free is refused
  // without the freed memory being read.
  OMX_BUFFERHEADERTYPE *once = c.buffers(1)[1];
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 1, once), OMX_ErrorNone);
  EXPECT_EQ(c.h()->FreeBuffer(c.h(), 1, once), OMX_ErrorBadParameter);
  // Taken off the fixture's list, as the header is gone and must not be freed again.
  c.buffers(1).pop_back();
  EXPECT_EQ(c.num_buffers(1), 1u);
  // Returns the held buffer to the client, since FreeBuffer refuses it for as long as the port has
  // it.
  EXPECT_EQ(c.give_back_held(), OMX_ErrorNone);
}

} // namespace
