// Built twice: with PM_CONVERTER_READY 0 against a converter whose Init
// answers false, and with 1 against the host's converter.
#include <memory>

#include <gtest/gtest.h>

#include "SubdecoderTesting.h"

using subtest::decode_exact;
using subtest::take_texts;

namespace
{

// Both builds run the same cases and differ only here: for "<i>A{x}B" the plain list is "<i>A",
// "B" and the converted one "[I]A", "B", "[/I]". The reference points into the case, so it must
// not outlive it.
const std::vector<std::string> &expected(const subtest::DecodeCase &c)
{
  return PM_CONVERTER_READY ? c.converted : c.plain;
}

class DecodeTable : public ::testing::TestWithParam<subtest::DecodeCase>
{
};

} // namespace

TEST_P(DecodeTable, GivesTheElementsAndLogsTheSkippedTags)
{
  const subtest::DecodeCase &c = GetParam();
  CSubdecoder decoder;
  CTrackspec hints;
  hints.codec = c.codec;
  // Not an ASSERT, because the cases that Open refuses go on to decode and expect their input back
  // as text.
  EXPECT_EQ(decoder.Open(hints), c.opens);

  // Starts after Open because skipped_tags turns any captured line that is not a skipped-tag line
  // into an entry that fails the comparison.
  hostlog::Capture cap;
  EXPECT_EQ(decode_exact(decoder, c.input), 4);
  EXPECT_EQ(subtest::skipped_tags(cap), c.skipped);
  // An empty expected list still requires an overlay: take_texts answers "<no overlay>" for a null
  // one.
  EXPECT_EQ(take_texts(decoder), expected(c));
}

INSTANTIATE_TEST_SUITE_P(Subdecoder, DecodeTable, ::testing::ValuesIn(subtest::decode_cases()),
                         subtest::case_name);

TEST(Subdecoder, NameAndEmptyStart)
{
  CSubdecoder decoder;
  EXPECT_STREQ(decoder.GetName(), "Text Subtitle Decoder");
  EXPECT_EQ(decoder.GetOverlay(), nullptr);
}

TEST(Subdecoder, OverlayIsATextOverlayWithZeroTimes)
{
  CSubdecoder decoder;
  std::unique_ptr<BYTE[]> bytes(new BYTE[2]{'h', 'i'});
  // Called directly because decode_exact passes 0.0 for both times; only non-zero arguments show
  // that the overlay's zeros do not come from the caller.
  EXPECT_EQ(decoder.Decode(bytes.get(), 2, 12.5, 3.0), 4);
  std::unique_ptr<COMXOverlay> overlay(decoder.GetOverlay());
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->IsOverlayType(OMXOVERLAY_TYPE_TEXT));
  EXPECT_EQ(overlay->iPTSStartTime, 0.0);
  EXPECT_EQ(overlay->iPTSStopTime, 0.0);
}

TEST(Subdecoder, GetOverlayHandsOverOnce)
{
  CSubdecoder decoder;
  decode_exact(decoder, "once");
  std::unique_ptr<COMXOverlay> first(decoder.GetOverlay());
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(decoder.GetOverlay(), nullptr);
}

TEST(Subdecoder, ASecondDecodeReplacesAnOverlayNotTaken)
{
  // The first overlay is deleted by the second call (LSan reports it otherwise).
  CSubdecoder decoder;
  decode_exact(decoder, "first");
  decode_exact(decoder, "second");
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{"second"});
  // Null here means the first overlay was replaced, not queued behind the second.
  EXPECT_EQ(decoder.GetOverlay(), nullptr);
}

TEST(Subdecoder, DisposeResetAndFlushDropTheHeldOverlay)
{
  void (CSubdecoder::*drops[])() = {&CSubdecoder::Dispose, &CSubdecoder::Reset,
                                    &CSubdecoder::Flush};
  for (auto drop : drops) {
    // A fresh decoder for each method, so that no earlier drop can account for the result.
    CSubdecoder decoder;
    decode_exact(decoder, "x");
    (decoder.*drop)();
    EXPECT_EQ(decoder.GetOverlay(), nullptr);
    (decoder.*drop)(); // harmless when empty
  }
}

TEST(Subdecoder, DestroyingTheDecoderDeletesAHeldOverlay)
{
  auto *decoder = new CSubdecoder();
  decode_exact(*decoder, "kept");
  // Deleting through the base pointer also relies on the base class having a virtual destructor.
  COMXOverlayCodec *codec = decoder;
  delete codec; // LSan reports the overlay if it survives
}

TEST(Subdecoder, FieldSkipFollowsTheLastOpen)
{
  const std::string event = "0,0,Default,,0,0,0,,text";
  CSubdecoder decoder;
  decode_exact(decoder, event); // never opened: nothing skipped
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{event});

  CTrackspec hints;
  hints.codec = AV_CODEC_ID_ASS;
  ASSERT_TRUE(decoder.Open(hints));
  decode_exact(decoder, event);
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{"text"});

  // A refused Open still takes effect: the skipping turned on for ASS is off again afterwards.
  hints.codec = AV_CODEC_ID_TEXT;
  EXPECT_FALSE(decoder.Open(hints));
  decode_exact(decoder, event);
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{event});

  // Two Opens with no Decode between them: the second alone must decide, so nothing of the SSA
  // setting may remain.
  hints.codec = AV_CODEC_ID_SSA;
  ASSERT_TRUE(decoder.Open(hints));
  hints.codec = AV_CODEC_ID_SUBRIP;
  ASSERT_TRUE(decoder.Open(hints));
  decode_exact(decoder, event);
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{event});
}

TEST(Subdecoder, NoDataOrANegativeSizeIsAnEmptyEvent)
{
  CSubdecoder decoder;
  EXPECT_EQ(decoder.Decode(nullptr, 5, 0, 0), 4);
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{});
  std::unique_ptr<BYTE[]> bytes(new BYTE[1]{'x'});
  EXPECT_EQ(decoder.Decode(bytes.get(), -3, 0, 0), 4);
  EXPECT_EQ(take_texts(decoder), std::vector<std::string>{});
}

TEST(Subdecoder, TheEighthCommaEndsTheFieldsWhereverItFalls)
{
  // A first field of every width moves the eighth comma over each offset of a
  // machine word, in events shorter and longer than one. A '-' (',' + 1)
  // after a comma must not count as one.
  CTrackspec hints;
  hints.codec = AV_CODEC_ID_ASS;
  // Opened once for all the events below, so the comma count must start afresh in each Decode.
  CSubdecoder decoder;
  ASSERT_TRUE(decoder.Open(hints));
  for (const char *after : {"", "-"}) {
    // The eighth comma lands at offset width + 7 without dashes (7 to 26) and at width + 14 with
    // them (14 to 33).
    for (size_t width = 0; width < 20; width++) {
      std::string fields(width, 'x');
      // The first comma gets no dash before it, so each '-' directly follows a comma: width 2
      // gives "xx,-,-,-,-,-,-,-,".
      for (int f = 0; f < 8; f++)
        fields += std::string(f ? after : "") + ",";
      // Commas after the eighth belong to the text, and an empty text gives no element rather than
      // an empty one.
      for (const std::string text : {"", "t", "a,b-c,-d", "text after the fields"}) {
        SCOPED_TRACE(fields + text);
        decode_exact(decoder, fields + text);
        EXPECT_EQ(take_texts(decoder),
                  text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
      }
      // Without the eighth comma the whole event is fields.
      decode_exact(decoder, fields.substr(0, fields.size() - 1));
      EXPECT_EQ(take_texts(decoder), std::vector<std::string>{});
    }
  }
}
