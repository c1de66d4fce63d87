// The answers a standard client gets to parameters, configurations, roles,
// marks, commands on every port and tunnel requests, through the IL core.
#include <gtest/gtest.h>
#include <string.h>

#include "ILClient.h"
#include "TestPeer.h"
#include "../pcmout/VendorCalls.h"
#include "linux/gomx/gomx.h"

namespace {

// Each test gets a new component through the core, in Loaded with both ports as the component sets
// them up. Nothing is configured beforehand, so defaults can be checked.
class StandardParamsTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(m_client.Create(ILClient::kCore)); }
  OMX_COMPONENTTYPE *omx() { return m_client.omx(); }
  // Only for structures with an nPortIndex. Those without one, such as the role and the priority,
  // are cleared and passed to omx_init by hand in the tests.
  template <typename T> T Init(OMX_U32 port = 0)
  {
    T t;
    memset(&t, 0, sizeof t);
    omx_init(t);
    t.nPortIndex = port;
    return t;
  }
  ILClient m_client;
};

TEST_F(StandardParamsTest, UnknownIndexesAreUnsupported)
{
  OMX_PARAM_U32TYPE u = Init<OMX_PARAM_U32TYPE>();
  // An index that OpenMAX defines, but for video, so an audio renderer has to turn it down in all
  // four calls.
  const auto index = static_cast<OMX_INDEXTYPE>(OMX_IndexParamVideoAvc);
  EXPECT_EQ(OMX_ErrorUnsupportedIndex, omx()->GetParameter(omx(), index, &u));
  EXPECT_EQ(OMX_ErrorUnsupportedIndex, omx()->SetParameter(omx(), index, &u));
  EXPECT_EQ(OMX_ErrorUnsupportedIndex, omx()->GetConfig(omx(), index, &u));
  EXPECT_EQ(OMX_ErrorUnsupportedIndex, omx()->SetConfig(omx(), index, &u));
  // Preset to a value that is no real index, so the check below shows that the failed lookup left
  // the output alone.
  OMX_INDEXTYPE ext = OMX_IndexMax;
  EXPECT_EQ(OMX_ErrorUnsupportedIndex,
            omx()->GetExtensionIndex(omx(), const_cast<OMX_STRING>("OMX.none.index"), &ext));
  EXPECT_EQ(OMX_IndexMax, ext);
}

TEST_F(StandardParamsTest, IndexesPastTheEnumerationAreUnsupported)
{
  // As a C client may pass them: 32 bits beyond OMX_IndexMax, which the face
  // must not hand on as the enumeration.
  OMX_PARAM_U32TYPE u = Init<OMX_PARAM_U32TYPE>();
  // OMX_IndexMax is 0x7fffffff, so the first value is the one right after it and the last is the
  // largest that 32 bits hold. The vendor_ calls take the index as a plain number, which avoids
  // forming an enumeration value out of range.
  for (OMX_U32 index : {0x80000000u, 0x93939393u, 0xffffffffu}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(OMX_ErrorUnsupportedIndex, vendor_get_parameter(omx(), index, &u));
    EXPECT_EQ(OMX_ErrorUnsupportedIndex, vendor_set_parameter(omx(), index, &u));
    EXPECT_EQ(OMX_ErrorUnsupportedIndex, vendor_get_config(omx(), index, &u));
    EXPECT_EQ(OMX_ErrorUnsupportedIndex, vendor_set_config(omx(), index, &u));
  }
}

TEST_F(StandardParamsTest, RoleIsThePcmRenderer)
{
  OMX_PARAM_COMPONENTROLETYPE role;
  memset(&role, 0, sizeof role);
  omx_init(role);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamStandardComponentRole, &role));
  EXPECT_STREQ("audio_renderer.pcm", reinterpret_cast<char *>(role.cRole));
  // Setting the role the component already has is accepted, as standard clients do this during
  // set-up. Any other role is a bad parameter, even a well-formed audio one.
  EXPECT_EQ(OMX_ErrorNone, omx()->SetParameter(omx(), OMX_IndexParamStandardComponentRole, &role));
  strcpy(reinterpret_cast<char *>(role.cRole), "audio_decoder.mp3");
  EXPECT_EQ(OMX_ErrorBadParameter,
            omx()->SetParameter(omx(), OMX_IndexParamStandardComponentRole, &role));
  OMX_U8 name[OMX_MAX_STRINGNAME_SIZE] = {};
  ASSERT_EQ(OMX_ErrorNone, omx()->ComponentRoleEnum(omx(), name, 0));
  EXPECT_STREQ("audio_renderer.pcm", reinterpret_cast<char *>(name));
  // There is one role, so index 1 is already past the end.
  EXPECT_EQ(OMX_ErrorNoMore, omx()->ComponentRoleEnum(omx(), name, 1));
}

