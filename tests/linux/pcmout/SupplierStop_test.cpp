// A port that supplies its tunnel's buffers, stopped or disabled while the
// peer holds them or echoes each one straight back: the command completes
// with every buffer home, nothing loops, and the port plays again after.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RenderClient.h"
#include "TestPeer.h"
#include "linux/pcmout/alsasink.h"

namespace {

enum class Peer
{
  kHolds,  ///< keeps every buffer until the test gives them back
  kEchoes, ///< gives each buffer straight back
  kLate,   ///< refuses buffers until it runs (a clock brought up after us), then holds
};
enum class Action { kStop, kDisable };

struct SupplierCase
{
  const char *name;
  OMX_U32 port; ///< our port that supplies: 0 audio, 1 clock
  Peer peer;
  Action action;
};

// Polls pred every millisecond for up to 10 s (the component is not woken
// by anything the test could wait on).
template <typename Pred> bool Eventually(Pred pred)
{
  for (int i = 0; i < 10000; i++) {
    if (pred())
      return true;
    usleep(1000);
  }
  return pred();
}

class SupplierStop : public ::testing::TestWithParam<SupplierCase>
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_client.Create());
    ASSERT_EQ(m_client.SetPcm(48000, 2), OMX_ErrorNone);
    ASSERT_EQ(m_client.SetDevice("null"), OMX_ErrorNone);
    OMX_PARAM_PORTDEFINITIONTYPE def = m_peer.port_def();
    if (Port() == 0) {
      def.eDomain = OMX_PortDomainAudio;
      def.nBufferCountActual = def.nBufferCountMin = 4;
      def.nBufferSize = 8192;
    } else {
      def.eDomain = OMX_PortDomainOther;
    }
    m_peer.set_port_def(def);
    OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
    ASSERT_EQ(Omx()->ComponentTunnelRequest(m_client.handle(), Port(), m_peer.handle(), 3, &setup),
              OMX_ErrorNone);
    ASSERT_EQ(setup.eSupplier, OMX_BufferSupplyInput) << "the render component supplies";
    m_peer.on_give_back([this](OMX_BUFFERHEADERTYPE *b) { Fill(b); });
  }

  void TearDown() override
  {
    m_peer.stop_echo();
    m_client.Free();
  }

  OMX_U32 Port() const { return GetParam().port; }
  OMX_COMPONENTTYPE *Omx() { return m_client.omx(); }

  // What the peer puts in a buffer before it gives it back: a buffer of
  // silence, or a clock record at normal speed.
  void Fill(OMX_BUFFERHEADERTYPE *b)
  {
    if (Port() == 0) {
      memset(b->pBuffer, 0, 4096);
      b->nOffset = 0;
      b->nFilledLen = 4096;
      b->nFlags = 0;
    } else {
      auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(b->pBuffer);
      memset(mt, 0, sizeof *mt);
      omx_init(*mt);
      mt->xScale = 0x10000;
      b->nFilledLen = sizeof *mt;
    }
    m_given++;
  }

  size_t Buffers() const { return Port() == 0 ? 4 : 1; }

  // The other port's buffers, which the client gives.
  bool ToIdle()
  {
    if (m_client.Command(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone)
      return false;
    if (Port() == 1) {
      m_audio = m_client.AllocateAudio(4);
      if (m_audio.size() != 4)
        return false;
    } else {
      OMX_ERRORTYPE err = OMX_ErrorUndefined;
      for (int i = 0; i < 5000 && err != OMX_ErrorNone; i++)
        if ((err = Omx()->AllocateBuffer(m_client.handle(), &m_clock, 1, &m_client,
                                         sizeof(OMX_TIME_MEDIATIMETYPE))) != OMX_ErrorNone)
          usleep(1000);
      if (err != OMX_ErrorNone)
        return false;
    }
    return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle);
  }

  bool ToLoaded()
  {
    if (m_client.Command(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone)
      return false;
    for (OMX_BUFFERHEADERTYPE *b : m_audio)
      Omx()->FreeBuffer(m_client.handle(), 0, b);
    if (m_clock)
      Omx()->FreeBuffer(m_client.handle(), 1, m_clock);
    m_audio.clear();
    m_clock = nullptr;
    return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded);
  }

  // The supplier queue holds every buffer of the port.
  bool AllHome()
  {
    OMX_ALSASINK *sink = pcmoutsink_from_handle(m_client.handle());
    pthread_mutex_lock(&sink->gcomp.mutex);
    GOMX_PORT *port = &sink->port_data[Port()];
    bool home = port->tunnel_supplierq.num == port->num_buffers;
    pthread_mutex_unlock(&sink->gcomp.mutex);
    return home;
  }

  bool WorkerGone()
  {
    OMX_ALSASINK *sink = pcmoutsink_from_handle(m_client.handle());
    pthread_mutex_lock(&sink->gcomp.mutex);
    bool gone = sink->gcomp.worker_thread == 0;
    pthread_mutex_unlock(&sink->gcomp.mutex);
    return gone;
  }

  // Proof that the port plays: the peer is sent buffers again, and one it
  // gives back is played (or read) and comes back to it.
  void ExpectPlays()
  {
    if (GetParam().peer == Peer::kEchoes) {
      int before = m_peer.fill_calls();
      EXPECT_TRUE(Eventually([&] { return m_peer.fill_calls() > before + 8; }))
          << "buffers go round again";
      return;
    }
    ASSERT_TRUE(m_peer.wait_held(Buffers())) << "every buffer is sent to the peer again";
    int before = m_peer.fill_calls();
    EXPECT_EQ(m_peer.give_back(m_client.handle(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
    EXPECT_TRUE(Eventually([&] { return m_peer.fill_calls() > before; }))
        << "the buffer given back came round to the peer";
  }

  RenderClient m_client;
  testpeer::TestPeer m_peer{3};
  std::vector<OMX_BUFFERHEADERTYPE *> m_audio;
  OMX_BUFFERHEADERTYPE *m_clock = nullptr;
  std::atomic<int> m_given{0};
};

TEST_P(SupplierStop, CompletesWithEveryBufferHomeAndPlaysAgain)
{
  const SupplierCase &c = GetParam();
  ASSERT_TRUE(ToIdle());
  EXPECT_EQ(m_peer.registered().size(), Buffers());
  if (c.peer == Peer::kEchoes)
    m_peer.echo_to(m_client.handle());
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  if (Port() == 0) {
    ASSERT_EQ(m_client.SendScale(m_clock, 0x10000), OMX_ErrorNone) << "the client's clock runs";
  }
  if (c.peer == Peer::kHolds) {
    ASSERT_TRUE(m_peer.wait_held(Buffers()));
  } else {
    ASSERT_TRUE(Eventually([&] { return m_given > 20; })) << "the buffers go round";
  }

  // Buffers sent to the peer once the stop or the disable has begun.
  std::atomic<int> late_fills{0};
  OMX_ALSASINK *sink = pcmoutsink_from_handle(m_client.handle());
  m_peer.on_fill([&, sink](OMX_BUFFERHEADERTYPE *) {
    pthread_mutex_lock(&sink->gcomp.mutex);
    const GOMX_PORT *port = &sink->port_data[Port()];
    if (sink->gcomp.wanted_state != OMX_StateExecuting || !port->def.bEnabled)
      late_fills++;
    pthread_mutex_unlock(&sink->gcomp.mutex);
  });

  // The command, then (for the holding peer) the buffers come back only
  // after the worker or the port has let go.
  if (c.action == Action::kStop) {
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    if (c.peer == Peer::kHolds) {
      ASSERT_TRUE(Eventually([&] { return WorkerGone(); }));
      for (OMX_ERRORTYPE e : m_peer.give_back(m_client.handle()))
        EXPECT_EQ(e, OMX_ErrorNone) << "a returned buffer is taken home";
    }
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle, 5));
  } else {
    ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, Port()), OMX_ErrorNone);
    if (c.peer == Peer::kHolds) {
      for (OMX_ERRORTYPE e : m_peer.give_back(m_client.handle()))
        EXPECT_EQ(e, OMX_ErrorNone) << "a returned buffer is taken home";
    }
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, Port(), 5));
    EXPECT_TRUE(m_peer.registered().empty()) << "the disabled port handed its buffers back";
  }
  // At most a buffer on its way to the peer as the command began; no round
  // trips.
  EXPECT_LE(late_fills, int(Buffers())) << "buffers sent to the peer during the stop";
  m_peer.on_fill(nullptr);
  if (c.action == Action::kStop) {
    EXPECT_TRUE(AllHome());
  }
  EXPECT_EQ(m_peer.held(), 0u);

  // Again: Executing, or the port back.
  if (c.action == Action::kStop) {
    ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  } else {
    ASSERT_EQ(m_client.Command(OMX_CommandPortEnable, Port()), OMX_ErrorNone);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortEnable, Port(), 5));
    EXPECT_EQ(m_peer.registered().size(), Buffers());
  }
  ExpectPlays();

  // And a plain stop to Loaded ends too.
  m_peer.stop_echo();
  ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  m_peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
  m_peer.give_back(m_client.handle());
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle, 5));
  ASSERT_TRUE(ToLoaded());
  EXPECT_TRUE(m_peer.registered().empty());
}

