#include "Subdecoder.h"

#include <cstring>
#include <string>

#include "Log.h"
#include "OMXSubtitleTagSami.h"
#include "Wordscan.h"

namespace
{

// SSA and ASS events arrive as "ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text": the text starts after the eighth comma.
constexpr size_t kSSAFields = 8;

// A machine word at a time; byte k is flagged in its top bit.
constexpr size_t kBlock = wordscan::kBytes;
constexpr unsigned kFlagBits = 8;
using Flags = wordscan::Word;

Flags CommasAt(const char *p)
{
  return wordscan::equal(wordscan::load(p), wordscan::repeat(','));
}

size_t FirstFlagged(Flags flags)
{
  return wordscan::first(flags);
}

// The offset just after the eighth comma of the event, or `end` when it has
// fewer. An event of a block or more is looked at a block at a time, its last
// block read where it ends with the event, the bytes already counted shifted
// out of the flags.
size_t SkipFields(const char *text, size_t end)
{
  size_t left = kSSAFields;
  if (end < kBlock) {
    for (size_t i = 0; i < end; i++)
      if (text[i] == ',' && --left == 0)
        return i + 1;
    return end;
  }
  for (size_t i = 0; i < end; i += kBlock) {
    const size_t last = end - kBlock;
    Flags commas = i <= last ? CommasAt(text + i) : CommasAt(text + last) >> (kFlagBits * (i - last));
    for (; commas; commas &= commas - 1) // one comma after the other
      if (--left == 0)
        return i + FirstFlagged(commas) + 1;
  }
  return end;
}

} // namespace

CSubdecoder::CSubdecoder()
    : COMXOverlayCodec("Text Subtitle Decoder"), m_bIsSSA(false), m_pOverlay(nullptr)
{
}

CSubdecoder::~CSubdecoder()
{
  Dispose();
}

bool CSubdecoder::Open(CTrackspec &hints)
{
  m_bIsSSA = hints.codec == AV_CODEC_ID_SSA || hints.codec == AV_CODEC_ID_ASS;
  return m_bIsSSA || hints.codec == AV_CODEC_ID_SUBRIP;
}

void CSubdecoder::Dispose()
{
  delete m_pOverlay;
  m_pOverlay = nullptr;
}

void CSubdecoder::Reset()
{
  Dispose();
}

void CSubdecoder::Flush()
{
  Dispose();
}

COMXOverlay *CSubdecoder::GetOverlay()
{
  COMXOverlay *overlay = m_pOverlay;
  m_pOverlay = nullptr;
  return overlay;
}

namespace
{

// A span of text outside braces: through the converter when it is ready,
// otherwise as it is.
void Emit(COMXOverlayText *overlay, COMXSubtitleTagSami &converter, bool ready, const char *text,
          size_t len)
{
  if (ready)
    converter.ConvertLine(overlay, text, static_cast<int>(len), nullptr);
  else
    overlay->AddElement(new COMXOverlayText::CElementText(text, static_cast<int>(len)));
}

// Logs the override block whose contents start at `from`, just after its '{',
// and returns the offset after its '}'; an unclosed brace swallows the rest
// of the event. Kept out of Decode, since the copy it logs would otherwise
// enlarge the frame of every event, and most events have no braces.
__attribute__((noinline)) size_t SkipTag(const char *text, size_t from, size_t end)
{
  const char *closing = static_cast<const char *>(memchr(text + from, '}', end - from));
  const size_t close = closing ? static_cast<size_t>(closing - text) : end;
  const size_t len = close - from;
  // A host logger may key on the format, so it takes the tag as a
  // NUL-terminated string; short tags (nearly all) are copied on the stack.
  char small[64];
  std::string large;
  const char *copy = small;
  if (len < sizeof small) {
    memcpy(small, text + from, len);
    small[len] = '\0';
  } else {
    large.assign(text + from, len);
    copy = large.c_str();
  }
  CLog::MyLog("Subdecoder", "Decode", __LINE__, 1, "%s - Skipped formatting tag %s", "Decode", copy);
  return close < end ? close + 1 : end;
}

} // namespace

int CSubdecoder::Decode(BYTE *data, int size, double, double)
{
  Dispose();
  m_pOverlay = new COMXOverlayText();
  m_pOverlay->iPTSStartTime = 0;
  m_pOverlay->iPTSStopTime = 0;

  // Offsets rather than pointers, so that nothing ever points past the event.
  // No data or a negative size is an empty event.
  const char *text = reinterpret_cast<const char *>(data);
  const size_t end = (data && size > 0) ? static_cast<size_t>(size) : 0;
  // First byte not yet emitted.
  size_t start = m_bIsSSA ? SkipFields(text, end) : 0;

  COMXSubtitleTagSami converter;
  const bool ready = converter.Init();

  for (;;) {
    // memchr: the text between override blocks is most of every event.
    const char *brace =
        start < end ? static_cast<const char *>(memchr(text + start, '{', end - start)) : nullptr;
    const size_t p = brace ? static_cast<size_t>(brace - text) : end;
    if (p > start)
      Emit(m_pOverlay, converter, ready, text + start, p - start);
    if (!brace) {
      // Only text after the last block is closed: an event that ends in a
      // block, or is empty, is not.
      if (ready && p > start)
        converter.CloseTag(m_pOverlay);
      break;
    }
    start = SkipTag(text, p + 1, end);
  }
  return OVERLAY_READY;
}
