/*
 * Gives each test a temporary directory and a render component, then moves buffers between test
 * and component. Prepare() takes the component from Loaded to Pause, Send() fills and submits
 * buffers, WaitEndOfStream() collects them and Stop() goes back to Loaded. m_buffers lists every
 * allocated header and m_free those the test may fill now. A header leaves m_free when sent and
 * comes back through the client's returned queue.
 */
#include "StandardFixture.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "linux/gomx/gomx.h"

void StandardRenderTest::SetUp()
{
  testcard::Use();
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Remembered before the directory changes. An empty string tells TearDown that SetUp did not get
  // this far.
  m_old_cwd = cwd;
  char tmpl[] = "/tmp/pmil-XXXXXX";
  // mkdtemp writes the generated name over the X's, so the template has to be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  m_dir = tmpl;
  // The card records into card.raw in the current directory.
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  ASSERT_TRUE(m_client.Create(ILClient::kCore));
}

void StandardRenderTest::TearDown()
{
  // The component is released before its working directory is left and removed.
  m_client.Free();
  if (!m_old_cwd.empty()) {
    EXPECT_EQ(chdir(m_old_cwd.c_str()), 0);
  }
  if (!m_dir.empty()) {
    unlink((m_dir + "/card.raw").c_str());
    unlink((m_dir + "/card.log").c_str());
    // rmdir removes only an empty directory, so any file other than the two above would leave it
    // in place.
    rmdir(m_dir.c_str());
  }
}

bool StandardRenderTest::Prepare(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits,
                                 OMX_U32 buffer_size, const char *device)
{
  OMX_PARAM_COMPONENTROLETYPE role;
  memset(&role, 0, sizeof role);
  omx_init(role);
  strcpy(reinterpret_cast<char *>(role.cRole), "audio_renderer.pcm");
  if (omx()->SetParameter(omx(), OMX_IndexParamStandardComponentRole, &role) != OMX_ErrorNone)
    return false;
  if (m_client.SetDevice(device) != OMX_ErrorNone)
    return false;
  // With both ports disabled, the later move to Idle needs no buffers and can be waited for
  // directly.
  for (OMX_U32 port : {0u, 1u}) {
    if (m_client.Command(OMX_CommandPortDisable, port) != OMX_ErrorNone ||
        !m_client.WaitComplete(OMX_CommandPortDisable, port))
      return false;
  }
  OMX_PARAM_PORTDEFINITIONTYPE def;
  memset(&def, 0, sizeof def);
  omx_init(def);
  def.nPortIndex = 0;
  // Read first so that only the count and size change, then read back after setting, so that
  // m_size and the allocation loop use the values the component holds.
  if (omx()->GetParameter(omx(), OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone)
    return false;
  def.nBufferCountActual = 4;
  def.nBufferSize = buffer_size;
  if (omx()->SetParameter(omx(), OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone ||
      omx()->GetParameter(omx(), OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone)
    return false;
  m_size = def.nBufferSize;
  if (m_client.SetPcm(rate, channels, bits) != OMX_ErrorNone || !m_client.Go(OMX_StateIdle))
    return false;
  // Only sent here, not waited for: the enable completes once the port has all its buffers, so
  // waiting before the loop below would run into the timeout.
  if (m_client.Command(OMX_CommandPortEnable, 0) != OMX_ErrorNone)
    return false;
  for (OMX_U32 i = 0; i < def.nBufferCountActual; i++) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    // pAppPrivate is the buffer's own: callbacks must still name the client.
    if (omx()->AllocateBuffer(omx(), &b, 0, reinterpret_cast<OMX_PTR>(uintptr_t(i + 1)),
                              m_size) != OMX_ErrorNone)
      return false;
    m_buffers.push_back(b);
    m_free.push_back(b);
  }
  return m_client.WaitComplete(OMX_CommandPortEnable, 0) && m_client.Go(OMX_StatePause);
}

bool StandardRenderTest::Stop()
{
  if (!m_client.Go(OMX_StateIdle))
    return false;
  // Sent without waiting, for the same reason as the port enable: Loaded is reached only after the
  // buffers are freed.
  if (m_client.Command(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone)
    return false;
  for (OMX_BUFFERHEADERTYPE *b : m_buffers)
    omx()->FreeBuffer(omx(), 0, b);
  // Both lists hold the same headers, which are gone now, so both must be emptied.
  m_buffers.clear();
  m_free.clear();
  return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded);
}

size_t StandardRenderTest::Send(const std::vector<uint8_t> &stream, size_t pos,
                                size_t max_buffers)
{
  for (size_t sent = 0; pos < stream.size() && sent < max_buffers; sent++) {
    if (m_free.empty()) {
      OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
      if (!b)
        break;
      m_free.push_back(b);
    }
    OMX_BUFFERHEADERTYPE *b = m_free.back();
    m_free.pop_back();
    // The last buffer may be short. A stream of 44100 bytes in buffers of 1920 takes 22 full ones
    // and a 23rd of 1860 bytes, which carries the EOS flag.
    size_t n = std::min<size_t>(m_size, stream.size() - pos);
    memcpy(b->pBuffer, stream.data() + pos, n);
    b->nOffset = 0;
    b->nFilledLen = static_cast<OMX_U32>(n);
    pos += n;
    b->nFlags = pos == stream.size() ? OMX_BUFFERFLAG_EOS : 0;
    if (omx()->EmptyThisBuffer(omx(), b) != OMX_ErrorNone) {
      m_free.push_back(b);
      break;
    }
  }
  return pos;
}

bool StandardRenderTest::WaitEndOfStream()
{
  ILEvent ev;
  // data1 is the port and data2 the buffer's flags, so the event must come from port 0 with EOS
  // among them.
  if (!m_client.WaitEvent(OMX_EventBufferFlag, &ev) || ev.data1 != 0 ||
      !(ev.data2 & OMX_BUFFERFLAG_EOS))
    return false;
  // Buffers that Send() did not use are still in m_free, so only the missing ones are waited for.
  while (m_free.size() < m_buffers.size()) {
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
    if (!b)
      return false;
    m_free.push_back(b);
  }
  return true;
}

std::vector<uint8_t> RampStream(size_t frames, OMX_U32 channels, OMX_U32 bits)
{
  const size_t bytes = bits / 8;
  std::vector<uint8_t> out(frames * channels * bytes);
  // The fixed seed makes streams of the same sample size start alike, whatever their length. A
  // test that must tell two streams apart has to change one of them.
  uint32_t v = 0x1234;
  for (size_t i = 0; i < frames * channels; i++) {
    // A sequence that does not repeat within a stream, at half scale at
    // most, so that a gain shows too.
    v = v * 1103515245u + 12345u;
    // For 16 bits the mask leaves 0 to 16383, all positive. The first sample comes out as 3016.
    uint32_t s = (v >> 8) & (bits == 16 ? 0x3fffu : 0x3fffffffu);
    memcpy(&out[i * bytes], &s, bytes);
  }
  return out;
}
