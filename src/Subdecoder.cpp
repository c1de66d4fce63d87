#include "Subdecoder.h"

#include <cstring>
#include <string>

#include "Log.h"
#include "OMXSubtitleTagSami.h"

namespace
{

// SSA and ASS events arrive as "ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text": the text starts after the eighth comma.
constexpr int kSSAFields = 8;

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

void CSubdecoder::Emit(COMXSubtitleTagSami &converter, bool ready, const char *text, size_t len)
{
  if (ready)
    converter.ConvertLine(m_pOverlay, text, static_cast<int>(len), nullptr);
  else
    m_pOverlay->AddElement(new COMXOverlayText::CElementText(text, static_cast<int>(len)));
}

// A host logger may key on the format, so it takes the tag as a
// NUL-terminated string; short tags (nearly all) are copied on the stack.
static void LogSkippedTag(const char *tag, size_t len)
{
  char small[64];
  std::string large;
  const char *copy = small;
  if (len < sizeof small) {
    memcpy(small, tag, len);
    small[len] = '\0';
  } else {
    large.assign(tag, len);
    copy = large.c_str();
  }
  CLog::MyLog("Subdecoder", "Decode", __LINE__, 1, "%s - Skipped formatting tag %s", "Decode", copy);
}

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
  size_t start = 0; // first byte not yet emitted

  if (m_bIsSSA)
    for (int commas = kSSAFields; commas > 0 && start < end; start++)
      if (text[start] == ',')
        commas--;

  COMXSubtitleTagSami converter;
  const bool ready = converter.Init();

  size_t p = start;
  while (p < end) {
    // memchr: the text between override blocks is most of every event.
    const char *brace = static_cast<const char *>(memchr(text + p, '{', end - p));
    if (!brace) {
      p = end;
      break;
    }
    p = static_cast<size_t>(brace - text);
    if (p > start)
      Emit(converter, ready, text + start, p - start);
    start = p + 1;
    const char *closing = static_cast<const char *>(memchr(text + start, '}', end - start));
    const size_t close = closing ? static_cast<size_t>(closing - text) : end;
    LogSkippedTag(text + start, close - start);
    // An unclosed brace swallows the rest of the event.
    start = p = close < end ? close + 1 : end;
  }

  if (p > start) {
    Emit(converter, ready, text + start, p - start);
    if (ready)
      converter.CloseTag(m_pOverlay);
  }
  return OVERLAY_READY;
}
