// The render component through the IL core, driven as a standard client
// drives a PCM renderer: what it plays, Pause, flush, volume and mute, the
// states, and the answers to parameters and configurations.
#include <string.h>

#include "StandardFixture.h"
#include "linux/gomx/gomx.h"

namespace {

struct Format
{
  const char *name;
  OMX_U32 rate, channels, bits;
};

class StandardPlayTest : public StandardRenderTest, public ::testing::WithParamInterface<Format>
{
};

// The clock port disabled, as the client leaves it: the stream plays at the
// device's pace, every frame once and in order, and the callbacks name the
// client whatever the buffers' pAppPrivate.
TEST_P(StandardPlayTest, PlaysEveryFrameWithTheClockPortLeftAlone)
{
  const Format f = GetParam();
  ASSERT_TRUE(Prepare(f.rate, f.channels, f.bits));
  std::vector<uint8_t> stream = RampStream(f.rate / 2, f.channels, f.bits);
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  EXPECT_EQ(stream.size(), Send(stream, 0));
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());
  EXPECT_EQ(f.rate, m_record.rate);
  EXPECT_EQ(f.channels, m_record.channels);
  ASSERT_EQ(stream.size(), m_record.raw.size());
  EXPECT_TRUE(m_record.raw == stream) << "not bit-exact";
  EXPECT_TRUE(m_client.CallbacksNamedUs());
}

INSTANTIATE_TEST_SUITE_P(Formats, StandardPlayTest,
                         ::testing::Values(Format{"s16_48k_stereo", 48000, 2, 16},
                                           Format{"s16_44k_mono", 44100, 1, 16},
                                           Format{"s32_44k_stereo", 44100, 2, 32},
                                           Format{"s16_48k_6ch", 48000, 6, 16}),
                         [](const ::testing::TestParamInfo<Format> &i) { return i.param.name; });

// Pause silences the card at once (it is paused, not run dry), and Executing
// goes on where it stopped: nothing lost, nothing played twice.
TEST_F(StandardRenderTest, PauseHoldsAndResumeGoesOnWhereItStopped)
{
  ASSERT_TRUE(Prepare(48000, 2, 16));
  std::vector<uint8_t> stream = RampStream(48000, 2, 16);
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  size_t pos = Send(stream, 0, 20);
  ASSERT_TRUE(m_client.Go(OMX_StatePause));
  EXPECT_EQ(OMX_StatePause, m_client.State());
  // Paused, buffers are still taken: they wait.
  pos = Send(stream, pos, m_free.size());
  bool paused = false;
  for (int i = 0; i < 1000 && !paused; i++) {
    paused = m_record.Load(m_dir + "/card") && m_record.Count("pause") > 0;
    if (!paused)
      usleep(10000);
  }
  EXPECT_TRUE(paused) << "the card was not paused";
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  EXPECT_EQ(stream.size(), Send(stream, pos));
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());
  EXPECT_EQ(0u, m_record.Count("xrun"));
  ASSERT_EQ(stream.size(), m_record.raw.size());
  EXPECT_TRUE(m_record.raw == stream);
}

// Paused with buffers waiting, a flush gives every one back; the next
// stream plays from its own start.
TEST_F(StandardRenderTest, FlushInPauseGivesEveryBufferBack)
{
  ASSERT_TRUE(Prepare(48000, 2, 16));
  std::vector<uint8_t> first = RampStream(4800, 2, 16);
  Send(first, 0, 4);
  ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandFlush, 0));
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandFlush, 0));
  for (size_t i = 0; i < 4; i++) {
    OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned();
    ASSERT_NE(nullptr, b) << "buffer " << i << " not given back";
    m_free.push_back(b);
  }
  std::vector<uint8_t> second = RampStream(9600, 2, 16);
  second[0] ^= 0x55; // not the first stream's start
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  Send(second, 0);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());
  EXPECT_TRUE(m_record.raw == second);
}

struct GainCase
{
  const char *name;
  OMX_BOOL mute;
  OMX_S32 volume; ///< linear, 0..100
  int num, den;   ///< expected sample = sent * num / den
};

class StandardGainTest : public StandardRenderTest, public ::testing::WithParamInterface<GainCase>
{
};

