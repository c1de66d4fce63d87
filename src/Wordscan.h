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
/// machine's byte order, so that the lowest flag below marks the first byte.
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

/// The high bit of each byte of w that equals c, and no other bit: for counting.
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

/// How many bytes equal() flagged.
inline size_t count(Word flags)
{
  // Each flag becomes a 1 in its byte; the multiplication sums them all into
  // the top byte, where at most kBytes never carries out.
  return static_cast<size_t>(((flags >> 7) * kOnes) >> (8 * (kBytes - 1)));
}

/// The last whole word of a text of `size` >= kBytes bytes, shifted so that
/// its lowest byte is the one at `from` (size - kBytes < from < size). Lets a
/// scan finish its text with one more word instead of a byte at a time; the
/// bytes shifted in are zero, so it suits tests for bytes other than NUL.
inline Word last_from(const char *text, size_t size, size_t from)
{
  return load(text + size - kBytes) >> (8 * (from - (size - kBytes)));
}

} // namespace wordscan
