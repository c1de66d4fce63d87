// Plays through real ALSA (the file plugin) and real libswresample, and
// checks what would have been heard.
#include <cmath>
#include <unistd.h>

#include "HostLog.h"

#include "PlaybackFixture.h"

namespace {

std::vector<uint8_t> Bytes(const std::vector<int16_t> &s)
{
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); i++) {
    b[2 * i] = static_cast<uint8_t>(s[i]);
    b[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
  }
  return b;
}

} // namespace

TEST_F(PlaybackTest, SineComesOutWholeAtTheSameFrequency)
{
  const size_t frames = 48000;
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(Bytes(SineS16(frames, 2, 1000, 48000)), 4096, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());

  std::vector<double> out = S16ToDouble(Output());
  size_t out_frames = out.size() / 2;
  // Whole: the resampler's tail is written before the end of stream.
  EXPECT_NEAR(double(out_frames), double(frames), 2.0);
  double snr = SineSnrDb(out, 2, 0, 1000, 48000, 256, out_frames - 256);
  RecordProperty("snr_db", std::to_string(snr));
  std::printf("sine 1 kHz, 48 kHz stereo S16, 4096-byte buffers: %zu frames in, %zu out, "
              "SNR %.1f dB\n",
              frames, out_frames, snr);
  EXPECT_GE(snr, 80.0);
}

// One playback per scale, each with a fixture of its own.
class ScaleTest : public PlaybackTest
{
public:
  using PlaybackTest::SetUp;
  using PlaybackTest::TearDown;
  size_t FramesOut(OMX_S32 scale, size_t buffers)
  {
    EXPECT_TRUE(Start(48000, 2));
    EXPECT_TRUE(SetScale(scale));
    Send(Bytes(SineS16(buffers * 1024, 2, 440, 48000)), 4096, OMX_BUFFERFLAG_EOS);
    EXPECT_TRUE(WaitEndOfStream());
    EXPECT_TRUE(Stop());
    return Output().size() / 4;
  }
  void TestBody() override {}
};

TEST(PlaybackScale, StretchAddsAndSqueezeRemovesFramesPerBuffer)
{
  struct Case
  {
    OMX_S32 scale;
    long per_buffer; // 1024 * (65536 - scale) / scale: 1024 frames play for 1024 / scale
    double tail;     // the resampler's held-back tail (32 frames) is stretched too
  } cases[] = {{0x10000 - 656, 10, 1},  {0x10000 + 656, -10, 1}, {0x8000, 1024, 34},
               {0x20000, -512, 17},     {255, 0, 1},             {0x20001, 0, 1}};

  auto run = [](OMX_S32 scale, size_t buffers) {
    ScaleTest t;
    t.SetUp();
    size_t n = t.FramesOut(scale, buffers);
    t.TearDown();
    return n;
  };
  // Over 40 more buffers the resampler's held-back tail cancels out.
  size_t base40 = run(0x10000, 40), base80 = run(0x10000, 80);
  EXPECT_EQ(base80 - base40, 40u * 1024);
  for (const Case &c : cases) {
    size_t n40 = run(c.scale, 40), n80 = run(c.scale, 80);
    long per_buffer = (long(n80) - long(n40) - 40 * 1024) / 40;
    std::printf("scale %#x: %zu frames out for 40 buffers of 1024, %zu for 80 (unstretched "
                "%zu, %zu): %+ld per buffer\n",
                unsigned(c.scale), n40, n80, base40, base80, per_buffer);
    EXPECT_EQ(long(n80) - long(n40), 40 * (1024 + c.per_buffer)) << c.scale;
    EXPECT_NEAR(double(n40), double(base40) + 40.0 * double(c.per_buffer), c.tail) << c.scale;
  }
}