TEST_F(StandardParamsTest, DefaultPcmModeIsTheRolesOwn)
{
  auto pcm = Init<OMX_AUDIO_PARAM_PCMMODETYPE>();
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamAudioPcm, &pcm));
  EXPECT_EQ(2u, pcm.nChannels);
  EXPECT_EQ(48000u, pcm.nSamplingRate);
  EXPECT_EQ(16u, pcm.nBitPerSample);
  EXPECT_EQ(OMX_NumericalDataSigned, pcm.eNumData);
  EXPECT_EQ(OMX_EndianLittle, pcm.eEndian);
  EXPECT_EQ(OMX_TRUE, pcm.bInterleaved);
  // Only the rate and channel count change; the other fields keep the values just read, so the set
  // is known to start from a mode the component reported.
  pcm.nSamplingRate = 44100;
  pcm.nChannels = 1;
  ASSERT_EQ(OMX_ErrorNone, omx()->SetParameter(omx(), OMX_IndexParamAudioPcm, &pcm));
  // Read into a fresh structure, so that the values checked cannot be left over from the one that
  // was set.
  auto back = Init<OMX_AUDIO_PARAM_PCMMODETYPE>();
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamAudioPcm, &back));
  EXPECT_EQ(44100u, back.nSamplingRate);
  EXPECT_EQ(1u, back.nChannels);
}

TEST_F(StandardParamsTest, PortFormatsEnumerateOneEach)
{
  auto audio = Init<OMX_AUDIO_PARAM_PORTFORMATTYPE>(0);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamAudioPortFormat, &audio));
  EXPECT_EQ(OMX_AUDIO_CodingPCM, audio.eEncoding);
  // nIndex picks the entry to report. Each port has one format, at index 0, so 1 ends the
  // enumeration.
  audio.nIndex = 1;
  EXPECT_EQ(OMX_ErrorNoMore, omx()->GetParameter(omx(), OMX_IndexParamAudioPortFormat, &audio));
  auto other = Init<OMX_OTHER_PARAM_PORTFORMATTYPE>(1);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamOtherPortFormat, &other));
  EXPECT_EQ(OMX_OTHER_FormatTime, other.eFormat);
  // The ports are 0 for audio and 1 for the clock, which makes 2 the first bad index.
  audio = Init<OMX_AUDIO_PARAM_PORTFORMATTYPE>(2);
  EXPECT_EQ(OMX_ErrorBadPortIndex,
            omx()->GetParameter(omx(), OMX_IndexParamAudioPortFormat, &audio));
}

TEST_F(StandardParamsTest, PortDefinitionTakesMoreAndOtherSizedBuffers)
{
  auto def = Init<OMX_PARAM_PORTDEFINITIONTYPE>(0);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamPortDefinition, &def));
  def.nBufferCountActual = 6;
  def.nBufferSize = 16384;
  ASSERT_EQ(OMX_ErrorNone, omx()->SetParameter(omx(), OMX_IndexParamPortDefinition, &def));
  auto back = Init<OMX_PARAM_PORTDEFINITIONTYPE>(0);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamPortDefinition, &back));
  EXPECT_EQ(6u, back.nBufferCountActual);
  EXPECT_EQ(16384u, back.nBufferSize);
  // One buffer below the minimum is refused. The six set before must stay in force, since the
  // allocation loop below counts on them.
  def.nBufferCountActual = def.nBufferCountMin - 1;
  EXPECT_EQ(OMX_ErrorBadParameter,
            omx()->SetParameter(omx(), OMX_IndexParamPortDefinition, &def));
  // Loaded -> Idle then waits for all six.
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandPortDisable, 1));
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 1));
  // Sent with Command() because Go() would wait for a completion that cannot come before the
  // buffers are allocated.
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandStateSet, OMX_StateIdle));
  std::vector<OMX_BUFFERHEADERTYPE *> bufs;
  for (int i = 0; i < 6; i++) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    ASSERT_EQ(OMX_ErrorNone, omx()->AllocateBuffer(omx(), &b, 0, nullptr, 16384));
    bufs.push_back(b);
    // Events() copies the whole history and leaves the wait cursor alone, so the completion can
    // still be found by WaitComplete() after the loop.
    for (const ILEvent &e : m_client.Events()) {
      // Checked for the first five buffers only. After the sixth the completion may arrive at any
      // moment, before or after this look.
      if (i < 5) {
        EXPECT_FALSE(e.event == OMX_EventCmdComplete && e.data1 == OMX_CommandStateSet)
            << "Idle before the sixth buffer";
      }
    }
  }
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));
  // Idle with the port enabled: no more changes.
  EXPECT_EQ(OMX_ErrorIncorrectStateOperation,
            omx()->SetParameter(omx(), OMX_IndexParamPortDefinition, &def));
  // The way back mirrors the way up: the command goes first, the buffers are freed while it is
  // pending, and only then is its completion waited for.
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandStateSet, OMX_StateLoaded));
  for (OMX_BUFFERHEADERTYPE *b : bufs)
    omx()->FreeBuffer(omx(), 0, b);
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded));
}

