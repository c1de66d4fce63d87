#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "linux/Alignheap.h"

// Exhaustion tests ask for more than any heap holds; the sanitizer's
// allocator should answer null as malloc does rather than stop the program.
extern "C" const char *__asan_default_options()
{
  return "allocator_may_return_null=1";
}

namespace
{

constexpr size_t kPtr = sizeof(void *);

uintptr_t Addr(const void *p)
{
  return reinterpret_cast<uintptr_t>(p);
}

/// The full block's address, as kept just below the aligned block.
void *BackPointer(void *p)
{
  void *full;
  memcpy(&full, static_cast<char *>(p) - kPtr, kPtr);
  return full;
}

class AlignheapTest : public ::testing::TestWithParam<size_t>
{
};

TEST_P(AlignheapTest, BlockIsAlignedAndLiesInsideItsFullBlock)
{
  const size_t align = GetParam();
  const size_t sizes[] = {0,  1,  2,  3,  4,   7,   8,   9,    15,   16,   17,   31,    32,
                          33, 63, 64, 65, 100, 255, 256, 1000, 4095, 4096, 4097, 10000, 65536};
  std::vector<void *> blocks;
  std::set<void *> distinct;
  for (size_t s : sizes) {
    for (int again = 0; again < 3; again++) { // different heap positions
      void *p = _aligned_malloc(s, align);
      ASSERT_NE(p, nullptr) << "size " << s;
      EXPECT_EQ(Addr(p) % align, 0u) << "size " << s;
      void *full = BackPointer(p);
      // Back-pointer and block both inside the full block.
      EXPECT_GE(Addr(p), Addr(full) + kPtr) << "size " << s;
      EXPECT_LE(Addr(p) + s, Addr(full) + s + align + kPtr) << "size " << s;
      if (align == 1) {
        EXPECT_EQ(Addr(p), Addr(full) + kPtr) << "size " << s;
      }
      memset(p, 0xA5, s); // ASan checks every byte is in the heap block
      EXPECT_TRUE(distinct.insert(p).second) << "size " << s;
      blocks.push_back(p);
    }
  }
  for (void *p : blocks)
    _aligned_free(p);
}

INSTANTIATE_TEST_SUITE_P(Alignments, AlignheapTest, ::testing::Values(1, 2, 16, 32, 4096));

TEST(Alignheap, FreeOfNullDoesNothing)
{
  _aligned_free(nullptr);
}

TEST(Alignheap, AlignmentThatIsNotAPowerOfTwoGivesNull)
{
  for (size_t align : {size_t(0), size_t(3), size_t(6), size_t(24), size_t(4095), SIZE_MAX})
    EXPECT_EQ(_aligned_malloc(16, align), nullptr) << "alignTo " << align;
}

TEST(Alignheap, ExhaustionGivesNull)
{
  const size_t top = size_t(1) << (sizeof(size_t) * 8 - 1);
  struct Case {
    size_t s;
    size_t align;
  } cases[] = {
      {SIZE_MAX, 16},                 // the full block's size wraps around
      {SIZE_MAX - 16 - kPtr + 1, 16}, // wraps to exactly 0
      {SIZE_MAX - 16 - kPtr, 16},     // just fits size_t, no heap holds it
      {top, 1},                       // more than half the address space
      {0, top},                       // the alignment alone is too much
  };
  for (const Case &c : cases)
    EXPECT_EQ(_aligned_malloc(c.s, c.align), nullptr) << "size " << c.s << " alignTo " << c.align;
}

} // namespace
