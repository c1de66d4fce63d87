/*
 * Tests the overlay records: the base's type and copied fields, the element list that
 * COMXOverlayText owns, and the text buffer of CElementText. Ownership is observed through
 * CountedElement, whose destructor appends its id to the global g_destroyed; a test that reads
 * that list must clear it first. Reads past a buffer and leaked text elements show only when the
 * tests run under the sanitizers.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OMXOverlayText.h"

namespace
{

// Records which elements were destroyed, so that double or missed deletes show.
std::vector<int> g_destroyed;

// The id is recorded on destruction, so a missed delete leaves a gap in g_destroyed and the order
// of deletion can be compared too.
class CountedElement : public COMXOverlayText::CElement
{
public:
  explicit CountedElement(int id) : CElement(COMXOverlayText::ELEMENT_TYPE_PROPERTY), m_id(id) {}
  ~CountedElement() override
  {
    g_destroyed.push_back(m_id);
  }
  int m_id;
};

// The cast is unchecked, so this may be used only on overlays whose elements are all
// CountedElement; a CElementText in the list would be undefined behaviour.
std::vector<int> ids(const COMXOverlayText &overlay)
{
  std::vector<int> out;
  for (auto *e = overlay.m_pHead; e; e = e->pNext)
    out.push_back(static_cast<CountedElement *>(e)->m_id);
  return out;
}

} // namespace

TEST(OMXOverlay, NewTextOverlayIsAnEmptyTextRecord)
{
  COMXOverlayText overlay;
  EXPECT_TRUE(overlay.IsOverlayType(OMXOVERLAY_TYPE_TEXT));
  EXPECT_FALSE(overlay.IsOverlayType(OMXOVERLAY_TYPE_SSA));
  EXPECT_EQ(overlay.iPTSStartTime, 0.0);
  EXPECT_EQ(overlay.iPTSStopTime, 0.0);
  EXPECT_FALSE(overlay.bForced);
  EXPECT_FALSE(overlay.replace);
  EXPECT_EQ(overlay.iGroupId, 0);
  EXPECT_EQ(overlay.m_pHead, nullptr);
  EXPECT_EQ(overlay.m_pEnd, nullptr);
}

// Uses the base class directly, with values other than the defaults, so that a field lost in
// copying shows.
TEST(OMXOverlay, BaseKeepsTheTypeItWasGivenAndCopiesIt)
{
  COMXOverlay spu(OMXOVERLAY_TYPE_SPU);
  spu.iPTSStartTime = 1.5;
  spu.iGroupId = 3;
  COMXOverlay copy(spu);
  EXPECT_TRUE(copy.IsOverlayType(OMXOVERLAY_TYPE_SPU));
  EXPECT_FALSE(copy.IsOverlayType(OMXOVERLAY_TYPE_TEXT));
  EXPECT_EQ(copy.iPTSStartTime, 1.5);
  EXPECT_EQ(copy.iGroupId, 3);
}

// Pins the numbers, so reordering the enumerators or inserting one without an explicit value fails
// here.
TEST(OMXOverlay, EnumerationValuesAreTheStoredOnes)
{
  EXPECT_EQ(OMXOVERLAY_TYPE_NONE, -1);
  EXPECT_EQ(OMXOVERLAY_TYPE_SPU, 1);
  EXPECT_EQ(OMXOVERLAY_TYPE_TEXT, 2);
  EXPECT_EQ(OMXOVERLAY_TYPE_IMAGE, 3);
  EXPECT_EQ(OMXOVERLAY_TYPE_SSA, 4);
  EXPECT_EQ(COMXOverlayText::ELEMENT_TYPE_NONE, -1);
  EXPECT_EQ(COMXOverlayText::ELEMENT_TYPE_TEXT, 1);
  EXPECT_EQ(COMXOverlayText::ELEMENT_TYPE_PROPERTY, 2);
}

TEST(OMXOverlay, ElementsKeepInsertionOrderEvenWithAStaleLink)
{
  g_destroyed.clear();
  // Lives outside the inner scope and is not owned by the overlay. Its own destructor runs after
  // the last check, so 99 must not appear in g_destroyed.
  CountedElement outsider(99);
  {
    COMXOverlayText overlay;
    auto *first = new CountedElement(1);
    auto *second = new CountedElement(2);
    auto *third = new CountedElement(3);
    first->pNext = &outsider; // left over from an earlier life
    third->pNext = &outsider;
    overlay.AddElement(first);
    EXPECT_EQ(overlay.m_pHead, first);
    EXPECT_EQ(overlay.m_pEnd, first);
    // Checked before the second element is added, because linking that one overwrites this pointer
    // and would hide a stale link.
    EXPECT_EQ(first->pNext, nullptr);
    overlay.AddElement(second);
    overlay.AddElement(third);
    overlay.AddElement(nullptr); // ignored

    EXPECT_EQ(ids(overlay), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(overlay.m_pHead, first);
    EXPECT_EQ(overlay.m_pEnd, third);
    EXPECT_EQ(third->pNext, nullptr);
    EXPECT_TRUE(second->IsElementType(COMXOverlayText::ELEMENT_TYPE_PROPERTY));
    EXPECT_FALSE(second->IsElementType(COMXOverlayText::ELEMENT_TYPE_TEXT));
  }
  // Each owned element exactly once, in list order; the outsider untouched.
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3}));
}

TEST(OMXOverlay, DeletingThroughTheBaseDestroysEveryElementOnce)
{
  g_destroyed.clear();
  auto *overlay = new COMXOverlayText();
  for (int id = 1; id <= 5; id++)
    overlay->AddElement(new CountedElement(id));
  overlay->AddElement(new COMXOverlayText::CElementText("text")); // freed; LSan checks
  // Deleting through the base pointer needs a virtual destructor to reach the element list.
  COMXOverlay *base = overlay;
  delete base;
  // Six elements were added, but the text element doesn't record itself, so five ids are expected.
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3, 4, 5}));

  g_destroyed.clear();
  delete new COMXOverlayText();
  EXPECT_TRUE(g_destroyed.empty());
}

TEST(OMXOverlay, TextElementCopiesExactlyTheBytesAskedFor)
{
  struct Case {
    int size;
    const char *expected;
  } cases[] = {{0, ""}, {3, "abc"}, {-1, "abcdef"}};
  // Size 0 gives an empty text, 3 gives "abc", and -1 takes everything up to the terminator.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    COMXOverlayText::CElementText element("abcdef", c.size);
    EXPECT_TRUE(element.IsElementType(COMXOverlayText::ELEMENT_TYPE_TEXT));
    ASSERT_NE(element.m_text, nullptr);
    EXPECT_STREQ(element.m_text, c.expected);
  }
}

TEST(OMXOverlay, TextElementReadsNoFurtherThanSize)
{
  // Exactly three bytes, no terminator: ASan reports any read past them.
  std::unique_ptr<char[]> bytes(new char[3]);
  // The zero in the middle would end a strcpy-style copy after one byte; z must still arrive.
  memcpy(bytes.get(), "\xff\x00z", 3);
  COMXOverlayText::CElementText element(bytes.get(), 3);
  // Compares four bytes by explicit length: the three copied and the terminator the element adds.
  EXPECT_EQ(std::string(element.m_text, 4), std::string("\xff\x00z\x00", 4));
}

TEST(OMXOverlay, TextElementWithNothingUsableHoldsAnEmptyText)
{
  COMXOverlayText::CElementText null_text(nullptr, -1);
  COMXOverlayText::CElementText null_sized(nullptr, 4);
  // Only -1 means "up to the terminator"; another negative size gives an empty text even with a
  // valid source.
  COMXOverlayText::CElementText bad_size("abc", -7);
  EXPECT_STREQ(null_text.m_text, "");
  EXPECT_STREQ(null_sized.m_text, "");
  EXPECT_STREQ(bad_size.m_text, "");
}
