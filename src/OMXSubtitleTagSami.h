#pragma once
// The host player's formatting-tag converter: turns the markup left in a
// subtitle span (HTML-like tags, entities, escapes) into text elements in the
// host's own markup. One object serves one event; its operations are defined
// by the host player.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class COMXOverlayText;
class CConvertedText; // a span's converted text, the converter's own

class COMXSubtitleTagSami
{
public:
  /// A language class of a SAMI stream.
  struct SLangclass {
    std::string ID;
    std::string Name;
    std::string Lang;
    std::string SAMIType;
  };

  COMXSubtitleTagSami()
      : m_Langclass(), m_fontDepth(0), m_fontColors(0), m_italic(0), m_bold(0), m_underline(0),
        m_strike(0)
  {
  }
  virtual ~COMXSubtitleTagSami();
  COMXSubtitleTagSami(const COMXSubtitleTagSami &) = delete;
  COMXSubtitleTagSami &operator=(const COMXSubtitleTagSami &) = delete;

  /// True when ConvertLine and CloseTag are to be used for this event.
  bool Init();
  /// Adds the converted content of len bytes at line (not NUL-terminated)
  /// to pOverlay. lang may be null. True when an element was added.
  bool ConvertLine(COMXOverlayText *pOverlay, const char *line, int len,
                   const char *lang = nullptr);
  /// Closes whatever the event's spans left open. True when an element was added.
  bool CloseTag(COMXOverlayText *pOverlay);

private:
  /// ConvertLine for a span whose first `run` bytes are plain text and the
  /// next may start markup.
  bool ConvertMarkup(COMXOverlayText *pOverlay, const char *line, size_t len, size_t run);
  /// CloseTag for an event that left something open.
  bool CloseOpen(COMXOverlayText *pOverlay);
  /// Converts the tag at tag[0] == '<' into out. The bytes used, or 0 when it
  /// is no tag we know (the '<' is then text).
  size_t ConvertTag(const char *tag, size_t size, CConvertedText &out);

  std::vector<SLangclass> m_Langclass; ///< SAMI language classes, none for plain events
  size_t m_fontDepth;                  ///< font tags open
  uintptr_t m_fontColors;              ///< bit d: the font tag open at depth d set a colour
  uint8_t m_italic;                    ///< italic tags open
  uint8_t m_bold;                      ///< bold tags open
  uint8_t m_underline;                 ///< underline tags open
  uint8_t m_strike;                    ///< strike-out tags open
};
