/*
 * Plays PCM through one component per test into a file in a temporary directory, then turns that
 * file back into samples that can be measured. Start must succeed before anything is sent, and
 * Stop undoes it. Between the two, m_audio lists every audio buffer and m_free those the test may
 * fill: sending takes a buffer out of m_free, and the waiting methods put returned ones back. The
 * free functions at the end generate a sine, decode the output and measure how closely it follows
 * a sine.
 */
#include "PlaybackFixture.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ftw.h>

void PlaybackTest::SetUp()
{
  // The device name holds 15 characters: the output file lives in the
  // current directory, a fresh one per test.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  m_old_cwd = cwd;
  // mkdtemp replaces the X characters in place, so this has to be a writable array. The resulting
  // path has 17 characters, already too long for a device name, whereas "file:o.raw" has 10.
  char tmpl[] = "/tmp/pcmoutXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  m_dir = tmpl;
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  ASSERT_TRUE(m_client.Create());
  ASSERT_EQ(m_client.SetDevice("file:o.raw"), OMX_ErrorNone);
}

// This also copes with a SetUp that failed halfway: each step is guarded by the member that SetUp
// fills once the matching step has worked.
void PlaybackTest::TearDown()
{
  // A test that left the component running still gets its buffers back.
  OMX_STATETYPE state = OMX_StateInvalid;
  if (m_client.handle() && !m_audio.empty() &&
      m_client.omx()->GetState(m_client.handle(), &state) == OMX_ErrorNone &&
      state == OMX_StateExecuting)
    Stop();
  // The component goes first, so that its worker has ended before the output file and the
  // directory are removed.
  m_client.Free();
  if (!m_old_cwd.empty()) {
    EXPECT_EQ(chdir(m_old_cwd.c_str()), 0);
  }
  if (!m_dir.empty()) {
    unlink((m_dir + "/o.raw").c_str());
    rmdir(m_dir.c_str());
  }
}

bool PlaybackTest::Start(OMX_U32 rate, OMX_U32 channels, OMX_U32 bits, OMX_NUMERICALDATATYPE num,
                         OMX_ENDIANTYPE endian, bool interleaved, OMX_AUDIO_PCMMODETYPE mode,
                         bool wait_executing)
{
  if (m_client.SetPcm(rate, channels, bits, num, endian, interleaved, mode) != OMX_ErrorNone)
    return false;
  // The transition to Idle is requested before any buffer exists and completes only when both
  // ports are populated, hence the wait after the allocations.
  if (m_client.Command(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone)
    return false;
  OMX_COMPONENTTYPE *omx = m_client.omx();
  m_audio = m_client.AllocateAudio(4);
  if (m_audio.size() != 4 ||
      omx->AllocateBuffer(m_client.handle(), &m_clock, 1, &m_client,
                          sizeof(OMX_TIME_MEDIATIMETYPE)) != OMX_ErrorNone)
    return false;
  m_free = m_audio;
  if (!m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle))
    return false;
  // Without the wait, success means only that the command was accepted, and the caller has to
  // watch for its outcome. A test whose device cannot be opened needs this.
  return wait_executing ? m_client.Go(OMX_StateExecuting)
                        : m_client.Command(OMX_CommandStateSet, OMX_StateExecuting) == OMX_ErrorNone;
}

bool PlaybackTest::Stop()
{
  if (!m_client.Go(OMX_StateIdle))
    return false;
  // Buffers freed before the component takes up the command are reported
  // with OMX_ErrorPortUnpopulated; the client waits past those events.
  if (m_client.Command(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone)
    return false;
  OMX_COMPONENTTYPE *omx = m_client.omx();
  for (OMX_BUFFERHEADERTYPE *b : m_audio)
    omx->FreeBuffer(m_client.handle(), 0, b);
  if (m_clock)
    omx->FreeBuffer(m_client.handle(), 1, m_clock);
  // The lists are emptied before the last wait, so even if that wait fails no freed header stays
  // in them and TearDown does not stop a second time.
  m_audio.clear();
  m_free.clear();
  m_clock = nullptr;
  return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded);
}

OMX_BUFFERHEADERTYPE *PlaybackTest::TakeBuffer()
{
  if (m_free.empty()) {
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
    if (!b)
      return nullptr;
    m_free.push_back(b);
  }
  // Buffers leave from the back, so after Start the fourth one allocated is sent first. The test
  // of the playing order relies on this.
  OMX_BUFFERHEADERTYPE *b = m_free.back();
  m_free.pop_back();
  return b;
}

// The caller keeps len within the size of the buffer, as it is not checked here. Once
// EmptyThisBuffer has accepted the buffer, it belongs to the component until it is returned.
OMX_ERRORTYPE PlaybackTest::SendOne(const uint8_t *bytes, size_t len, OMX_U32 flags, int64_t pts)
{
  OMX_BUFFERHEADERTYPE *b = TakeBuffer();
  if (!b)
    return OMX_ErrorTimeout;
  memcpy(b->pBuffer, bytes, len);
  b->nOffset = 0;
  b->nFilledLen = static_cast<OMX_U32>(len);
  b->nFlags = flags;
  b->nTimeStamp = omx_ticks_from_s64(pts);
  return m_client.omx()->EmptyThisBuffer(m_client.handle(), b);
}

