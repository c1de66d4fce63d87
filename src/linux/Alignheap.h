#pragma once
// Heap blocks whose start is a multiple of a chosen alignment. A block from
// _aligned_malloc is released only with _aligned_free, never with free.
#include <cstddef>

/// s bytes at a multiple of alignTo (a power of two), contents not set.
/// Null when alignTo is 0 or not a power of two, or the heap cannot supply.
void *_aligned_malloc(size_t s, size_t alignTo);

/// Releases a block from _aligned_malloc; null does nothing.
void _aligned_free(void *p);
