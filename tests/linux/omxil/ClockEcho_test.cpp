// A clock peer may fill the clock port's buffer and give it back from inside
// its own FillThisBuffer. However long it keeps doing so, the calls must not
// nest: the stack stays at a small constant depth, on both paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ILClient.h"
#include "linux/gomx/gomx.h"

namespace {

constexpr long kEchoes = 100000;

// One Time output port; the render supplies its one buffer. Each buffer sent
// to it is filled with a running media time at normal speed and handed
// straight back, kEchoes times; then it is kept until the test asks for it.
class EchoPeer
{
public:
  EchoPeer()
  {
    memset(&m_omx, 0, sizeof m_omx);
    omx_init(m_omx);
    m_omx.pComponentPrivate = this;
    m_omx.GetParameter = GetParameter;
    m_omx.SetParameter = SetParameter;
    m_omx.UseBuffer = UseBuffer;
    m_omx.FreeBuffer = FreeBuffer;
    m_omx.FillThisBuffer = FillThisBuffer;
    memset(&m_def, 0, sizeof m_def);
    omx_init(m_def);
    m_def.nPortIndex = 0;
    m_def.eDir = OMX_DirOutput;
    m_def.nBufferCountActual = m_def.nBufferCountMin = 1;
    m_def.nBufferSize = sizeof(OMX_TIME_MEDIATIMETYPE);
    m_def.bEnabled = OMX_TRUE;
    m_def.eDomain = OMX_PortDomainOther;
    m_def.format.other.eFormat = OMX_OTHER_FormatTime;
  }
  OMX_HANDLETYPE handle() { return &m_omx; }
  void echo_to(OMX_COMPONENTTYPE *render) { m_render = render; }
  long echoes() const { return m_echoes; }
  int max_depth() const { return m_max_depth; }
  /// Waits until the peer keeps a buffer and takes it.
  OMX_BUFFERHEADERTYPE *WaitKept(double seconds)
  {
    std::unique_lock<std::mutex> g(m_lock);
    m_changed.wait_for(g, std::chrono::duration<double>(seconds), [&] { return m_kept; });
    OMX_BUFFERHEADERTYPE *b = m_kept;
    m_kept = nullptr;
    return b;
  }

private:
  static EchoPeer *from(OMX_HANDLETYPE h)
  {
    return static_cast<EchoPeer *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
  }
  static OMX_ERRORTYPE GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p)
  {
    if (i == OMX_IndexParamPortDefinition) {
      memcpy(p, &from(h)->m_def, sizeof from(h)->m_def);
      return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamCompBufferSupplier) {
      static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE *>(p)->eBufferSupplier =
          OMX_BufferSupplyUnspecified;
      return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
  }
  static OMX_ERRORTYPE SetParameter(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorNone; }
  static OMX_ERRORTYPE UseBuffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **pp, OMX_U32, OMX_PTR app,
                                 OMX_U32 size, OMX_U8 *data)
  {
    auto *b = static_cast<OMX_BUFFERHEADERTYPE *>(calloc(1, sizeof(OMX_BUFFERHEADERTYPE)));
    omx_init(*b);
    b->pBuffer = data;
    b->nAllocLen = size;
    b->pAppPrivate = app;
    *pp = b;
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE FreeBuffer(OMX_HANDLETYPE, OMX_U32, OMX_BUFFERHEADERTYPE *b)
  {
    free(b);
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b)
  {
    static thread_local int depth = 0;
    EchoPeer *p = from(h);
    depth++;
    if (depth > p->m_max_depth)
      p->m_max_depth = depth;
    if (p->m_echoes < kEchoes) {
      p->m_echoes++;
      auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(b->pBuffer);
      memset(mt, 0, sizeof *mt);
      omx_init(*mt);
      mt->eState = OMX_TIME_ClockStateRunning;
      mt->xScale = 0x10000;
      b->nFilledLen = sizeof *mt;
      p->m_render->EmptyThisBuffer(p->m_render, b);
    } else {
      std::lock_guard<std::mutex> g(p->m_lock);
      p->m_kept = b;
      p->m_changed.notify_all();
    }
    depth--;
    return OMX_ErrorNone;
  }

  OMX_COMPONENTTYPE m_omx;
  OMX_PARAM_PORTDEFINITIONTYPE m_def;
  OMX_COMPONENTTYPE *m_render = nullptr;
  std::atomic<long> m_echoes{0};
  std::atomic<int> m_max_depth{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  OMX_BUFFERHEADERTYPE *m_kept = nullptr;
};

class ClockEchoTest : public ::testing::TestWithParam<ILClient::Path>
{
};

TEST_P(ClockEchoTest, EchoesDoNotNest)
{
  ILClient client;
  ASSERT_TRUE(client.Create(GetParam()));
  EchoPeer peer;
  OMX_COMPONENTTYPE *render = client.omx();
  peer.echo_to(render);
  ASSERT_EQ(OMX_ErrorNone, client.SetPcm(48000, 2));
  ASSERT_EQ(OMX_ErrorNone, client.SetDevice("null"));
  OMX_TUNNELSETUPTYPE setup = {0, OMX_BufferSupplyUnspecified};
  ASSERT_EQ(OMX_ErrorNone, render->ComponentTunnelRequest(render, 1, peer.handle(), 0, &setup));
  ASSERT_EQ(OMX_BufferSupplyInput, setup.eSupplier); // the render supplies
  ASSERT_EQ(OMX_ErrorNone, client.Command(OMX_CommandPortDisable, 0));
  ASSERT_TRUE(client.WaitComplete(OMX_CommandPortDisable, 0));
  ASSERT_TRUE(client.Go(OMX_StateIdle));
  ASSERT_TRUE(client.Go(OMX_StateExecuting));

  OMX_BUFFERHEADERTYPE *kept = peer.WaitKept(240);
  ASSERT_NE(nullptr, kept) << "echoes so far: " << peer.echoes();
  EXPECT_EQ(kEchoes, peer.echoes());
  // Before, each echo was one FillThisBuffer deeper.
  EXPECT_LE(peer.max_depth(), 2);

  // Idle waits for the buffer to come home: give it back until it stays.
  ASSERT_EQ(OMX_ErrorNone, client.Command(OMX_CommandStateSet, OMX_StateIdle));
  std::thread giver([&] {
    for (OMX_BUFFERHEADERTYPE *b = kept; b; b = peer.WaitKept(0.2))
      render->EmptyThisBuffer(render, b);
  });
  bool idle = client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle);
  giver.join();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(client.Go(OMX_StateLoaded));
}

INSTANTIATE_TEST_SUITE_P(Paths, ClockEchoTest,
                         ::testing::Values(ILClient::kDirect, ILClient::kCore),
                         [](const ::testing::TestParamInfo<ILClient::Path> &i) {
                           return i.param == ILClient::kDirect ? "Direct" : "Core";
                         });

} // namespace
