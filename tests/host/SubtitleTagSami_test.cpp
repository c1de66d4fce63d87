/*
 * Checks how COMXSubtitleTagSami turns subtitle markup into the bracketed host markup, comparing
 * the overlay's text elements with exact expected strings. Most tests go through convert(), which
 * feeds spans to one converter and one overlay, optionally closes the event, and lets texts()
 * flatten the element list. A table of single-span cases drives the parameterised suite. The
 * separate tests cover state kept between spans, length limits, return values and markup position.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OMXOverlayText.h"
#include "OMXSubtitleTagSami.h"

namespace
{

// Walks the linked list from m_pHead and keeps element boundaries, so a test can tell one element
// from two. The downcast is unchecked: pass only overlays whose elements are all CElementText.
std::vector<std::string> texts(const COMXOverlayText &overlay)
{
  std::vector<std::string> out;
  for (auto *e = overlay.m_pHead; e; e = e->pNext)
    out.push_back(static_cast<const COMXOverlayText::CElementText *>(e)->m_text);
  return out;
}

// Converts each span from a heap block of exactly its size (no terminator,
// so ASan reports any read past it), then closes the event.
std::vector<std::string> convert(const std::vector<std::string> &spans, bool close = true)
{
  // Overlay and converter are shared by all the spans of a call, so a tag opened in one span is
  // still open in the next.
  COMXOverlayText overlay;
  COMXSubtitleTagSami converter;
  EXPECT_TRUE(converter.Init());
  for (const std::string &span : spans) {
    std::unique_ptr<char[]> bytes(new char[span.size()]);
    memcpy(bytes.get(), span.data(), span.size());
    converter.ConvertLine(&overlay, bytes.get(), static_cast<int>(span.size()), nullptr);
  }
  if (close)
    converter.CloseTag(&overlay);
  return texts(overlay);
}

struct Case {
  const char *name;
  std::string span;
  // An empty vector means that neither call added anything, as for a lone closing tag.
  std::vector<std::string> elements; ///< after ConvertLine and CloseTag
};

class OneSpan : public ::testing::TestWithParam<Case>
{
};

// The UTF-8 bytes of U+00A0. It must stay above kCases, whose initialisers use it: namespace-scope
// objects are initialised in order of definition.
const std::string nbsp = "\xC2\xA0";

// Colours are expected as eight hex digits, opaque alpha first; the short form doubles each digit,
// so #f0a becomes FFFF00AA. A second element appears only where CloseTag had something to end, and
// it closes tags in the reverse of their opening order.
const Case kCases[] = {
    {"PlainText", "Just words.", {"Just words."}},
    {"Italic", "<i>x</i>", {"[I]x[/I]"}},
    {"BoldUnderlineStrike", "<b>b</b><u>u</u><s>s</s>", {"[B]b[/B][U]u[/U][S]s[/S]"}},
    {"TagsIgnoreCase", "<I>x</I> <B>y</b>", {"[I]x[/I] [B]y[/B]"}},
    {"SpaceBeforeTheBracket", "<i >x</i >", {"[I]x[/I]"}},
    {"NestedSameTagMarksOnce", "<i>a<i>b</i>c</i>", {"[I]abc[/I]"}},
    {"StrayClosingTagDropped", "x</i></b></font>", {"x"}},
    {"FontHashColour", "<font color=\"#ff8000\">o</font>", {"[COLOR FFFF8000]o[/COLOR]"}},
    {"FontBareHexUnquoted", "<font color=00ff00>g</font>", {"[COLOR FF00FF00]g[/COLOR]"}},
    {"FontShortHexSingleQuotes", "<FONT COLOR='#f0a'>p</FONT>", {"[COLOR FFFF00AA]p[/COLOR]"}},
    {"FontNamedColour",
     "<font face=\"Arial\" size=20 color=\"Yellow\">y</font>",
     {"[COLOR FFFFFF00]y[/COLOR]"}},
    {"FontWithoutColourStillNests",
     "<font color=\"red\">r<font face=\"x\">s</font>t</font>",
     {"[COLOR FFFF0000]rst[/COLOR]"}},
    {"FontUnknownColour", "<font color=\"blurple\">b</font>", {"b"}},
    {"NestedColours",
     "<font color=red>r<font color=blue>b</font>r</font>",
     {"[COLOR FFFF0000]r[COLOR FF0000FF]b[/COLOR]r[/COLOR]"}},
    {"LineBreakTags", "a<br>b<BR/>c<br />d", {"a\nb\nc\nd"}},
    {"AssEscapes", "a\\Nb\\nc\\hd", {"a\nb\nc" + nbsp + "d"}},
    {"OtherBackslashesStay", "a\\b\\", {"a\\b\\"}},
    {"Entities", "&amp;&lt;&gt;&quot;&apos;&nbsp;&AMP;", {"&<>\"'" + nbsp + "&"}},
    {"EntityTextIsNotMarkup", "&lt;i&gt;x", {"<i>x"}},
    {"UnknownEntitiesStay", "Tapas & Tunes &copy; &amp &;", {"Tapas & Tunes &copy; &amp &;"}},
    {"UnknownTagsStay",
     "<c.yellow>x</c> <ruby>y</ruby> <p class=a>",
     {"<c.yellow>x</c> <ruby>y</ruby> <p class=a>"}},
    {"NotQuiteTags",
     "a < b > c <italic> < i> <i x> <br x> </br> <>",
     {"a < b > c <italic> < i> <i x> <br x> </br> <>"}},
    {"UnfinishedTagAtTheEnd", "x <i", {"x <i"}},
    {"LineEnds", "a\r\nb\rc\nd", {"a\nb\nc\nd"}},
    {"CloseTagEndsWhatIsOpen",
     "<i><b><u><s><font color=red>x",
     {"[I][B][U][S][COLOR FFFF0000]x", "[/COLOR][/S][/U][/B][/I]"}},
    {"NothingToWrite", "</i>", {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// failures then show the case's name.
void PrintTo(const Case &c, std::ostream *os)
{
  *os << c.name;
}

// The result becomes part of the test's name, so case names must be unique and made of letters,
// digits or underscores.
std::string case_name(const ::testing::TestParamInfo<Case> &param)
{
  return param.param.name;
}

} // namespace

TEST_P(OneSpan, ConvertsToTheHostMarkup)
{
  EXPECT_EQ(convert({GetParam().span}), GetParam().elements);
}

INSTANTIATE_TEST_SUITE_P(SubtitleTagSami, OneSpan, ::testing::ValuesIn(kCases), case_name);

TEST(SubtitleTagSami, OpenTagsCarryAcrossSpansOfOneEvent)
{
  // Italic ends inside the second span, so CloseTag adds no third element; the colour below stays
  // open and gets one.
  EXPECT_EQ(convert({"<i>a", "b</i>c"}), (std::vector<std::string>{"[I]a", "b[/I]c"}));
  EXPECT_EQ(convert({"<font color=red>a", "b"}),
            (std::vector<std::string>{"[COLOR FFFF0000]a", "b", "[/COLOR]"}));
  // Without CloseTag nothing is closed for the host.
  EXPECT_EQ(convert({"<b>a"}, false), std::vector<std::string>{"[B]a"});
}

TEST(SubtitleTagSami, ReadsOnlyTheLengthItIsGiven)
{
  // The span is a prefix of a terminated string: what follows must not count.
  const char text[] = "<i>x</i>&amp;";
  // Length 4 covers "<i>x" and 7 stops just before the closing bracket, leaving "</i" as text.
  // CloseTag is not called, so no closing marker is expected.
  struct {
    int len;
    const char *want;
  } cuts[] = {{2, "<i"}, {4, "[I]x"}, {7, "[I]x</i"}, {11, "[I]x[/I]&am"}};
  for (auto cut : cuts) {
    SCOPED_TRACE(cut.len);
    // A fresh pair for each cut keeps italic left open by one from affecting the next.
    COMXOverlayText overlay;
    COMXSubtitleTagSami converter;
    EXPECT_TRUE(converter.ConvertLine(&overlay, text, cut.len, nullptr));
    EXPECT_EQ(texts(overlay), std::vector<std::string>{cut.want});
  }
}

TEST(SubtitleTagSami, AnOverlongTagIsText)
{
  std::string attrs(300, 'a');
  std::string span = "<font " + attrs + ">x";
  // A font tag without a colour normally vanishes from the output, so getting the span back whole
  // shows that it was taken as text.
  EXPECT_EQ(convert({span}), std::vector<std::string>{span});
}

TEST(SubtitleTagSami, ReportsWhetherItAddedAnElement)
{
  COMXOverlayText overlay;
  COMXSubtitleTagSami converter;
  const char text[] = "<u>x";
  // Zero length, a null line and a null overlay are each refused. The final element list shows
  // that these calls left nothing behind.
  EXPECT_FALSE(converter.ConvertLine(&overlay, text, 0, nullptr));
  EXPECT_FALSE(converter.ConvertLine(&overlay, nullptr, 3, nullptr));
  EXPECT_FALSE(converter.ConvertLine(nullptr, text, 3, nullptr));
  EXPECT_TRUE(converter.ConvertLine(&overlay, text, 4, nullptr));
  EXPECT_TRUE(converter.CloseTag(&overlay));
  EXPECT_FALSE(converter.CloseTag(&overlay)); // everything already closed
  EXPECT_EQ(texts(overlay), (std::vector<std::string>{"[U]x", "[/U]"}));
}

TEST(SubtitleTagSami, FindsMarkupAtEveryOffset)
{
  // Plain text is passed over in blocks: markup must be found wherever it
  // falls in or across them, the first and the second of a span alike, in
  // spans shorter and longer than a block.
  struct {
    const char *markup;
    const char *converted;
  } const kinds[] = {{"<br>", "\n"}, {"&amp;", "&"}, {"\\N", "\n"}, {"\r", "\n"}};
  for (const auto &first : kinds)
    for (const auto &second : kinds)
      for (size_t before = 0; before < 20; before++)
        for (size_t between = 0; between < 20; between++) {
          // The tail's length varies from 0 to 6 with the offset, so the second markup also falls
          // at or near the end of the span.
          const std::string a(before, 'a'), b(between, 'b'), c(before % 7, 'c');
          const std::string span = a + first.markup + b + second.markup + c;
          SCOPED_TRACE(span);
          EXPECT_EQ(convert({span}),
                    std::vector<std::string>{a + first.converted + b + second.converted + c});
          const std::string plain = a + b + c;
          // With both offsets 0 the tail is empty too, and an empty span yields no element rather
          // than one empty string.
          if (!plain.empty()) {
            EXPECT_EQ(convert({plain}), std::vector<std::string>{plain});
          }
        }
}
