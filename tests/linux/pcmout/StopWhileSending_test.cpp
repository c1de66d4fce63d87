// A player that stops (goes to Idle, or disables the audio port) while its
// feeding thread keeps sending every buffer that comes back: each buffer the
// component took must be back before the command completes, and the client
// may then free its buffers and start again.
#include <string.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "PlaybackFixture.h"

namespace {

/// Bytes of each audio buffer sent: 256 stereo frames, played in no time by
/// the file device.
constexpr size_t kChunk = 1024;

class StopWhileSendingTest : public PlaybackTest
{
protected:
  /// Sends every buffer it holds or gets back until told to stop; one the
  /// component refuses goes to `refused` (freed there when `free_refused`).
  void Feed()
  {
    std::vector<OMX_BUFFERHEADERTYPE *> hand;
    hand.swap(m_free);
    while (!m_stop) {
      while (OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(0.001))
        hand.push_back(b);
      for (OMX_BUFFERHEADERTYPE *b : hand) {
        memset(b->pBuffer, 0, kChunk);
        b->nOffset = 0;
        b->nFilledLen = kChunk;
        b->nFlags = 0;
        if (m_client.omx()->EmptyThisBuffer(m_client.handle(), b) == OMX_ErrorNone) {
          m_sent++;
        } else if (m_free_refused) {
          EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 0, b), OMX_ErrorNone);
          m_freed++;
        } else {
          m_free.push_back(b);
        }
      }
      hand.clear();
    }
  }

  /// Buffers with the client now: kept by the feeder, or returned and not
  /// yet taken.
  size_t WithClient() { return m_free.size() + m_client.ReturnedCount(); }

  /// From Idle back to Loaded, freeing every buffer.
  bool ToLoaded()
  {
    if (m_client.Command(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone)
      return false;
    while (m_client.ReturnedCount() > 0)
      m_client.WaitReturned();
    for (OMX_BUFFERHEADERTYPE *b : m_audio)
      EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 0, b), OMX_ErrorNone);
    EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 1, m_clock), OMX_ErrorNone);
    m_audio.clear();
    m_free.clear();
    m_clock = nullptr;
    return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded);
  }

  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_free_refused{false};
  std::atomic<size_t> m_sent{0};
  std::atomic<size_t> m_freed{0};
};

TEST_F(StopWhileSendingTest, EveryBufferIsBackBeforeIdleCompletes)
{
  // The client trusts the completion: it frees its headers and starts
  // again, so a header left queued would be read after its free.
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Start(48000, 2));
    ASSERT_TRUE(SetScale(0x10000));
    m_stop = false;
    m_sent = 0;
    std::thread feeder([this] { Feed(); });
    // Stop while audio flows.
    while (m_sent < 8)
      std::this_thread::yield();
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    bool idle = m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle);
    m_stop = true;
    feeder.join();
    ASSERT_TRUE(idle);
    // After the completion the component takes no buffer and returns none,
    // so what the client holds now is what it held then.
    EXPECT_EQ(WithClient(), 4u) << "buffers still with the component after Idle";
    ASSERT_TRUE(ToLoaded());
  }
}

TEST_F(StopWhileSendingTest, EveryBufferComesBackForAnAudioPortDisable)
{
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE(round);
    m_stop = false;
    m_sent = 0;
    m_freed = 0;
    m_free_refused = true;
    std::thread feeder([this] { Feed(); });
    while (m_sent < 8)
      std::this_thread::yield();
    // The feeder frees each buffer the disabled port refuses; the disable
    // completes once all four are freed.
    ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
    bool disabled = m_client.WaitComplete(OMX_CommandPortDisable, 0);
    m_stop = true;
    feeder.join();
    ASSERT_TRUE(disabled);
    EXPECT_EQ(m_freed, 4u);
    EXPECT_EQ(m_client.ReturnedCount(), 0u);

    ASSERT_EQ(m_client.Command(OMX_CommandPortEnable, 0), OMX_ErrorNone);
    m_audio = m_client.AllocateAudio(4);
    ASSERT_EQ(m_audio.size(), 4u);
    m_free = m_audio;
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortEnable, 0));
  }
}

} // namespace
