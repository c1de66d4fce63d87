#include "linux/Alignheap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Each block sits in a larger malloc block (the full block); the address of
// the full block is kept in the pointer just below the aligned block:
//   [lead-in 0..alignTo-1][back-pointer][s bytes][tail]

void *_aligned_malloc(size_t s, size_t alignTo)
{
  constexpr size_t room = sizeof(void *);
  if (alignTo == 0 || (alignTo & (alignTo - 1)) != 0)
    return nullptr;
  if (s > SIZE_MAX - alignTo - room)
    return nullptr;
  char *full = static_cast<char *>(malloc(s + alignTo + room));
  if (!full)
    return nullptr;
  // First multiple of alignTo at or above full + room: leaves room for the
  // back-pointer below it and s bytes above it inside the full block.
  uintptr_t start = reinterpret_cast<uintptr_t>(full);
  uintptr_t aligned = (start + room + alignTo - 1) & ~static_cast<uintptr_t>(alignTo - 1);
  char *p = full + (aligned - start);
  memcpy(p - room, &full, room);
  return p;
}

void _aligned_free(void *p)
{
  if (!p)
    return;
  void *full;
  memcpy(&full, static_cast<char *>(p) - sizeof(void *), sizeof(void *));
  free(full);
}
