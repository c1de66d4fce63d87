// How the decoder drives its converter, seen through the recording double.
#include <gtest/gtest.h>

#include "SubdecoderTesting.h"
#include "SubtitleTagDouble.h"

namespace
{

class ConverterCalls : public ::testing::TestWithParam<subtest::DecodeCase>
{
protected:
  void SetUp() override
  {
    tagdouble::g_calls.clear();
  }
  void TearDown() override
  {
    tagdouble::g_ready = false;
  }

  std::vector<std::string> decode(bool ready)
  {
    const subtest::DecodeCase &c = GetParam();
    tagdouble::g_ready = ready;
    CSubdecoder decoder;
    CTrackspec hints;
    hints.codec = c.codec;
    decoder.Open(hints);
    tagdouble::g_calls.clear();
    subtest::decode_exact(decoder, c.input);
    EXPECT_EQ(subtest::take_texts(decoder), c.plain);
    return tagdouble::g_calls;
  }
};

} // namespace

TEST_P(ConverterCalls, NotReadyMeansInitOnly)
{
  EXPECT_EQ(decode(false), (std::vector<std::string>{"Init", "Destroy"}));
}

// One converter per event: Init first, each span in order with a null
// language, CloseTag only after a non-empty final span, destroyed last.
TEST_P(ConverterCalls, ReadyConvertsEachSpanAndClosesAfterAFinalOne)
{
  const subtest::DecodeCase &c = GetParam();
  std::vector<std::string> want = {"Init"};
  for (const std::string &span : c.plain)
    want.push_back("Convert " + span);
  if (c.closes)
    want.push_back("Close");
  want.push_back("Destroy");
  EXPECT_EQ(decode(true), want);
}

INSTANTIATE_TEST_SUITE_P(Subdecoder, ConverterCalls, ::testing::ValuesIn(subtest::decode_cases()),
                         subtest::case_name);
