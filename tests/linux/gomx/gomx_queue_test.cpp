// The intrusive queue and the typed helpers for IL structures.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "linux/Pcmout.h"

namespace
{

// Checks the intrusive queue, which links elements through a pointer inside them at an offset
// given to gomxq_init, and the small helpers that initialise and check IL structures, pick a
// maximum and split ticks. The queue tests use a plain Item first and real buffer headers
// afterwards, and look at the queue's fields as well as the links stored in the elements. The
// helper tests call single functions on chosen values, with no component or thread involved.
struct Item {
  int value;
  void *link; ///< at a non-zero offset, like a header's port-private field
};

TEST(GomxQueue, EmptyQueueDequeuesNullAndStaysEmpty)
{
  GOMX_QUEUE q;
  // The garbage fill shows that gomxq_init sets the fields itself and does not depend on zeroed
  // memory.
  memset(&q, 0xAB, sizeof q);
  gomxq_init(&q, offsetof(Item, link));
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  EXPECT_EQ(q.offset, static_cast<ptrdiff_t>(offsetof(Item, link)));
  EXPECT_EQ(q.num, 0u);
  EXPECT_EQ(gomxq_dequeue(&q), nullptr);
  EXPECT_EQ(q.num, 0u);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

TEST(GomxQueue, FirstInFirstOutThroughTheLinkAtItsOffset)
{
  GOMX_QUEUE q;
  gomxq_init(&q, offsetof(Item, link));
  Item a{1, &q}, b{2, &q}, c{3, &q}; // stale links must be overwritten
  gomxq_enqueue(&q, &a);
  EXPECT_EQ(q.head, &a);
  EXPECT_EQ(q.tail, &a);
  EXPECT_EQ(a.link, nullptr);
  gomxq_enqueue(&q, &b);
  gomxq_enqueue(&q, &c);
  EXPECT_EQ(q.num, 3u);
  EXPECT_EQ(a.link, &b);
  EXPECT_EQ(b.link, &c);
  EXPECT_EQ(c.link, nullptr);
  EXPECT_EQ(q.tail, &c);
  // The link's address is the element's address plus q.offset, so it must be the address of the
  // member itself.
  EXPECT_EQ(gomxq_nextptr(&q, &a), &a.link);

  EXPECT_EQ(gomxq_dequeue(&q), &a);
  EXPECT_EQ(q.num, 2u);
  EXPECT_EQ(a.link, &b) << "the removed element's link is left as it was";
  EXPECT_EQ(gomxq_dequeue(&q), &b);
  EXPECT_EQ(gomxq_dequeue(&q), &c);
  EXPECT_EQ(q.num, 0u);
  // Removing the last element has to clear the tail as well; otherwise the next enqueue could link
  // behind an element that has already left.
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  EXPECT_EQ(gomxq_dequeue(&q), nullptr);

  // Usable again after draining, and across interleaved use.
  gomxq_enqueue(&q, &c);
  gomxq_enqueue(&q, &a);
  EXPECT_EQ(gomxq_dequeue(&q), &c);
  // a is still queued here, so b goes behind it and the overall order out is c, a, b.
  gomxq_enqueue(&q, &b);
  EXPECT_EQ(gomxq_dequeue(&q), &a);
  EXPECT_EQ(gomxq_dequeue(&q), &b);
  EXPECT_EQ(q.num, 0u);
  EXPECT_EQ(q.tail, nullptr);
}

TEST(GomxQueue, HeadersLinkThroughThePortPrivateFieldOfTheirDirection)
{
  OMX_BUFFERHEADERTYPE h1{}, h2{};
  GOMX_QUEUE in, out;
  gomxq_init(&in, gomx_header_link_offset(OMX_DirInput));
  gomxq_init(&out, gomx_header_link_offset(OMX_DirOutput));
  gomxq_enqueue(&in, &h1);
  gomxq_enqueue(&in, &h2);
  EXPECT_EQ(h1.pInputPortPrivate, &h2);
  EXPECT_EQ(h1.pOutputPortPrivate, nullptr);
  EXPECT_EQ(gomxq_dequeue(&in), &h1);
  EXPECT_EQ(gomxq_dequeue(&in), &h2);
  // Queued in the opposite order, so that the link checked, from h2 to h1, cannot be a leftover of
  // the input queue.
  gomxq_enqueue(&out, &h2);
  gomxq_enqueue(&out, &h1);
  EXPECT_EQ(h2.pOutputPortPrivate, &h1);
  EXPECT_EQ(gomxq_dequeue(&out), &h2);
}

// ---------------------------------------------------------------------------

TEST(GomxHelpers, OmxInitFillsOnlySizeAndVersion)
{
  OMX_PARAM_PORTDEFINITIONTYPE def;
  // A known pattern makes a write beyond the size and version visible.
  memset(&def, 0x5A, sizeof def);
  omx_init(def);
  EXPECT_EQ(def.nSize, sizeof def);
  EXPECT_EQ(def.nVersion.s.nVersionMajor, 1);
  EXPECT_EQ(def.nVersion.s.nVersionMinor, 1);
  EXPECT_EQ(def.nVersion.s.nRevision, 2);
  EXPECT_EQ(def.nVersion.s.nStep, 0);
  // The bytes 1, 1, 2, 0 are read with the major version lowest: 0x01, then 0x01 << 8, 0x02 << 16
  // and 0x00 << 24.
  EXPECT_EQ(omx_version_word(def.nVersion), 0x00020101u);
  const unsigned char *tail = reinterpret_cast<const unsigned char *>(&def.nPortIndex);
  for (size_t i = 0; i < sizeof def - offsetof(OMX_PARAM_PORTDEFINITIONTYPE, nPortIndex); i++)
    ASSERT_EQ(tail[i], 0x5A) << "byte " << i << " after the header was touched";
}

TEST(GomxHelpers, OmxCastChecksSizeThenVersionAndAlwaysStoresThePointer)
{
  struct Case {
    size_t size;
    uint8_t step; ///< 1.1.2.step
    OMX_ERRORTYPE expected;
  };
  // A structure may be larger than expected but not even one byte smaller.
  const Case cases[] = {
      {sizeof(OMX_PORT_PARAM_TYPE), 0, OMX_ErrorNone},
      {sizeof(OMX_PORT_PARAM_TYPE) + 100, 0, OMX_ErrorNone},
      {sizeof(OMX_PORT_PARAM_TYPE) - 1, 0, OMX_ErrorBadParameter},
      {0, 0, OMX_ErrorBadParameter},
      {sizeof(OMX_PORT_PARAM_TYPE) - 1, 1, OMX_ErrorBadParameter}, // size is checked first
      {sizeof(OMX_PORT_PARAM_TYPE), 1, OMX_ErrorVersionMismatch},
  };
  for (const Case &c : cases) {
    OMX_PORT_PARAM_TYPE p{};
    omx_init(p);
    p.nSize = static_cast<OMX_U32>(c.size);
    p.nVersion.s.nStep = c.step;
    OMX_PORT_PARAM_TYPE *to = nullptr;
    EXPECT_EQ(omx_cast(to, &p), c.expected) << "size " << c.size << " step " << int(c.step);
    // The pointer is set on failure too, so callers must go by the returned error and not by a
    // non-null pointer.
    EXPECT_EQ(to, &p);
  }
  // Other version bytes are compared too.
  OMX_PORT_PARAM_TYPE p{};
  omx_init(p);
  OMX_PORT_PARAM_TYPE *to;
  p.nVersion.s.nVersionMajor = 2;
  EXPECT_EQ(omx_cast(to, &p), OMX_ErrorVersionMismatch);
  // Restores the major version changed above, so that the revision is the only difference.
  omx_init(p);
  p.nVersion.s.nRevision = 0;
  EXPECT_EQ(omx_cast(to, &p), OMX_ErrorVersionMismatch);
}

TEST(GomxHelpers, MaxReturnsTheSecondOfEqualValues)
{
  struct V {
    unsigned key;
    int tag;
    // The only comparison V offers, so max has to work with operator> alone.
    bool operator>(const V &o) const
    {
      return key > o.key;
    }
  };
  EXPECT_EQ(max(V{3, 1}, V{2, 2}).tag, 1);
  EXPECT_EQ(max(V{2, 1}, V{3, 2}).tag, 2);
  // 3 > 3 is false, so the choice falls to the second argument.
  EXPECT_EQ(max(V{3, 1}, V{3, 2}).tag, 2);
  EXPECT_EQ(max<OMX_U32>(0xFFFFFFFFu, 1u), 0xFFFFFFFFu) << "unsigned comparison";
}

TEST(GomxHelpers, TicksSplitIntoLowAndHighWords)
{
  struct Case {
    int64_t us;
    uint32_t low, high;
  };
  // Negative values split by their two's complement bits: -0x100000000 is 0xFFFFFFFF00000000,
  // which gives a low word of 0 and a high word of all ones.
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 0},
      {0x123456789ALL, 0x3456789Au, 0x12u},
      {-1, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {-0x100000000LL, 0, 0xFFFFFFFFu},
      {INT64_MIN, 0, 0x80000000u},
  };
  for (const Case &c : cases) {
    OMX_TICKS t = omx_ticks_from_s64(c.us);
    EXPECT_EQ(uint32_t(t.nLowPart), c.low) << c.us;
    EXPECT_EQ(uint32_t(t.nHighPart), c.high) << c.us;
    EXPECT_EQ(omx_ticks_to_s64(t), c.us);
  }
}

} // namespace
