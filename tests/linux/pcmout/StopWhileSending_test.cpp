// A player that stops (goes to Idle, or disables the audio port) while its
// feeding thread keeps sending every buffer that comes back: each buffer the
// component took must be back before the command completes, and the client
// may then free its buffers and start again.
#include <gtest/gtest.h>

#include "FeedingFixture.h"

namespace {

class StopWhileSendingTest : public FeedingTest<PlaybackTest>
{
protected:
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
};

TEST_F(StopWhileSendingTest, EveryBufferIsBackBeforeIdleCompletes)
{
  // The client trusts the completion: it frees its headers and starts
  // again, so a header left queued would be read after its free.
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Start(48000, 2));
    ASSERT_TRUE(SetScale(0x10000));
    // Stop while audio flows.
    ASSERT_TRUE(StartFeeding());
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    bool idle = m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle);
    StopFeeding();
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
    m_free_refused = true;
    ASSERT_TRUE(StartFeeding());
    // The feeder frees each buffer the disabled port refuses; the disable
    // completes once all four are freed.
    ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
    bool disabled = m_client.WaitComplete(OMX_CommandPortDisable, 0);
    StopFeeding();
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
