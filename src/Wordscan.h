#pragma once
// Word-at-a-time byte tests for the subtitle decoder: a machine word of text
// is tested in a few operations rather than with a test and a branch per
// byte. Callers read only whole words that lie inside their text.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wordscan
{

using Word = uintptr_t; ///< the machine's own word: four bytes on the board
constexpr size_t kBytes = sizeof(Word);
constexpr Word kOnes = ~Word(0) / 0xFF; ///< 0x01 in every byte
constexpr Word kHighs = kOnes * 0x80;   ///< 0x80 in every byte
static_assert(sizeof(Word) <= sizeof(unsigned long), "first() counts zeros of an unsigned long");

/// The kBytes bytes at p, the first of them in the lowest bits whatever the
/// machine's byte order, so that the lowest flag marks the first byte and a
/// right shift drops the first bytes.
inline Word load(const char *p)
{
  Word w;
  memcpy(&w, p, sizeof w); // one unaligned load where the machine has it
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = sizeof w == 8 ? Word(__builtin_bswap64(w)) : Word(__builtin_bswap32(uint32_t(w)));
#endif
  return w;
}

/// The word with the byte c in every byte.
constexpr Word repeat(unsigned char c)
{
  return kOnes * c;
}

/// The high bit of each byte of w that equals c, and no other bit: exact, so
/// that the flags can be counted one after the other.
inline Word equal(Word w, Word c)
{
  Word t = w ^ c;
  return ~(((t & ~kHighs) + ~kHighs) | t) & kHighs;
}

/// The index of the byte whose flag is the lowest one set; flags nonzero.
inline size_t first(Word flags)
{
  return static_cast<size_t>(__builtin_ctzl(flags)) / 8;
}

} // namespace wordscan
