// The set of buffer headers a component knows. Entry points look a client's
// header up here before reading it, so a header that was freed, belongs to
// another port or was never made here is refused without being touched.
#include <stdlib.h>

#include "linux/gomx/gomx.h"

namespace {

/// Slots of a first table. A table grows to stay at most half full, so that
/// probes stay short.
constexpr size_t kMinCapacity = 16;

size_t gomx_buffer_home(const GOMX_BUFFER_SET *set, const void *hdr)
{
  // Fibonacci hashing of the address; the low bits of heap addresses are
  // mostly zero, the high half of the product mixes them all in.
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hdr)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (set->capacity - 1);
}

GOMX_BUFFER *gomx_buffer_slot(GOMX_BUFFER_SET *set, const void *hdr)
{
  for (size_t i = gomx_buffer_home(set, hdr);; i = (i + 1) & (set->capacity - 1)) {
    GOMX_BUFFER *slot = &set->slots[i];
    if (!slot->hdr || slot->hdr == hdr)
      return slot;
  }
}

bool gomx_buffer_grow(GOMX_BUFFER_SET *set)
{
  size_t capacity = set->capacity ? set->capacity * 2 : kMinCapacity;
  if (capacity > SIZE_MAX / sizeof(GOMX_BUFFER))
    return false;
  auto *slots = static_cast<GOMX_BUFFER *>(calloc(capacity, sizeof(GOMX_BUFFER)));
  if (!slots)
    return false;
  GOMX_BUFFER_SET bigger{slots, capacity, set->live};
  for (size_t i = 0; i < set->capacity; i++)
    if (set->slots[i].hdr)
      *gomx_buffer_slot(&bigger, set->slots[i].hdr) = set->slots[i];
  free(set->slots);
  *set = bigger;
  return true;
}

} // namespace

bool __gomx_buffer_add(GOMX_BUFFER_SET *set, OMX_BUFFERHEADERTYPE *hdr, OMX_U32 port, bool held,
                       OMX_U8 *supplier_data)
{
  if ((set->live + 1) * 2 > set->capacity && !gomx_buffer_grow(set))
    return false;
  GOMX_BUFFER *slot = gomx_buffer_slot(set, hdr);
  if (!slot->hdr)
    set->live++;
  *slot = GOMX_BUFFER{hdr, port, held, supplier_data};
  return true;
}

GOMX_BUFFER *__gomx_buffer_find(GOMX_BUFFER_SET *set, const void *hdr)
{
  if (!hdr || set->live == 0)
    return nullptr;
  GOMX_BUFFER *slot = gomx_buffer_slot(set, hdr);
  return slot->hdr ? slot : nullptr;
}

void __gomx_buffer_remove(GOMX_BUFFER_SET *set, const void *hdr)
{
  GOMX_BUFFER *slot = __gomx_buffer_find(set, hdr);
  if (!slot)
    return;
  set->live--;
  // Backward-shift deletion: entries after the hole that would no longer be
  // found past it move into it, so lookups never need tombstones.
  size_t mask = set->capacity - 1;
  size_t hole = static_cast<size_t>(slot - set->slots);
  for (size_t i = (hole + 1) & mask; set->slots[i].hdr; i = (i + 1) & mask) {
    size_t home = gomx_buffer_home(set, set->slots[i].hdr);
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      set->slots[hole] = set->slots[i];
      hole = i;
    }
  }
  set->slots[hole] = GOMX_BUFFER{};
}

void __gomx_buffer_set_held(GOMX_BUFFER_SET *set, const void *hdr, bool held)
{
  if (GOMX_BUFFER *b = __gomx_buffer_find(set, hdr))
    b->held = held;
}

void __gomx_buffer_release_all(GOMX_BUFFER_SET *set)
{
  for (size_t i = 0; i < set->capacity; i++) {
    GOMX_BUFFER &b = set->slots[i];
    if (!b.hdr)
      continue;
    if (b.supplier_data)
      free(b.supplier_data);
    else
      free(b.hdr);
  }
  free(set->slots);
  *set = GOMX_BUFFER_SET{};
}
