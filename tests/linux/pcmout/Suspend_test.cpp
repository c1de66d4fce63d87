// A card that suspends while the component plays. One that resumes plays on
// with nothing lost or doubled: the write meets -ESTRPIPE, recovery resumes
// the card and the same frames are written again. One that never resumes
// ends like a card that is gone: the client is told once, the buffer in hand
// comes back, none twice, and the worker stops instead of retrying.
#include <chrono>
#include <set>
#include <thread>

#include "HostLog.h"
#include "CardFixture.h"

namespace {

class SuspendTest : public CardPlaybackTest
{
};

TEST_F(SuspendTest, ResumesWithEveryFrameHeardOnceAndInOrder)
{
  hostlog::Capture cap;
  std::vector<uint8_t> audio = TwoTones(48000, 48000);
  ASSERT_EQ(m_client.SetDevice("cardsusp:20000"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(audio, 4096, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  EXPECT_EQ(m_record.Count("suspend"), 1u);
  ASSERT_EQ(m_record.segments.size(), 2u);
  EXPECT_EQ(m_record.segments[0].end, 20000u);
  EXPECT_EQ(m_record.segments[1].first, 20000u) << "it plays on where it stopped";
  EXPECT_EQ(m_record.HeardFrames(), 48000u);
  EXPECT_EQ(FirstMismatch(m_record, audio, 200), -1) << "every frame once and in order";
  EXPECT_EQ(cap.count("alsa error"), 1u) << "one write met the suspend";
  for (const RenderEvent &e : m_client.Events())
    EXPECT_NE(e.event, OMX_EventError);
}

TEST_F(SuspendTest, ASuspendThatNeverResumesEndsLikeADeviceGone)
{
  hostlog::Capture cap;
  std::vector<uint8_t> audio = TwoTones(48000, 48000);
  ASSERT_EQ(m_client.SetDevice("cardlost:20000"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  std::multiset<OMX_BUFFERHEADERTYPE *> sent, returned;
  ASSERT_TRUE(SetScale(0x10000));

  size_t pos = 0;
  const size_t chunk = 4096;
  RenderEvent error{};
  auto t_suspend = std::chrono::steady_clock::time_point::max();
  bool failed = false;
  for (int i = 0; i < 400 && !(failed = m_client.WaitEvent(OMX_EventError, &error, 0)); i++) {
    // Nothing more once the writes fail: the buffer the worker gives back
    // as it gives up would otherwise be sent again before the component is
    // Invalid, and stay queued with the handle.
    if (pos < audio.size() && !m_free.empty() && cap.count("alsa error") == 0) {
      size_t len = std::min(chunk, audio.size() - pos);
      sent.insert(m_free.back()); // the one SendOne takes
      ASSERT_EQ(SendOne(audio.data() + pos, len, pos + len == audio.size() ? OMX_BUFFERFLAG_EOS : 0),
                OMX_ErrorNone);
      pos += len;
      continue;
    }
    if (OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(0.05)) {
      returned.insert(b);
      m_free.push_back(b);
    }
    if (cap.count("alsa error") > 0 && t_suspend == std::chrono::steady_clock::time_point::max())
      t_suspend = std::chrono::steady_clock::now();
  }
  ASSERT_TRUE(failed || m_client.WaitEvent(OMX_EventError, &error, 5)) << "the client is told";
  auto t_error = std::chrono::steady_clock::now();
  EXPECT_EQ(error.data1, OMX_U32(OMX_ErrorInvalidState));
  OMX_STATETYPE state = OMX_StateLoaded;
  ASSERT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateInvalid);
  // At most one recovery pass per retry, none of them waiting: the end comes
  // soon after the first failed write, not after seconds of resume attempts.
  if (t_suspend != std::chrono::steady_clock::time_point::max()) {
    EXPECT_LT(std::chrono::duration<double>(t_error - t_suspend).count(), 0.5);
  }
  EXPECT_LE(cap.count("alsa error"), 17u) << "the retries are bounded";

  // The buffer being written came back, none came back twice, and none
  // comes back after the failure (the queued ones are the handle's now).
  auto outstanding = [&] {
    size_t n = 0;
    for (OMX_BUFFERHEADERTYPE *b : m_audio)
      n += sent.count(b) - std::min(sent.count(b), returned.count(b));
    return n;
  };
  // The one in the worker's hands may still be on its way back.
  while (outstanding() >= m_audio.size()) {
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(5);
    if (!b)
      break;
    returned.insert(b);
  }
  while (OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(0.2))
    returned.insert(b);
  for (OMX_BUFFERHEADERTYPE *b : m_audio)
    EXPECT_LE(returned.count(b), sent.count(b)) << "a buffer came back twice";
  EXPECT_LT(outstanding(), m_audio.size()) << "the buffer in the worker's hands came back";

  // Nothing keeps retrying, and the component is freed at once.
  double cpu0 = ProcessCpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a measurement window
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = (ProcessCpuSeconds() - cpu0) / wall;
  printf("suspended for good: cpu after the failure %.4f s per s; %zu write error lines\n", cpu,
         cap.count("alsa error"));
  EXPECT_LT(cpu, 0.05);
  t0 = std::chrono::steady_clock::now();
  m_client.Free();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  m_audio.clear();
  m_free.clear();
  m_clock = nullptr;

  ASSERT_TRUE(LoadRecord());
  EXPECT_EQ(m_record.Count("suspend"), 1u);
  EXPECT_EQ(m_record.HeardFrames(), 20000u);
}

} // namespace