const SupplierCase kCases[] = {
    {"AudioHoldsStop", 0, Peer::kHolds, Action::kStop},
    {"AudioEchoesStop", 0, Peer::kEchoes, Action::kStop},
    {"AudioHoldsDisable", 0, Peer::kHolds, Action::kDisable},
    {"AudioEchoesDisable", 0, Peer::kEchoes, Action::kDisable},
    {"ClockHoldsStop", 1, Peer::kHolds, Action::kStop},
    {"ClockEchoesStop", 1, Peer::kEchoes, Action::kStop},
    {"ClockHoldsDisable", 1, Peer::kHolds, Action::kDisable},
    {"ClockEchoesDisable", 1, Peer::kEchoes, Action::kDisable},
};

INSTANTIATE_TEST_SUITE_P(Peers, SupplierStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SupplierCase> &p) {
                           return std::string(p.param.name);
                         });

// The supplier cases over and over: each cycle runs, stops with the peer
// holding, echoing or having refused at first, and ends within its bound
// with every buffer home.
class SupplierSoak : public SupplierStop
{
};

TEST_P(SupplierSoak, EveryCycleEndsWithEveryBufferHome)
{
  const SupplierCase &c = GetParam();
  constexpr int kCycles = 25;
  constexpr double kCycleBoundS = 5; // a hang, not a slow machine
  ASSERT_TRUE(ToIdle());
  double slowest = 0;
  for (int cycle = 0; cycle < kCycles; cycle++) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto t0 = std::chrono::steady_clock::now();
    int fills = m_peer.fill_calls(), given = m_given;
    if (c.peer == Peer::kEchoes)
      m_peer.echo_to(m_client.handle());
    if (c.peer == Peer::kLate)
      m_peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
    ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
    if (Port() == 0 && cycle == 0) {
      ASSERT_EQ(m_client.SendScale(m_clock, 0x10000), OMX_ErrorNone);
    }
    switch (c.peer) {
    case Peer::kHolds:
      ASSERT_TRUE(m_peer.wait_held(Buffers()));
      break;
    case Peer::kEchoes:
      ASSERT_TRUE(Eventually([&] { return m_given > given + 8; })) << "the buffers go round";
      break;
    case Peer::kLate:
      ASSERT_TRUE(Eventually([&] { return m_peer.fill_calls() > fills + 1; }))
          << "a refused buffer is offered again";
      m_peer.refuse_fill(OMX_ErrorNone);
      ASSERT_TRUE(m_peer.wait_held(Buffers()));
      break;
    }
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    if (c.peer != Peer::kEchoes) {
      ASSERT_TRUE(Eventually([&] { return WorkerGone(); }));
      for (OMX_ERRORTYPE e : m_peer.give_back(m_client.handle()))
        EXPECT_EQ(e, OMX_ErrorNone) << "a returned buffer is taken home";
    }
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle, 5));
    m_peer.stop_echo();
    EXPECT_TRUE(AllHome());
    EXPECT_EQ(m_peer.held(), 0u);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  printf("supplier soak %s: %d cycles, slowest %.3f s\n", c.name, kCycles, slowest);
  EXPECT_LT(slowest, kCycleBoundS);
  ASSERT_TRUE(ToLoaded());
  EXPECT_TRUE(m_peer.registered().empty());
}

const SupplierCase kSoakCases[] = {
    {"AudioHolds", 0, Peer::kHolds, Action::kStop},
    {"AudioEchoes", 0, Peer::kEchoes, Action::kStop},
    {"AudioLate", 0, Peer::kLate, Action::kStop},
    {"ClockHolds", 1, Peer::kHolds, Action::kStop},
    {"ClockEchoes", 1, Peer::kEchoes, Action::kStop},
    {"ClockLate", 1, Peer::kLate, Action::kStop},
};

INSTANTIATE_TEST_SUITE_P(Peers, SupplierSoak, ::testing::ValuesIn(kSoakCases),
                         [](const ::testing::TestParamInfo<SupplierCase> &p) {
                           return std::string(p.param.name);
                         });

// The render component's clock port tunnelled to a scripted peer, Idle with
// the client's four audio buffers. The peer fills what it gives back with a
// clock record at normal speed.
class ClockPeerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_client.Create());
    ASSERT_EQ(m_client.SetPcm(48000, 2), OMX_ErrorNone);
    ASSERT_EQ(m_client.SetDevice("null"), OMX_ErrorNone);
    OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
    ASSERT_EQ(Omx()->ComponentTunnelRequest(m_client.handle(), 1, m_peer.handle(), 3, &setup),
              OMX_ErrorNone);
    m_peer.on_give_back([](OMX_BUFFERHEADERTYPE *b) {
      auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(b->pBuffer);
      memset(mt, 0, sizeof *mt);
      omx_init(*mt);
      mt->xScale = 0x10000;
      b->nFilledLen = sizeof *mt;
    });
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    m_audio = m_client.AllocateAudio(4);
    ASSERT_EQ(m_audio.size(), 4u);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));
  }

  void TearDown() override { m_client.Free(); }

  OMX_COMPONENTTYPE *Omx() { return m_client.omx(); }

  /// Sends every audio buffer (silence) and waits for each to be played and
  /// come back.
  void PlayAll()
  {
    for (size_t i = 0; i < m_audio.size(); i++) {
      memset(m_audio[i]->pBuffer, 0, 4096);
      m_audio[i]->nOffset = 0;
      m_audio[i]->nFilledLen = 4096;
      m_audio[i]->nFlags = i == 0 ? OMX_BUFFERFLAG_STARTTIME : 0;
      ASSERT_EQ(Omx()->EmptyThisBuffer(m_client.handle(), m_audio[i]), OMX_ErrorNone);
    }
    for (size_t i = 0; i < m_audio.size(); i++)
      ASSERT_NE(m_client.WaitReturned(5), nullptr) << "audio buffer " << i << " played and back";
  }

  /// Executing -> Idle -> Loaded. The clock buffer comes home: the peer takes
  /// no more (until the stop has begun the component would send it straight
  /// back).
  void StopAndUnload()
  {
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    m_peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
    m_peer.give_back(m_client.handle());
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    for (OMX_BUFFERHEADERTYPE *b : m_audio)
      Omx()->FreeBuffer(m_client.handle(), 0, b);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded));
  }

  RenderClient m_client;
  testpeer::TestPeer m_peer{3};
  std::vector<OMX_BUFFERHEADERTYPE *> m_audio;
};

// The clock's record that comes home during a stop is read: the scale it
// carries holds for the next run, which plays even when the clock has
// nothing new to send (a clock sends only on a change).
TEST_F(ClockPeerTest, ScaleThatCameHomeDuringTheStopHoldsForTheNextRun)
{
  // The peer holds the record until the stop has begun, then fills it.
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  ASSERT_TRUE(m_peer.wait_held(1));
  ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  OMX_ALSASINK *sink = pcmoutsink_from_handle(m_client.handle());
  ASSERT_TRUE(Eventually([&] {
    pthread_mutex_lock(&sink->gcomp.mutex);
    bool gone = sink->gcomp.worker_thread == 0;
    pthread_mutex_unlock(&sink->gcomp.mutex);
    return gone;
  }));
  EXPECT_EQ(m_peer.give_back(m_client.handle()), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));

  // Running again, the peer keeps the record it is sent: the audio plays
  // at the scale it last said.
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  ASSERT_TRUE(m_peer.wait_held(1));
  PlayAll();
  StopAndUnload();
}

// A peer on the clock port that is no clock (it has no SetConfig): the audio
// still plays and comes back; nothing calls an entry point it lacks.
TEST_F(ClockPeerTest, PeerWithoutSetConfigStillPlays)
{
  ASSERT_EQ(static_cast<OMX_COMPONENTTYPE *>(m_peer.handle())->SetConfig, nullptr);
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  ASSERT_TRUE(m_peer.wait_held(1));
  m_peer.give_back(m_client.handle()); // scale 1.0
  PlayAll();
  StopAndUnload();
}

// A peer that refuses buffers until it runs (a clock brought to Executing
// after the render component) gets them offered again, soon after it runs.
TEST_F(ClockPeerTest, RefusedBufferOfferedAgainOnceThePeerTakesIt)
{
  m_peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  ASSERT_TRUE(Eventually([&] { return m_peer.fill_calls() >= 3; }))
      << "a refused buffer is offered again while Executing";
  EXPECT_EQ(m_peer.held(), 0u);
  m_peer.refuse_fill(OMX_ErrorNone);
  ASSERT_TRUE(m_peer.wait_held(1)) << "taken once the peer runs";
  // No more offers once it is taken: the retries are not a busy loop.
  int calls = m_peer.fill_calls();
  usleep(100000);
  EXPECT_EQ(m_peer.fill_calls(), calls);
  StopAndUnload();
}

} // namespace
