#pragma once
// Helpers and the case table shared by the decoder suites. They are built
// twice: against a converter that is not ready (plain text elements) and
// against the host's converter; each case holds what both should give.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "Subdecoder.h"

namespace subtest
{

/// Decodes exactly input.size() bytes from a heap block of that size with no
/// terminator, so that ASan reports any read past the event.
inline int decode_exact(CSubdecoder &decoder, const std::string &input)
{
  std::unique_ptr<BYTE[]> bytes(new BYTE[input.size()]);
  if (!input.empty())
    memcpy(bytes.get(), input.data(), input.size());
  return decoder.Decode(bytes.get(), static_cast<int>(input.size()), 0.0, 0.0);
}

/// The texts of a text overlay's elements, in list order. Also checks the
/// list's shape, which every overlay must keep.
inline std::vector<std::string> texts(const COMXOverlayText &overlay)
{
  std::vector<std::string> out;
  const COMXOverlayText::CElement *last = nullptr;
  for (auto *e = overlay.m_pHead; e; e = e->pNext) {
    if (!e->IsElementType(COMXOverlayText::ELEMENT_TYPE_TEXT))
      out.push_back("<not a text element>");
    else
      out.push_back(static_cast<const COMXOverlayText::CElementText *>(e)->m_text);
    last = e;
  }
  if (last != overlay.m_pEnd)
    out.push_back("<m_pEnd is not the last element>");
  return out;
}

/// Takes the decoder's overlay and returns its element texts.
inline std::vector<std::string> take_texts(CSubdecoder &decoder)
{
  std::unique_ptr<COMXOverlay> overlay(decoder.GetOverlay());
  if (!overlay)
    return {"<no overlay>"};
  if (!overlay->IsOverlayType(OMXOVERLAY_TYPE_TEXT))
    return {"<not a text overlay>"};
  return texts(*static_cast<COMXOverlayText *>(overlay.get()));
}

/// Tag contents of the skipped-tag lines, checking each line's other fields.
inline std::vector<std::string> skipped_tags(const hostlog::Capture &cap)
{
  const std::string prefix = "Decode - Skipped formatting tag ";
  std::vector<std::string> out;
  for (const hostlog::Line &l : cap.lines()) {
    if (l.file != "Subdecoder" || l.function != "Decode" || l.level != 1 || l.line <= 0 ||
        l.format != "%s - Skipped formatting tag %s" ||
        l.text.compare(0, prefix.size(), prefix) != 0)
      out.push_back("<unexpected line: " + l.file + " " + l.function + " " + l.text + ">");
    else
      out.push_back(l.text.substr(prefix.size()));
  }
  return out;
}

struct DecodeCase {
  const char *name;
  AVCodecID codec;                    ///< given to Open before decoding
  bool opens;                         ///< what Open answers
  std::string input;                  ///< the event's bytes
  std::vector<std::string> plain;     ///< elements when the converter is not ready
  std::vector<std::string> converted; ///< elements with the host's converter
  std::vector<std::string> skipped;   ///< contents of the logged tags
  bool closes;                        ///< CloseTag is called when the converter is ready
};

inline const std::vector<DecodeCase> &decode_cases()
{
  static const std::vector<DecodeCase> cases = {
      {"SubRipText", AV_CODEC_ID_SUBRIP, true, "Hello", {"Hello"}, {"Hello"}, {}, true},
      {"SubRipCommasAreText",
       AV_CODEC_ID_SUBRIP,
       true,
       "a,b,c,d,e,f,g,h,i",
       {"a,b,c,d,e,f,g,h,i"},
       {"a,b,c,d,e,f,g,h,i"},
       {},
       true},
      {"SubRipTagsAndEntities",
       AV_CODEC_ID_SUBRIP,
       true,
       "<i>Hello</i> &amp; <B>bye</B>",
       {"<i>Hello</i> &amp; <B>bye</B>"},
       {"[I]Hello[/I] & [B]bye[/B]"},
       {},
       true},
      {"SubRipTwoLinesCRLF",
       AV_CODEC_ID_SUBRIP,
       true,
       "Line one\r\nLine <u>two",
       {"Line one\r\nLine <u>two"},
       {"Line one\nLine [U]two", "[/U]"},
       {},
       true},
      {"SSAFieldsSkipped",
       AV_CODEC_ID_SSA,
       true,
       "0,0,Default,,0,0,0,,Hello, world, again",
       {"Hello, world, again"},
       {"Hello, world, again"},
       {},
       true},
      {"ASSFieldsSkipped",
       AV_CODEC_ID_ASS,
       true,
       "12,0,Default,Kim,0010,0020,0030,Fade,Hi",
       {"Hi"},
       {"Hi"},
       {},
       true},
      {"ASSFewerThanEightCommas",
       AV_CODEC_ID_ASS,
       true,
       "1,0,Default,Name,0,0,0,Effect",
       {},
       {},
       {},
       false},
      {"ASSEighthCommaEndsTheEvent",
       AV_CODEC_ID_ASS,
       true,
       "1,0,Default,,0,0,0,,",
       {},
       {},
       {},
       false},
      {"ASSBraceInsideTheFieldsIsSkippedWithThem",
       AV_CODEC_ID_ASS,
       true,
       "0,0,Default,{odd},0,0,0,,Text",
       {"Text"},
       {"Text"},
       {},
       true},
      {"ASSOverridesAndEscapes",
       AV_CODEC_ID_ASS,
       true,
       "3,0,Default,,0,0,0,,{\\i1}Hi{\\i0} there\\Nyou\\hall",
       {"Hi", " there\\Nyou\\hall"},
       {"Hi", " there\nyou\xC2\xA0"
              "all"},
       {"\\i1", "\\i0"},
       true},
      {"TagBetweenTexts", AV_CODEC_ID_SUBRIP, true, "A{x}B", {"A", "B"}, {"A", "B"}, {"x"}, true},
      {"EmptyBraces", AV_CODEC_ID_SUBRIP, true, "{}", {}, {}, {""}, false},
      {"LeadingTag", AV_CODEC_ID_SUBRIP, true, "{\\an8}Top", {"Top"}, {"Top"}, {"\\an8"}, true},
      {"TrailingTagSkipsCloseTag",
       AV_CODEC_ID_SUBRIP,
       true,
       "<i>A{x}",
       {"<i>A"},
       {"[I]A"},
       {"x"},
       false},
      {"OpenTagClosedAtTheEnd",
       AV_CODEC_ID_SUBRIP,
       true,
       "<i>A{x}B",
       {"<i>A", "B"},
       {"[I]A", "B", "[/I]"},
       {"x"},
       true},
      {"TagAcrossSpans",
       AV_CODEC_ID_SUBRIP,
       true,
       "<i>A{x}B</i>",
       {"<i>A", "B</i>"},
       {"[I]A", "B[/I]"},
       {"x"},
       true},
      {"UnclosedBraceSwallowsTheRest",
       AV_CODEC_ID_SUBRIP,
       true,
       "A{bc",
       {"A"},
       {"A"},
       {"bc"},
       false},
      {"BraceAsTheLastByte", AV_CODEC_ID_SUBRIP, true, "A{", {"A"}, {"A"}, {""}, false},
      {"LoneClosingBraceIsText", AV_CODEC_ID_SUBRIP, true, "a}b", {"a}b"}, {"a}b"}, {}, true},
      {"AdjacentTags", AV_CODEC_ID_SUBRIP, true, "{a}{b}c", {"c"}, {"c"}, {"a", "b"}, true},
      {"LongTagIsLoggedWhole",
       AV_CODEC_ID_SUBRIP,
       true,
       "{" + std::string(300, 'p') + "}x",
       {"x"},
       {"x"},
       {std::string(300, 'p')},
       true},
      {"EmptyEvent", AV_CODEC_ID_SUBRIP, true, "", {}, {}, {}, false},
      {"TextCodecIsRefusedAndSkipsNothing",
       AV_CODEC_ID_TEXT,
       false,
       "a,b,c,d,e,f,g,h,i",
       {"a,b,c,d,e,f,g,h,i"},
       {"a,b,c,d,e,f,g,h,i"},
       {},
       true},
      {"OtherCodecIsRefused", AV_CODEC_ID_H264, false, "x", {"x"}, {"x"}, {}, true},
  };
  return cases;
}

/// gtest prints a failing case by its name.
inline void PrintTo(const DecodeCase &c, std::ostream *os)
{
  *os << c.name;
}

/// Names the parameterised tests after their case.
inline std::string case_name(const ::testing::TestParamInfo<DecodeCase> &param)
{
  return param.param.name;
}

} // namespace subtest