TEST_F(PlaybackTest, ScaleZeroHoldsBuffersThenPlaysThemInOrder)
{
  ASSERT_TRUE(Start(48000, 2));
  // The worker has set the device up once GetConfig answers.
  for (int i = 0; i < 500 && Latency() == ~0u; i++)
    usleep(2000);
  std::vector<uint8_t> silence(400, 0);
  std::vector<OMX_U32> latencies;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(SendOne(silence.data(), silence.size(), 0), OMX_ErrorNone);
    latencies.push_back(Latency());
  }
  usleep(50000);
  EXPECT_EQ(m_client.ReturnedCount(), 0u) << "nothing plays while the scale is 0";
  // 400 bytes of stereo S16 are 100 frames; the device is not running.
  EXPECT_EQ(latencies, (std::vector<OMX_U32>{100, 200, 300}));

  std::vector<OMX_BUFFERHEADERTYPE *> order;
  m_client.on_return = [&](OMX_BUFFERHEADERTYPE *b) { order.push_back(b); };
  std::vector<OMX_BUFFERHEADERTYPE *> sent(m_audio.begin(), m_audio.end());
  ASSERT_TRUE(SetScale(0x10000));
  ASSERT_EQ(SendOne(silence.data(), silence.size(), OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
  ASSERT_TRUE(WaitEndOfStream());
  m_client.on_return = nullptr;
  ASSERT_EQ(order.size(), 5u); // the clock buffer, then the four audio buffers
  // Taken from the back of the free list: the fourth, third, second buffer,
  // then the first one for the end of stream.
  EXPECT_EQ(order[1], sent[3]);
  EXPECT_EQ(order[2], sent[2]);
  EXPECT_EQ(order[3], sent[1]);
  EXPECT_EQ(order[4], sent[0]);
  ASSERT_TRUE(Stop());
}

TEST_F(PlaybackTest, EndOfStreamIsReportedAfterTheDrainAndBeforeTheBufferReturns)
{
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));
  size_t events_at_return = ~size_t(0);
  m_client.on_return = [&](OMX_BUFFERHEADERTYPE *b) {
    if (b->nFlags & OMX_BUFFERFLAG_EOS)
      events_at_return = m_client.Events().size();
  };
  std::vector<uint8_t> audio = Bytes(SineS16(1024, 2, 440, 48000));
  const OMX_U32 flags = OMX_BUFFERFLAG_CODECCONFIG | OMX_BUFFERFLAG_EOS;
  ASSERT_EQ(SendOne(audio.data(), audio.size(), flags), OMX_ErrorNone);
  RenderEvent ev{};
  ASSERT_TRUE(WaitEndOfStream(&ev));
  m_client.on_return = nullptr;
  EXPECT_EQ(ev.data1, 0u);
  EXPECT_EQ(ev.data2, flags);
  std::vector<RenderEvent> events = m_client.Events();
  ASSERT_EQ(events.back().event, OMX_EventBufferFlag);
  EXPECT_EQ(events_at_return, events.size()) << "the event comes before the buffer";
  ASSERT_TRUE(Stop());
  EXPECT_TRUE(Output().empty()) << "a codec-configuration buffer is not played";
}

TEST_F(PlaybackTest, DeviceThatCannotBeOpenedMakesTheComponentInvalid)
{
  hostlog::Capture cap;
  ASSERT_EQ(m_client.SetDevice("nosuchdevice"), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2, 16, OMX_NumericalDataSigned, OMX_EndianLittle, true,
                    OMX_AUDIO_PCMModeLinear, false));
  // The worker fails on its own thread, so the two events may come in
  // either order.
  EXPECT_TRUE(m_client.WaitEventMatching(OMX_EventCmdComplete, OMX_CommandStateSet,
                                         OMX_StateExecuting))
      << "the transition itself completes";
  EXPECT_TRUE(m_client.WaitEventMatching(OMX_EventError, OMX_U32(OMX_ErrorInvalidState), 0));
  OMX_STATETYPE state;
  ASSERT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateInvalid);
  EXPECT_EQ(cap.count("pcmoutsink_worker: ALSA error: ", 2), 1u);
  EXPECT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorInvalidState);
  for (OMX_BUFFERHEADERTYPE *b : m_audio)
    m_client.omx()->FreeBuffer(m_client.handle(), 0, b);
  m_client.omx()->FreeBuffer(m_client.handle(), 1, m_clock);
  m_audio.clear();
  m_clock = nullptr;
  // Freeing joins the worker that ended by itself.
  m_client.Free();
}

TEST_F(PlaybackTest, GoingToIdleReturnsBuffersThatWereNotPlayed)
{
  ASSERT_TRUE(Start(48000, 2));
  std::vector<uint8_t> silence(400, 0);
  for (int i = 0; i < 2; i++)
    ASSERT_EQ(SendOne(silence.data(), silence.size(), 0), OMX_ErrorNone);
  size_t events_at_last_return = 0;
  m_client.on_return = [&](OMX_BUFFERHEADERTYPE *) {
    events_at_last_return = m_client.Events().size();
  };
  // The scale is still 0: both wait in the play queue until the transition.
  ASSERT_TRUE(m_client.Go(OMX_StateIdle));
  m_client.on_return = nullptr;
  EXPECT_EQ(m_client.ReturnedCount(), 2u);
  std::vector<RenderEvent> events = m_client.Events();
  EXPECT_LT(events_at_last_return, events.size()) << "returned before the completion";
  EXPECT_EQ(events.back().event, OMX_EventCmdComplete);
  while (m_client.ReturnedCount() > 0)
    m_free.push_back(m_client.WaitReturned());
  EXPECT_TRUE(Output().empty());
  ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  for (OMX_BUFFERHEADERTYPE *b : m_audio)
    m_client.omx()->FreeBuffer(m_client.handle(), 0, b);
  m_client.omx()->FreeBuffer(m_client.handle(), 1, m_clock);
  m_audio.clear();
  m_clock = nullptr;
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateLoaded));
}
