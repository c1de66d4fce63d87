// A card that cannot be opened or configured, or takes no sample format the
// component can write: the transition to Executing completes, then the
// component tells the client and becomes Invalid, and the client can still
// free it (with the buffers it holds) at once.
#include <chrono>

#include "HostLog.h"
#include "CardFixture.h"

namespace {

struct RefusalCase
{
  const char *name;
  const char *device;
};

class StartFailureTest : public CardPlaybackTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(StartFailureTest, ComponentBecomesInvalidAndCanBeFreed)
{
  hostlog::Capture cap;
  ASSERT_EQ(m_client.SetDevice(GetParam().device), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2, 16, OMX_NumericalDataSigned, OMX_EndianLittle, true,
                    OMX_AUDIO_PCMModeLinear, false));
  ASSERT_TRUE(m_client.WaitEventMatching(OMX_EventError, OMX_U32(OMX_ErrorInvalidState), 0, 5));
  OMX_STATETYPE state = OMX_StateLoaded;
  ASSERT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateInvalid);
  EXPECT_GE(cap.count("ALSA error"), 1u);
  size_t errors = 0;
  for (const RenderEvent &e : m_client.Events())
    errors += e.event == OMX_EventError;
  EXPECT_EQ(errors, 1u);
  // An Invalid component takes no more audio.
  OMX_BUFFERHEADERTYPE *b = TakeBuffer();
  ASSERT_NE(b, nullptr);
  b->nFilledLen = 0;
  EXPECT_NE(m_client.omx()->EmptyThisBuffer(m_client.handle(), b), OMX_ErrorNone);

  // Freed with every header still held (the sanitizers see any leak).
  auto t0 = std::chrono::steady_clock::now();
  m_client.Free();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 1.0);
  m_audio.clear();
  m_free.clear();
  m_clock = nullptr;
}

const RefusalCase kRefusals[] = {
    {"open", "cardbusy"},
    {"hw_params", "cardnohw"},
    {"no_format_it_can_write", "cardf64"},
};

INSTANTIATE_TEST_SUITE_P(Refused, StartFailureTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace
