#pragma once
// A player's feeding thread: it sends every buffer it holds or gets back,
// until told to stop, as a player does while the user stops or seeks.
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlaybackFixture.h"

/// Bytes of each audio buffer sent: 256 stereo S16 frames.
constexpr size_t kFeedChunk = 1024;

template <typename Base> class FeedingTest : public Base
{
protected:
  void TearDown() override
  {
    StopFeeding();
    Base::TearDown();
  }

  /// Starts the feeder and waits (10 s at most) until it has sent `warm_up`
  /// buffers; false if it did not.
  bool StartFeeding(size_t warm_up = 8)
  {
    m_stop = false;
    m_sent = 0;
    m_freed = 0;
    m_feeder = std::thread([this] { Feed(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_sent < warm_up && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return m_sent >= warm_up;
  }

  void StopFeeding()
  {
    m_stop = true;
    if (m_feeder.joinable())
      m_feeder.join();
  }

  /// Buffers with the client (feeder stopped): kept, or returned and not
  /// yet taken.
  size_t WithClient() { return this->m_free.size() + this->m_client.ReturnedCount(); }

  /// A buffer the component refuses is freed (the client is disabling the
  /// port) rather than kept.
  std::atomic<bool> m_free_refused{false};
  std::atomic<size_t> m_sent{0};
  std::atomic<size_t> m_freed{0};

private:
  void Feed()
  {
    RenderClient &client = this->m_client;
    std::vector<OMX_BUFFERHEADERTYPE *> hand;
    hand.swap(this->m_free);
    while (!m_stop) {
      while (OMX_BUFFERHEADERTYPE *b = client.WaitReturned(0.001))
        hand.push_back(b);
      for (OMX_BUFFERHEADERTYPE *b : hand) {
        memset(b->pBuffer, 0, kFeedChunk);
        b->nOffset = 0;
        b->nFilledLen = kFeedChunk;
        b->nFlags = 0;
        if (client.omx()->EmptyThisBuffer(client.handle(), b) == OMX_ErrorNone) {
          m_sent++;
        } else if (m_free_refused) {
          EXPECT_EQ(client.omx()->FreeBuffer(client.handle(), 0, b), OMX_ErrorNone);
          m_freed++;
        } else {
          this->m_free.push_back(b);
        }
      }
      hand.clear();
    }
  }

  std::atomic<bool> m_stop{false};
  std::thread m_feeder;
};