void PlaybackTest::Send(const std::vector<uint8_t> &bytes, size_t chunk, OMX_U32 last_flags,
                        int64_t first_pts, int64_t pts_step)
{
  int64_t pts = first_pts;
  // With 10000 bytes and a chunk of 4096, the buffers hold 4096, 4096 and 1808 bytes, and the
  // third gets last_flags because 8192 + 1808 reaches the end. Empty input sends nothing, not even
  // the flags. The chunk must not be zero.
  for (size_t pos = 0; pos < bytes.size(); pos += chunk, pts += pts_step) {
    size_t len = std::min(chunk, bytes.size() - pos);
    OMX_U32 flags = pos + len == bytes.size() ? last_flags : 0;
    ASSERT_EQ(SendOne(bytes.data() + pos, len, flags, pts), OMX_ErrorNone);
  }
}

bool PlaybackTest::WaitEndOfStream(RenderEvent *ev)
{
  // The event is awaited first because it is sent before the buffer that carried the flag comes
  // back.
  return m_client.WaitEvent(OMX_EventBufferFlag, ev) && WaitAllBack();
}

bool PlaybackTest::WaitAllBack()
{
  while (m_free.size() < m_audio.size()) {
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
    if (!b)
      return false;
    m_free.push_back(b);
  }
  return true;
}

// Audio buffers returned earlier may be queued ahead of the clock buffer. They are moved to
// m_free, and with four of them the clock buffer is the fifth return at the latest.
bool PlaybackTest::SetScale(OMX_S32 scale)
{
  if (m_client.SendScale(m_clock, scale) != OMX_ErrorNone)
    return false;
  // The clock buffer comes straight back, before EmptyThisBuffer returns.
  for (size_t i = 0; i < m_audio.size() + 1; i++) {
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(5);
    if (!b)
      return false;
    if (b == m_clock)
      return true;
    m_free.push_back(b);
  }
  return false;
}

OMX_U32 PlaybackTest::Latency()
{
  OMX_PARAM_U32TYPE u;
  memset(&u, 0, sizeof u);
  omx_init(u);
  // All bits set stands for a failed query, which lets a test poll until the device has been set
  // up.
  if (m_client.omx()->GetConfig(m_client.handle(), OMX_IndexConfigAudioRenderingLatency, &u) !=
      OMX_ErrorNone)
    return ~0u;
  return static_cast<OMX_U32>(u.nU32);
}

std::vector<uint8_t> PlaybackTest::Output() const
{
  std::ifstream f(m_dir + "/o.raw", std::ios::binary);
  // The empty braces make the end-of-stream iterator. A file that does not exist yields an empty
  // vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<int16_t> SineS16(size_t frames, unsigned channels, double freq, double rate,
                             double amplitude)
{
  std::vector<int16_t> s(frames * channels);
  // All channels carry the same value. An amplitude of 1 peaks at 32767, so a larger one would not
  // fit the sample type. At 1000 Hz and 48000 frames per second, frame 12 is the first peak.
  for (size_t i = 0; i < frames; i++)
    for (unsigned c = 0; c < channels; c++)
      s[i * channels + c] = static_cast<int16_t>(
          std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * freq * double(i) / rate)));
  return s;
}

std::vector<double> S16ToDouble(const std::vector<uint8_t> &bytes)
{
  std::vector<double> out(bytes.size() / 2);
  // The low byte comes first, and the cast restores the sign: bytes 0x00 0x80 give 0x8000, which
  // is -32768. Values are not scaled to 1, and an odd last byte is dropped.
  for (size_t i = 0; i < out.size(); i++)
    out[i] = static_cast<int16_t>(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
  return out;
}

// Playback may shift the phase and change the level, so the output is compared with the best fit
// and not with the input. A weighted sum of sine and cosine covers every phase, and the constant
// takes up an offset.
double SineSnrDb(const std::vector<double> &samples, unsigned channels, unsigned ch, double freq,
                 double rate, size_t from, size_t to)
{
  // Least squares over sin, cos and a constant; the normal equations are
  // solved directly (3x3).
  double m[3][4] = {};
  for (size_t i = from; i < to; i++) {
    double w = 2 * M_PI * freq * double(i) / rate;
    double b[3] = {std::sin(w), std::cos(w), 1.0};
    double y = samples[i * channels + ch];
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++)
        m[r][c] += b[r] * b[c];
      m[r][3] += b[r] * y;
    }
  }
  // Each pass clears column p in the other two rows, which leaves a diagonal matrix and makes
  // every coefficient a single division. There is no row exchange, so the range must span enough
  // frames to keep the pivots away from zero.
  for (int p = 0; p < 3; p++)
    for (int r = 0; r < 3; r++) {
      if (r == p)
        continue;
      double f = m[r][p] / m[p][p];
      for (int c = 0; c < 4; c++)
        m[r][c] -= f * m[p][c];
    }
  double coef[3] = {m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
  double sig = 0, noise = 0;
  for (size_t i = from; i < to; i++) {
    double w = 2 * M_PI * freq * double(i) / rate;
    double fit = coef[0] * std::sin(w) + coef[1] * std::cos(w) + coef[2];
    double e = samples[i * channels + ch] - fit;
    sig += fit * fit;
    noise += e * e;
  }
  // These are sums of squares, hence the factor 10: 80 dB means the noise has one part in 100
  // million of the signal's power. The lower bound avoids a division by zero on a perfect fit.
  return 10 * std::log10(sig / std::max(noise, 1e-12));
}
