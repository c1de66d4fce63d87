// The client's commands racing the device: a flush or a port disable while
// the worker writes to a card that keeps real time, teardown while the
// worker waits on a card that has stopped consuming, and teardown right
// after the card has gone. Every header comes back exactly once and every
// command completes within a bounded time.
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "CardFixture.h"
#include "FeedingFixture.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class DeviceRaceTest : public FeedingTest<CardPlaybackTest>
{
protected:
  void SetUp() override
  {
    FeedingTest<CardPlaybackTest>::SetUp();
    m_client.on_return = [this](OMX_BUFFERHEADERTYPE *b) {
      if (b->nInputPortIndex == 0)
        m_returns++;
    };
  }
  bool CardLogHas(const std::string &word) { return CardLogMentions(m_dir, word); }
  /// Frees the component with every header it holds, in bounded time.
  void FreeNow()
  {
    auto t0 = std::chrono::steady_clock::now();
    m_client.Free();
    EXPECT_LT(SecondsSince(t0), 2.0) << "freed promptly";
    m_audio.clear();
    m_free.clear();
    m_clock = nullptr;
  }
  /// From Idle back to Loaded, freeing every buffer.
  bool ToLoaded()
  {
    if (m_client.Command(OMX_CommandStateSet, OMX_StateLoaded) != OMX_ErrorNone)
      return false;
    for (OMX_BUFFERHEADERTYPE *b : m_audio)
      EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 0, b), OMX_ErrorNone);
    EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 1, m_clock), OMX_ErrorNone);
    m_audio.clear();
    m_free.clear();
    m_clock = nullptr;
    return m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded);
  }
  /// Takes returned headers until the client holds n (or a second passed);
  /// how many it holds.
  size_t CollectUntil(size_t n)
  {
    while (m_free.size() < n)
      if (OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(1))
        m_free.push_back(b);
      else
        break;
    return m_free.size() + m_client.ReturnedCount();
  }
  std::atomic<size_t> m_returns{0}; ///< audio headers returned
};

TEST_F(DeviceRaceTest, FlushAndPortDisableWhileTheWorkerWrites)
{
  ASSERT_EQ(m_client.SetDevice("card:48000"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(StartFeeding());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(m_client.Command(OMX_CommandFlush, 0), OMX_ErrorNone);
    bool flushed = m_client.WaitComplete(OMX_CommandFlush, 0);
    StopFeeding();
    ASSERT_TRUE(flushed);
    EXPECT_LT(SecondsSince(t0), 1.0);
    // The feeder may have sent again after the flush; a second one, with
    // nothing racing it, brings every header home (the one being written
    // once its write is done): four, none twice.
    ASSERT_EQ(m_client.Command(OMX_CommandFlush, 0), OMX_ErrorNone);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandFlush, 0));
    EXPECT_EQ(CollectUntil(4), 4u);
  }
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    m_free_refused = true;
    ASSERT_TRUE(StartFeeding());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
    bool disabled = m_client.WaitComplete(OMX_CommandPortDisable, 0);
    StopFeeding();
    ASSERT_TRUE(disabled);
    EXPECT_LT(SecondsSince(t0), 1.0);
    EXPECT_EQ(m_freed, 4u);
    EXPECT_EQ(m_client.ReturnedCount(), 0u);
    m_free_refused = false;
    ASSERT_EQ(m_client.Command(OMX_CommandPortEnable, 0), OMX_ErrorNone);
    m_audio = m_client.AllocateAudio(4);
    ASSERT_EQ(m_audio.size(), 4u);
    m_free = m_audio;
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortEnable, 0));
  }
  ASSERT_TRUE(Stop());
}

enum class Teardown { ToIdle, FreeHandle };

class StalledCardTest : public DeviceRaceTest, public ::testing::WithParamInterface<Teardown>
{
};

TEST_P(StalledCardTest, TeardownWhileTheWorkerWaitsOnACardThatStoppedConsuming)
{
  ASSERT_EQ(m_client.SetDevice("cardstall:4800"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  // 8192-byte buffers; the card holds 9600 frames past its stall point.
  std::vector<uint8_t> audio(8192, 0);
  size_t sent = 0;
  for (int i = 0; i < 100; i++) {
    while (!m_free.empty()) {
      ASSERT_EQ(SendOne(audio.data(), audio.size(), 0), OMX_ErrorNone);
      sent++;
    }
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(0.5);
    if (!b)
      break; // nothing comes back: the worker waits on the card
    m_free.push_back(b);
  }
  ASSERT_TRUE(CardLogHas("stall"));
  ASSERT_GE(sent, 7u);
  ASSERT_TRUE(m_free.empty()) << "all four are with the component";

  if (GetParam() == Teardown::ToIdle) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle, 5));
    EXPECT_LT(SecondsSince(t0), 1.0);
    EXPECT_EQ(m_client.ReturnedCount(), 4u) << "every header back, none twice";
    EXPECT_EQ(m_returns, sent);
    ASSERT_TRUE(ToLoaded());
  } else {
    FreeNow();
    EXPECT_LE(m_returns, sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, StalledCardTest,
                         ::testing::Values(Teardown::ToIdle, Teardown::FreeHandle),
                         [](const ::testing::TestParamInfo<Teardown> &i) {
                           return std::string(i.param == Teardown::ToIdle ? "to_idle"
                                                                          : "free_handle");
                         });

TEST_F(DeviceRaceTest, TeardownRightAfterTheCardHasGone)
{
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    if (round > 0) {
      m_returns = 0;
      ASSERT_TRUE(m_client.Create());
      m_client.SkipEvents(); // the last round's error
    }
    ASSERT_EQ(m_client.SetDevice("cardgone:2400"), OMX_ErrorNone);
    ASSERT_TRUE(Start(48000, 2));
    ASSERT_TRUE(SetScale(0x10000));
    ASSERT_TRUE(StartFeeding());
    bool failed = m_client.WaitEventMatching(OMX_EventError, OMX_U32(OMX_ErrorInvalidState), 0, 5);
    StopFeeding();
    ASSERT_TRUE(failed);
    // Freed at once, while the worker may still be releasing the device.
    size_t sent = m_sent;
    FreeNow();
    EXPECT_LE(m_returns, sent) << "none came back twice";
    // The worker may see the card gone between two buffers, with all four
    // queued (those the free releases); a buffer in its hands comes back.
    EXPECT_GE(m_returns + 4, sent) << "a buffer in the worker's hands came back";
    while (m_client.WaitReturned(0)) {
    } // headers of the freed handle
    RemoveCardRecord(m_dir);
  }
}

} // namespace