TEST_F(StandardParamsTest, SupplierAndPriorityAreAnswered)
{
  auto sup = Init<OMX_PARAM_BUFFERSUPPLIERTYPE>(1);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamCompBufferSupplier, &sup));
  EXPECT_EQ(OMX_BufferSupplyUnspecified, sup.eBufferSupplier);
  EXPECT_EQ(OMX_ErrorNone, omx()->SetParameter(omx(), OMX_IndexParamCompBufferSupplier, &sup));
  OMX_PRIORITYMGMTTYPE pm;
  memset(&pm, 0, sizeof pm);
  omx_init(pm);
  pm.nGroupPriority = 3;
  pm.nGroupID = 7;
  ASSERT_EQ(OMX_ErrorNone, omx()->SetParameter(omx(), OMX_IndexParamPriorityMgmt, &pm));
  // Cleared between set and get, so the 3 and 7 checked below must come from the component.
  memset(&pm, 0, sizeof pm);
  omx_init(pm);
  ASSERT_EQ(OMX_ErrorNone, omx()->GetParameter(omx(), OMX_IndexParamPriorityMgmt, &pm));
  EXPECT_EQ(3u, pm.nGroupPriority);
  EXPECT_EQ(7u, pm.nGroupID);
}

// Commands on every port are reported port by port; a mark comes back with
// the client's data once its buffer has been played (here, flushed in Pause
// it is never played, so the mark stays on the buffer for the client).
TEST_F(StandardParamsTest, CommandsOnAllPortsAndMarks)
{
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandPortDisable, OMX_ALL));
  // One command for OMX_ALL gives one completion for each port. Waiting for 0 and then 1 also
  // checks their order, because the first wait would consume a completion for port 1 that came
  // ahead of it.
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 0));
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 1));
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandFlush, OMX_ALL));
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandFlush, 0));
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandFlush, 1));
  // A port that does not exist is refused by SendCommand itself, so there is no event to wait for.
  EXPECT_EQ(OMX_ErrorBadPortIndex, m_client.Command(OMX_CommandFlush, 2));
  int data = 0;
  // A mark names the component it is meant for and a pointer for the client's own use. Here that
  // is only the address of a local, whose value plays no part.
  OMX_MARKTYPE mark = {omx(), &data};
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandMarkBuffer, 0, &mark));
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandMarkBuffer, 0));
  EXPECT_TRUE(m_client.CallbacksNamedUs());
}

// A tunnel carries what both ends agree on: PCM on the audio port, time on
// the clock port.
TEST_F(StandardParamsTest, TunnelRequestChecksWhatFlows)
{
  testpeer::TestPeer peer;
  OMX_PARAM_PORTDEFINITIONTYPE def = peer.port_def();
  // The peer has to be an output, as the renderer's audio port takes data in. With the direction
  // and domain right, the encoding is the one thing left to refuse.
  def.eDir = OMX_DirOutput;
  def.eDomain = OMX_PortDomainAudio;
  def.format.audio.eEncoding = OMX_AUDIO_CodingMP3;
  peer.set_port_def(def);
  OMX_TUNNELSETUPTYPE setup = {0, OMX_BufferSupplyUnspecified};
  EXPECT_EQ(OMX_ErrorPortsNotCompatible,
            omx()->ComponentTunnelRequest(omx(), 0, peer.handle(), 0, &setup));
  // The peer is now acceptable to the audio port, yet port 1 must still refuse it because it
  // carries time. The same peer on port 0 then succeeds, which shows that the port made the
  // difference.
  def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
  peer.set_port_def(def);
  EXPECT_EQ(OMX_ErrorPortsNotCompatible,
            omx()->ComponentTunnelRequest(omx(), 1, peer.handle(), 0, &setup));
  EXPECT_EQ(OMX_ErrorNone, omx()->ComponentTunnelRequest(omx(), 0, peer.handle(), 0, &setup));
  // A null peer asks for the port to go back to working without a tunnel, and no setup structure
  // is needed for that.
  EXPECT_EQ(OMX_ErrorNone, omx()->ComponentTunnelRequest(omx(), 0, nullptr, 0, nullptr));
}

} // namespace