TEST_P(StandardGainTest, VolumeAndMuteAreHeard)
{
  const GainCase c = GetParam();
  OMX_AUDIO_CONFIG_VOLUMETYPE vol;
  memset(&vol, 0, sizeof vol);
  omx_init(vol);
  vol.nPortIndex = 0;
  ASSERT_EQ(OMX_ErrorNone, omx()->GetConfig(omx(), OMX_IndexConfigAudioVolume, &vol));
  EXPECT_EQ(100, vol.sVolume.nValue);
  vol.bLinear = OMX_TRUE;
  vol.sVolume.nValue = c.volume;
  ASSERT_EQ(OMX_ErrorNone, omx()->SetConfig(omx(), OMX_IndexConfigAudioVolume, &vol));
  OMX_AUDIO_CONFIG_MUTETYPE mute;
  memset(&mute, 0, sizeof mute);
  omx_init(mute);
  mute.nPortIndex = 0;
  mute.bMute = c.mute;
  ASSERT_EQ(OMX_ErrorNone, omx()->SetConfig(omx(), OMX_IndexConfigAudioMute, &mute));
  mute.bMute = OMX_FALSE;
  ASSERT_EQ(OMX_ErrorNone, omx()->GetConfig(omx(), OMX_IndexConfigAudioMute, &mute));
  EXPECT_EQ(c.mute, mute.bMute);

  ASSERT_TRUE(Prepare(48000, 2, 16));
  std::vector<uint8_t> stream = RampStream(4800, 2, 16);
  ASSERT_TRUE(m_client.Go(OMX_StateExecuting));
  Send(stream, 0);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());
  ASSERT_EQ(stream.size(), m_record.raw.size());
  for (size_t i = 0; i < stream.size(); i += 2) {
    int16_t sent, heard;
    memcpy(&sent, &stream[i], 2);
    memcpy(&heard, &m_record.raw[i], 2);
    ASSERT_NEAR(sent * c.num / c.den, heard, 1) << "sample " << i / 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Gains, StandardGainTest,
                         ::testing::Values(GainCase{"full", OMX_FALSE, 100, 1, 1},
                                           GainCase{"half", OMX_FALSE, 50, 1, 2},
                                           GainCase{"muted", OMX_TRUE, 100, 0, 1},
                                           GainCase{"silent", OMX_FALSE, 0, 0, 1}),
                         [](const ::testing::TestParamInfo<GainCase> &i) { return i.param.name; });

// State commands with both ports disabled (no buffers to give), in the
// order sent: each answered as the standard's state table says.
TEST_F(StandardRenderTest, StatesAsTheStandardTableSays)
{
  ASSERT_EQ(OMX_ErrorNone, m_client.SetDevice("null"));
  for (OMX_U32 port : {0u, 1u}) {
    ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandPortDisable, port));
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, port));
  }
  struct Step
  {
    OMX_STATETYPE to;
    OMX_ERRORTYPE result;
  };
  const Step steps[] = {
      {OMX_StateLoaded, OMX_ErrorSameState},
      {OMX_StateExecuting, OMX_ErrorIncorrectStateTransition},
      {OMX_StatePause, OMX_ErrorIncorrectStateTransition},
      {OMX_StateWaitForResources, OMX_ErrorNone},
      {OMX_StateExecuting, OMX_ErrorIncorrectStateTransition},
      {OMX_StateLoaded, OMX_ErrorNone},
      {OMX_StateWaitForResources, OMX_ErrorNone},
      {OMX_StateIdle, OMX_ErrorNone},
      {OMX_StateWaitForResources, OMX_ErrorIncorrectStateTransition},
      {OMX_StatePause, OMX_ErrorNone},
      {OMX_StatePause, OMX_ErrorSameState},
      {OMX_StateLoaded, OMX_ErrorIncorrectStateTransition},
      {OMX_StateExecuting, OMX_ErrorNone},
      {OMX_StatePause, OMX_ErrorNone},
      {OMX_StateIdle, OMX_ErrorNone},
      {OMX_StateExecuting, OMX_ErrorNone},
      {OMX_StateIdle, OMX_ErrorNone},
      {OMX_StateLoaded, OMX_ErrorNone},
  };
  // All sent at once: each is planned from where the ones before lead.
  for (const Step &s : steps)
    ASSERT_EQ(OMX_ErrorNone, m_client.Command(OMX_CommandStateSet, s.to));
  std::vector<ILEvent> results;
  ASSERT_TRUE(m_client.WaitCommandEvents(2 + sizeof steps / sizeof steps[0], &results));
  results.erase(results.begin(), results.begin() + 2); // the port disables above
  OMX_STATETYPE state = OMX_StateLoaded;
  for (size_t i = 0; i < results.size(); i++) {
    const Step &s = steps[i];
    if (s.result == OMX_ErrorNone) {
      EXPECT_EQ(OMX_EventCmdComplete, results[i].event) << "step " << i;
      EXPECT_EQ(static_cast<OMX_U32>(s.to), results[i].data2) << "step " << i;
      state = s.to;
    } else {
      EXPECT_EQ(OMX_EventError, results[i].event) << "step " << i;
      EXPECT_EQ(static_cast<OMX_U32>(s.result), results[i].data1) << "step " << i;
    }
  }
  EXPECT_EQ(OMX_StateLoaded, state);
  EXPECT_EQ(OMX_StateLoaded, m_client.State());
  EXPECT_TRUE(m_client.CallbacksNamedUs());
}

} // namespace
