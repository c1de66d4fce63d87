// Creating "OMX.alsa.audio_render", its ports as created, and a client that
// walks it through its states with the clock port tunnelled.
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "RenderClient.h"
#include "TestPeer.h"
#include "linux/pcmout/alsasink.h"

namespace {

// Creates the render component by name, reads its port defaults, and drives it from Loaded to
// Executing and back. PortDef asks for one port's definition and hands the error out separately,
// so a caller can also probe a port that does not exist. In the walk the client supplies the audio
// buffers on port 0, while port 1 is tunnelled to a test peer and either side supplies the clock
// buffer. Each move between Loaded and Idle is commanded first, then the buffers are given or
// freed, and only then is completion awaited, because the component cannot finish the move without
// them.
OMX_PARAM_PORTDEFINITIONTYPE PortDef(RenderClient &c, OMX_U32 port, OMX_ERRORTYPE *err)
{
  OMX_PARAM_PORTDEFINITIONTYPE def;
  memset(&def, 0, sizeof def);
  omx_init(def);
  def.nPortIndex = port;
  *err = c.omx()->GetParameter(c.handle(), OMX_IndexParamPortDefinition, &def);
  return def;
}

} // namespace

TEST(RenderComponent, IsCreatedByItsExactNameOnly)
{
  OMX_CALLBACKTYPE cb{};
  // Wrong letter case, a trailing space, a missing last letter and an empty name: the match has to
  // be on the whole name and case-sensitive.
  for (const char *name : {"omx.alsa.audio_render", "OMX.alsa.audio_render ",
                           "OMX.ALSA.audio_render", "OMX.alsa.audio_rende", ""}) {
    // A non-null marker, so that a failed call that merely cleared the handle would be noticed
    // too.
    OMX_HANDLETYPE h = reinterpret_cast<OMX_HANDLETYPE>(0x1234);
    EXPECT_EQ(PCMOUT_GetHandle(&h, const_cast<OMX_STRING>(name), nullptr, &cb),
              OMX_ErrorComponentNotFound)
        << "'" << name << "'";
    EXPECT_EQ(h, reinterpret_cast<OMX_HANDLETYPE>(0x1234)) << "handle untouched";
  }
  OMX_HANDLETYPE h = nullptr;
  ASSERT_EQ(PCMOUT_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_render"), nullptr, &cb),
            OMX_ErrorNone);
  ASSERT_NE(h, nullptr);
  OMX_STATETYPE state;
  EXPECT_EQ(static_cast<OMX_COMPONENTTYPE *>(h)->GetState(h, &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateLoaded);
  hostlog::Capture cap;
  EXPECT_EQ(PCMOUT_FreeHandle(h), OMX_ErrorNone);
  // Nothing waits here, so the line must already be logged when PCMOUT_FreeHandle returns: the
  // call itself waits for the thread.
  EXPECT_EQ(cap.count("gomx_worker: stop\n", 2), 1u) << "the component thread has ended";
}

TEST(RenderComponent, PortsAsCreated)
{
  RenderClient c;
  ASSERT_TRUE(c.Create());
  OMX_ERRORTYPE err;
  OMX_PARAM_PORTDEFINITIONTYPE audio = PortDef(c, 0, &err);
  ASSERT_EQ(err, OMX_ErrorNone);
  EXPECT_EQ(audio.nSize, sizeof audio);
  EXPECT_EQ(omx_version_word(audio.nVersion), GOMX_VERSION_WORD);
  EXPECT_EQ(audio.nPortIndex, 0u);
  EXPECT_EQ(audio.eDir, OMX_DirInput);
  // The walk below relies on these defaults: it registers four buffers of 8192 bytes.
  EXPECT_EQ(audio.nBufferCountActual, 4u);
  EXPECT_EQ(audio.nBufferCountMin, 4u);
  EXPECT_EQ(audio.nBufferSize, 8192u);
  EXPECT_EQ(audio.bEnabled, OMX_TRUE);
  EXPECT_EQ(audio.bPopulated, OMX_FALSE);
  EXPECT_EQ(audio.eDomain, OMX_PortDomainAudio);
  EXPECT_STREQ(audio.format.audio.cMIMEType, "raw/audio");
  EXPECT_EQ(audio.format.audio.pNativeRender, nullptr);
  EXPECT_EQ(audio.format.audio.bFlagErrorConcealment, OMX_FALSE);
  EXPECT_EQ(audio.format.audio.eEncoding, OMX_AUDIO_CodingPCM);
  EXPECT_EQ(audio.bBuffersContiguous, OMX_FALSE);
  EXPECT_EQ(audio.nBufferAlignment, 4u);

  OMX_PARAM_PORTDEFINITIONTYPE clock = PortDef(c, 1, &err);
  ASSERT_EQ(err, OMX_ErrorNone);
  EXPECT_EQ(clock.nPortIndex, 1u);
  EXPECT_EQ(clock.eDir, OMX_DirInput);
  EXPECT_EQ(clock.nBufferCountActual, 1u);
  EXPECT_EQ(clock.nBufferCountMin, 1u);
  EXPECT_EQ(clock.nBufferSize, sizeof(OMX_TIME_MEDIATIMETYPE));
  EXPECT_EQ(clock.bEnabled, OMX_TRUE);
  EXPECT_EQ(clock.eDomain, OMX_PortDomainOther);
  EXPECT_EQ(clock.format.other.eFormat, OMX_OTHER_FormatTime);
  EXPECT_EQ(clock.nBufferAlignment, 4u);

  // The ports are 0 and 1, so 2 is the first index out of range; only the error matters here.
  PortDef(c, 2, &err);
  EXPECT_EQ(err, OMX_ErrorBadPortIndex);

  struct
  {
    OMX_INDEXTYPE index;
    OMX_U32 ports, start;
  } domains[] = {{OMX_IndexParamAudioInit, 1, 0},
                 {OMX_IndexParamOtherInit, 1, 1},
                 {OMX_IndexParamVideoInit, 0, 0},
                 {OMX_IndexParamImageInit, 0, 0}};
  for (const auto &d : domains) {
    OMX_PORT_PARAM_TYPE p;
    // Filled with junk so that the zeros expected for video and image must have been written by
    // the component, not left over from a cleared struct.
    memset(&p, 0xee, sizeof p);
    omx_init(p);
    ASSERT_EQ(c.omx()->GetParameter(c.handle(), d.index, &p), OMX_ErrorNone);
    EXPECT_EQ(p.nPorts, d.ports) << d.index;
    EXPECT_EQ(p.nStartPortNumber, d.start) << d.index;
  }

  // No device has been set up yet: no configuration can be read.
  OMX_PARAM_U32TYPE u;
  omx_init(u);
  EXPECT_EQ(c.omx()->GetConfig(c.handle(), OMX_IndexConfigAudioRenderingLatency, &u),
            OMX_ErrorInvalidState);
  // This index names a parameter, not a configuration, yet gets the same answer: the missing
  // device is noticed before the index matters.
  EXPECT_EQ(c.omx()->GetConfig(c.handle(), OMX_IndexParamPortDefinition, &u),
            OMX_ErrorInvalidState);
}

// A client drives the component through every state with the clock port
// tunnelled to a peer that supplies the clock buffer, or lets the component
// supply it.
class RenderWalk : public ::testing::TestWithParam<bool>
{
};

TEST_P(RenderWalk, LoadedIdleExecutingIdleLoaded)
{
  const bool peer_supplies = GetParam();
  RenderClient c;
  ASSERT_TRUE(c.Create());
  ASSERT_EQ(c.SetPcm(48000, 2), OMX_ErrorNone);
  ASSERT_EQ(c.SetDevice("null"), OMX_ErrorNone);

  testpeer::TestPeer peer(3);
  OMX_PARAM_PORTDEFINITIONTYPE def = peer.port_def();
  // Both ends of a tunnel must be of the same domain, and the clock port's is Other.
  def.eDomain = OMX_PortDomainOther;
  peer.set_port_def(def);
  OMX_TUNNELSETUPTYPE setup{0, peer_supplies ? OMX_BufferSupplyOutput : OMX_BufferSupplyUnspecified};
  ASSERT_EQ(c.omx()->ComponentTunnelRequest(c.handle(), 1, peer.handle(), 3, &setup),
            OMX_ErrorNone);
  // The setup struct is also the answer: the peer's offer to supply stands, and with no preference
  // given the component's input port becomes the supplier.
  EXPECT_EQ(setup.eSupplier, peer_supplies ? OMX_BufferSupplyOutput : OMX_BufferSupplyInput);

  ASSERT_EQ(c.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // UseBuffer works on the client's own memory, so these vectors must outlive the headers, which
  // are freed further down.
  std::vector<std::vector<OMX_U8>> memory(4, std::vector<OMX_U8>(8192));
  std::vector<OMX_BUFFERHEADERTYPE *> audio;
  // UseBuffer can be refused until the component has taken up the command, so it is retried each
  // millisecond, up to 5000 times. The memory index moves on only after a success, so no block is
  // registered twice.
  for (int tries = 0; audio.size() < 4 && tries < 5000; tries++) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    if (c.omx()->UseBuffer(c.handle(), &b, 0, &c, 8192, memory[audio.size()].data()) ==
        OMX_ErrorNone)
      audio.push_back(b);
    else
      usleep(1000);
  }
  ASSERT_EQ(audio.size(), 4u);
  if (peer_supplies) {
    OMX_ERRORTYPE err = OMX_ErrorUndefined;
    // The same retry for the peer's buffer, as port 1 may not accept it yet either.
    for (int tries = 0; err != OMX_ErrorNone && tries < 5000; tries++)
      if ((err = peer.supply(c.handle(), 1, 1, sizeof(OMX_TIME_MEDIATIMETYPE))) != OMX_ErrorNone)
        usleep(1000);
    ASSERT_EQ(err, OMX_ErrorNone);
  }
  ASSERT_TRUE(c.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));
  if (!peer_supplies) {
    EXPECT_EQ(peer.registered().size(), 1u) << "the component registered its buffer";
  }

  ASSERT_TRUE(c.Go(OMX_StateExecuting));
  if (!peer_supplies) {
    // The component hands its clock buffer to the peer once executing.
    ASSERT_TRUE(peer.wait_held(1));
  } else {
    // The peer's clock buffer comes straight back to it.
    peer.on_give_back([](OMX_BUFFERHEADERTYPE *b) {
      // Runs on the peer's buffer before it is handed over, so the component receives a valid
      // record with scale 0x10000.
      auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(b->pBuffer);
      memset(mt, 0, sizeof *mt);
      omx_init(*mt);
      mt->xScale = 0x10000;
    });
    EXPECT_EQ(peer.give_back(c.handle(), 1), std::vector<OMX_ERRORTYPE>{OMX_ErrorNone});
    // One held again means that the component has already returned the buffer to the peer.
    EXPECT_EQ(peer.held(), 1u);
    EXPECT_EQ(pcmoutsink_from_handle(c.handle())->timescale, 0x10000);
  }

  ASSERT_EQ(c.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // Idle is complete only once the component's own buffer is back from the peer, so it is given
  // back between the command and the wait. The refusal has to be set first, or the returned buffer
  // could go straight out again.
  if (!peer_supplies) {
    // A peer that left Executing refuses the buffer again, so it stays home.
    peer.refuse_fill(OMX_ErrorIncorrectStateOperation);
    peer.give_back(c.handle(), 1);
  }
  ASSERT_TRUE(c.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));

  ASSERT_EQ(c.Command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  // Loaded is reached only when both ports are empty. Each side frees what it supplied: the client
  // its audio headers, then the peer its clock buffer, if it brought one.
  for (OMX_BUFFERHEADERTYPE *b : audio)
    EXPECT_EQ(c.omx()->FreeBuffer(c.handle(), 0, b), OMX_ErrorNone);
  if (peer_supplies) {
    EXPECT_EQ(peer.unsupply(c.handle(), 1), OMX_ErrorNone);
  }
  ASSERT_TRUE(c.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded));
  if (!peer_supplies) {
    EXPECT_TRUE(peer.registered().empty()) << "the component handed its buffer back";
    EXPECT_EQ(peer.freed_data().size(), 1u);
  }
  // Freed here by hand because the peer and the audio memory were declared after the client and
  // would be destroyed before it.
  c.Free();
}

INSTANTIATE_TEST_SUITE_P(Supplier, RenderWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           // Bool() runs the walk with false and true; these names show in the
                           // test list which side supplied the clock buffer.
                           return std::string(p.param ? "PeerSupplies" : "RenderSupplies");
                         });
