// At the end of a stream every frame is heard before the client is told:
// what the resampler still holds goes to the device before the drain, and a
// stream that follows in the same Executing period plays whole too.
#include <string.h>

#include "CardFixture.h"

namespace {

struct TailCase
{
  const char *name;
  OMX_U32 rate;
  OMX_U32 bits;
  OMX_NUMERICALDATATYPE num;
};

class EndOfStreamTest : public CardPlaybackTest, public ::testing::WithParamInterface<TailCase>
{
};

TEST_P(EndOfStreamTest, TwoStreamsInARowAreHeardToTheirLastFrame)
{
  const TailCase c = GetParam();
  const size_t frames = c.rate / 5 + 333; // not a whole number of buffers
  const size_t pulse = c.rate / 500;
  const bool s16 = c.bits == 16;
  std::vector<uint8_t> stream;
  if (s16) {
    // Silence, then a pulse that ends with the stream.
    stream = PulseTrain(frames, frames, frames - pulse, pulse);
  } else {
    size_t sample_bytes = c.bits / 8;
    stream.assign(frames * 2 * sample_bytes, c.num == OMX_NumericalDataUnsigned ? 0x80 : 0);
    if (c.num == OMX_NumericalDataUnsigned && sample_bytes > 1)
      for (size_t i = 0; i < stream.size(); i++)
        stream[i] = (i % sample_bytes == sample_bytes - 1) ? 0x80 : 0; // little-endian midpoint
  }

  ASSERT_EQ(m_client.SetDevice("card:48000"), OMX_ErrorNone);
  ASSERT_TRUE(Start(c.rate, 2, c.bits, c.num));
  ASSERT_TRUE(SetScale(0x10000));
  for (size_t round = 1; round <= 2; round++) {
    Send(stream, 4096, OMX_BUFFERFLAG_EOS, 0, 0);
    ASSERT_TRUE(m_client.WaitEventCount(OMX_EventBufferFlag, round)) << "end " << round;
  }
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  double per_stream = double(frames) * 48000.0 / c.rate;
  EXPECT_NEAR(double(m_record.HeardFrames()), 2 * per_stream, 4.0) << "nothing held back";
  EXPECT_EQ(m_record.Count("xrun"), 0u);
  if (s16) {
    std::vector<double> edges = RisingEdges(m_record.ChannelS16(0), 8192);
    ASSERT_EQ(edges.size(), 2u) << "each stream's closing pulse is heard";
    EXPECT_NEAR(edges[0], double(frames - pulse) * 48000.0 / c.rate, 2.0);
    EXPECT_NEAR(edges[1] - edges[0], per_stream, 3.0);
  }
}

const TailCase kTails[] = {
    {"s16_48k", 48000, 16, OMX_NumericalDataSigned},
    {"s16_44k1", 44100, 16, OMX_NumericalDataSigned},
    {"s32_44k1", 44100, 32, OMX_NumericalDataSigned},
    {"u8_22k05", 22050, 8, OMX_NumericalDataUnsigned},
};

INSTANTIATE_TEST_SUITE_P(Formats, EndOfStreamTest, ::testing::ValuesIn(kTails),
                         [](const ::testing::TestParamInfo<TailCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace
