// A card that stops consuming during the drain at the end of a stream: the
// drain never blocks the component. A stop or a teardown ends it at once;
// left alone, the component gives the device up as failed.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "CardFixture.h"

namespace {

enum class Then { kStop, kFree, kNothing };

struct StallCase
{
  const char *name;
  Then then;
};

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class DrainStallTest : public CardPlaybackTest, public ::testing::WithParamInterface<StallCase>
{
protected:
  /// Waits until the card's log says it stalled.
  bool WaitStalled()
  {
    for (int i = 0; i < 10000; i++) {
      if (CardLogMentions(m_dir, "stall"))
        return true;
      usleep(1000);
    }
    return false;
  }
};

TEST_P(DrainStallTest, TheDrainEndsWhateverTheDeviceDoes)
{
  // 0.5 s of stream; the card stalls 0.1 s before its end, when every frame
  // has been written (its buffer holds 0.2 s) and the drain is under way.
  ASSERT_EQ(m_client.SetDevice("cardstall:19200"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  std::vector<uint8_t> stream = PulseTrain(24000, 4800, 0, 48);
  Send(stream, 8192, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitStalled());

  auto t0 = std::chrono::steady_clock::now();
  switch (GetParam().then) {
  case Then::kStop:
    ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle, 5));
    std::printf("stalled drain: Idle completed %.3f s after it was asked\n", SecondsSince(t0));
    EXPECT_LT(SecondsSince(t0), 2.0);
    EXPECT_EQ(m_client.ReturnedCount() + m_free.size(), m_audio.size()) << "every buffer back";
    EXPECT_FALSE(m_client.WaitEvent(OMX_EventBufferFlag, nullptr, 0.01))
        << "an end never heard is not reported";
    break;
  case Then::kFree:
    m_client.Free();
    std::printf("stalled drain: freed in %.3f s\n", SecondsSince(t0));
    EXPECT_LT(SecondsSince(t0), 2.0);
    m_audio.clear();
    m_free.clear();
    m_clock = nullptr;
    break;
  case Then::kNothing: {
    RenderEvent ev{};
    ASSERT_TRUE(m_client.WaitEvent(OMX_EventError, &ev, 5));
    std::printf("stalled drain: given up %.3f s after the stall was seen\n", SecondsSince(t0));
    EXPECT_EQ(ev.data1, OMX_U32(OMX_ErrorInvalidState));
    OMX_STATETYPE state = OMX_StateLoaded;
    EXPECT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
    EXPECT_EQ(state, OMX_StateInvalid);
    EXPECT_FALSE(m_client.WaitEvent(OMX_EventBufferFlag, nullptr, 0.01));
    EXPECT_FALSE(m_client.WaitEventCount(OMX_EventError, 2, 0.01)) << "one error";
    t0 = std::chrono::steady_clock::now();
    m_client.Free();
    EXPECT_LT(SecondsSince(t0), 2.0);
    m_audio.clear();
    m_free.clear();
    m_clock = nullptr;
    break;
  }
  }
}

const StallCase kStalls[] = {
    {"StopEndsIt", Then::kStop},
    {"TeardownEndsIt", Then::kFree},
    {"LeftAloneTheDeviceIsGivenUp", Then::kNothing},
};

INSTANTIATE_TEST_SUITE_P(Card, DrainStallTest, ::testing::ValuesIn(kStalls),
                         [](const ::testing::TestParamInfo<StallCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace
