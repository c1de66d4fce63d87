// Feeds arbitrary events to the text subtitle decoder with the host's
// converter. The first byte picks SubRip (even) or ASS (odd); the rest is the
// event, passed in a block of exactly its size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "Subdecoder.h"

namespace {

// A broken overlay is a finding too: libFuzzer reports the trap.
void check(const COMXOverlayText &overlay)
{
  const COMXOverlayText::CElement *last = nullptr;
  for (auto *e = overlay.m_pHead; e; e = e->pNext) {
    if (!e->IsElementType(COMXOverlayText::ELEMENT_TYPE_TEXT))
      __builtin_trap();
    const char *text = static_cast<const COMXOverlayText::CElementText *>(e)->m_text;
    // Brace contents never reach the overlay, and the converter adds none.
    if (!text || strchr(text, '{'))
      __builtin_trap();
    last = e;
  }
  if (last != overlay.m_pEnd)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  CTrackspec hints;
  hints.codec = (data[0] & 1) ? AV_CODEC_ID_ASS : AV_CODEC_ID_SUBRIP;
  CSubdecoder decoder;
  decoder.Open(hints);

  size_t len = size - 1;
  std::unique_ptr<BYTE[]> event(new BYTE[len]);
  if (len)
    memcpy(event.get(), data + 1, len);
  decoder.Decode(event.get(), static_cast<int>(len), 0, 0);

  std::unique_ptr<COMXOverlay> overlay(decoder.GetOverlay());
  if (!overlay || !overlay->IsOverlayType(OMXOVERLAY_TYPE_TEXT))
    __builtin_trap();
  check(*static_cast<COMXOverlayText *>(overlay.get()));
  return 0;
}
