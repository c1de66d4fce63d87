// The host's formatting-tag converter. It turns one subtitle span into one
// text element in the host's markup:
//   [I]..[/I] [B]..[/B] [U]..[/U] [S]..[/S]   italic, bold, underline, strike-out
//   [COLOR FFRRGGBB]..[/COLOR]                 text colour, nests
//   "\n" line break, U+00A0 (UTF-8) no-break space
// from SubRip/SAMI tags, HTML entities and ASS escapes. Anything it does not
// know stays as text. It reads only the len bytes it is given.
#include "OMXSubtitleTagSami.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "OMXOverlayText.h"

namespace
{

constexpr const char kNoBreakSpace[] = "\xC2\xA0";
// Longer "tags" are taken as text; bounds the look-ahead for a '>'.
constexpr size_t kMaxTag = 256;
// Longest entity name we know ("nbsp", "quot", "apos") plus the '&' and ';'.
constexpr size_t kMaxEntity = 6;
constexpr size_t kColorBits = sizeof(uintptr_t) * 8;

} // namespace

// A span's converted text, built in room kept from span to span on the thread,
// so that converting allocates only the element itself; one lives at a time.
// Appending is a bounds check and a copy; the room grows, out of line, when a
// span needs more.
class CConvertedText
{
public:
  CConvertedText() : m_room(kept_room()), m_size(0) {}
  CConvertedText(const CConvertedText &) = delete;
  CConvertedText &operator=(const CConvertedText &) = delete;

  void append(const char *text, size_t len)
  {
    if (len > m_room.size() - m_size)
      grow(len);
    memcpy(&m_room[m_size], text, len);
    m_size += len;
  }
  void append(const char *text)
  {
    append(text, strlen(text));
  }
  void append(char c)
  {
    append(&c, 1);
  }
  const char *data() const
  {
    return m_room.data();
  }
  size_t size() const
  {
    return m_size;
  }
  bool empty() const
  {
    return m_size == 0;
  }

private:
  static constexpr size_t kKeptRoom = 4096;

  static std::string &kept_room()
  {
    thread_local std::string room;
    if (room.size() > kKeptRoom)
      std::string().swap(room); // one very long span does not pin its room
    return room;
  }
  __attribute__((noinline)) void grow(size_t len)
  {
    m_room.resize(std::max(2 * m_room.size(), std::max(m_size + len, size_t(256))));
  }

  std::string &m_room; ///< the thread's room; its size is what may be written
  size_t m_size;       ///< bytes of the room holding converted text
};

namespace
{

// A bounded view of the span: nothing here ever looks past `size`.
struct Span {
  const char *data;
  size_t size;

  char at(size_t i) const
  {
    return data[i];
  }
  bool is_space(size_t i) const
  {
    return isspace(static_cast<unsigned char>(data[i])) != 0;
  }
};

// The bytes ConvertLine looks at: a tag, an entity, an ASS escape, a CR.
constexpr char kMarkupBytes[] = {'<', '&', '\\', '\r'};

// The same bytes as a table, since every byte of every span is tested.
struct MarkupStarts {
  bool at[256] = {};
  constexpr MarkupStarts()
  {
    for (char c : kMarkupBytes)
      at[static_cast<unsigned char>(c)] = true;
  }
};
constexpr MarkupStarts kMarkupStarts;

bool is_markup_start(char c)
{
  return kMarkupStarts.at[static_cast<unsigned char>(c)];
}

// Whether any of the eight bytes at p may start markup: eight lookups and
// one branch, rather than a branch per byte (the lookups are or-ed as
// integers, so that no test between them branches).
bool any_markup_in8(const char *p)
{
  unsigned any = 0;
  for (int i = 0; i < 8; i++)
    any |= static_cast<unsigned>(is_markup_start(p[i]));
  return any != 0;
}

// The first byte from `from` on that may start markup, or the end of the
// span, through the table: eight bytes at a time, then single bytes.
size_t plain_end(const Span &s, size_t from)
{
  for (; from + 8 <= s.size; from += 8)
    if (any_markup_in8(s.data + from))
      break;
  while (from < s.size && !is_markup_start(s.at(from)))
    from++;
  return from;
}


bool same_nocase(const char *a, size_t alen, const char *b)
{
  size_t blen = strlen(b);
  if (alen != blen)
    return false;
  for (size_t i = 0; i < alen; i++)
    if (tolower(static_cast<unsigned char>(a[i])) != b[i])
      return false;
  return true;
}

bool all_hex(const std::string &s)
{
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

std::string upper(std::string s)
{
  for (char &c : s)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

struct NamedColor {
  const char *name;
  const char *rgb;
};

// The colour names met in subtitle files: the basic HTML set.
constexpr NamedColor kColors[] = {
    {"black", "000000"},   {"silver", "C0C0C0"},  {"gray", "808080"},  {"grey", "808080"},
    {"white", "FFFFFF"},   {"maroon", "800000"},  {"red", "FF0000"},   {"purple", "800080"},
    {"fuchsia", "FF00FF"}, {"magenta", "FF00FF"}, {"green", "008000"}, {"lime", "00FF00"},
    {"olive", "808000"},   {"yellow", "FFFF00"},  {"navy", "000080"},  {"blue", "0000FF"},
    {"teal", "008080"},    {"aqua", "00FFFF"},    {"cyan", "00FFFF"},  {"orange", "FFA500"},
};

// "#RRGGBB", "RRGGBB", "#RGB" or a colour name to "FFRRGGBB" (opaque);
// empty when the value is none of those.
std::string to_argb(const std::string &value)
{
  if (value.empty())
    return std::string();
  std::string v = value;
  if (!v.empty() && v[0] == '#')
    v.erase(0, 1);
  if (v.size() == 6 && all_hex(v))
    return "FF" + upper(v);
  if (value[0] == '#' && v.size() == 3 && all_hex(v))
    return "FF" + upper(std::string{v[0], v[0], v[1], v[1], v[2], v[2]});
  for (const NamedColor &c : kColors)
    if (same_nocase(value.data(), value.size(), c.name))
      return std::string("FF") + c.rgb;
  return std::string();
}

// The value of the color attribute among a font tag's attributes, or empty.
std::string font_color(const Span &a)
{
  size_t i = 0;
  while (i < a.size) {
    while (i < a.size && a.is_space(i))
      i++;
    size_t name = i;
    while (i < a.size && !a.is_space(i) && a.at(i) != '=')
      i++;
    size_t name_len = i - name;
    while (i < a.size && a.is_space(i))
      i++;
    if (i >= a.size || a.at(i) != '=') {
      if (name_len == 0)
        i++; // a stray character: step over it
      continue;
    }
    i++; // '='
    while (i < a.size && a.is_space(i))
      i++;
    size_t value = i;
    size_t value_len;
    if (i < a.size && (a.at(i) == '"' || a.at(i) == '\'')) {
      char quote = a.at(i++);
      value = i;
      while (i < a.size && a.at(i) != quote)
        i++;
      value_len = i - value;
      if (i < a.size)
        i++; // closing quote
    } else {
      while (i < a.size && !a.is_space(i))
        i++;
      value_len = i - value;
    }
    if (same_nocase(a.data + name, name_len, "color") && value_len > 0)
      return std::string(a.data + value, value_len);
  }
  return std::string();
}

// Opens one level of a simple style; only the outermost level writes markup.
void open_style(uint8_t &depth, const char *markup, CConvertedText &out)
{
  if (depth == 0)
    out.append(markup);
  if (depth < UINT8_MAX)
    depth++;
}

// A closing tag with nothing open is dropped.
void close_style(uint8_t &depth, const char *markup, CConvertedText &out)
{
  if (depth == 0)
    return;
  if (--depth == 0)
    out.append(markup);
}

// End of the event: whatever is still open gets its closing markup.
void close_all(uint8_t &depth, const char *markup, CConvertedText &out)
{
  if (depth > 0)
    out.append(markup);
  depth = 0;
}

// Handles the entity starting at s[0] == '&'. Returns the bytes used, or 0.
size_t convert_entity(const Span &s, CConvertedText &out)
{
  struct Entity {
    const char *name;
    const char *text;
  };
  static const Entity kEntities[] = {
      {"amp", "&"},   {"lt", "<"},   {"gt", ">"},
      {"quot", "\""}, {"apos", "'"}, {"nbsp", kNoBreakSpace},
  };
  size_t limit = s.size < kMaxEntity ? s.size : kMaxEntity;
  size_t semi = 1;
  while (semi < limit && s.at(semi) != ';')
    semi++;
  if (semi >= limit)
    return 0;
  for (const Entity &e : kEntities)
    if (same_nocase(s.data + 1, semi - 1, e.name)) {
      out.append(e.text);
      return semi + 1;
    }
  return 0;
}

} // namespace

COMXSubtitleTagSami::~COMXSubtitleTagSami() {}

bool COMXSubtitleTagSami::Init()
{
  return true;
}

size_t COMXSubtitleTagSami::ConvertTag(const char *tag, size_t size, CConvertedText &out)
{
  const Span s{tag, size};
  size_t limit = s.size < kMaxTag ? s.size : kMaxTag;
  size_t close = 1;
  while (close < limit && s.at(close) != '>')
    close++;
  if (close >= limit)
    return 0;

  size_t i = 1;
  bool closing = false;
  if (s.at(i) == '/') {
    closing = true;
    i++;
  }
  size_t name = i;
  while (i < close && isalpha(static_cast<unsigned char>(s.at(i))))
    i++;
  size_t name_len = i - name;
  if (name_len == 0)
    return 0;
  // What follows the name: attributes (font only), spaces, or "/" for <br/>.
  Span rest{s.data + i, close - i};
  bool rest_blank = true;
  for (size_t k = 0; k < rest.size; k++)
    if (!rest.is_space(k) && !(k + 1 == rest.size && rest.at(k) == '/'))
      rest_blank = false;
  if (rest.size > 0 && !rest.is_space(0) && rest.at(0) != '/')
    return 0; // "<italic>" is not "<i>"

  const char *n = s.data + name;
  uint8_t *style = nullptr;
  const char *on = nullptr;
  const char *off = nullptr;
  if (same_nocase(n, name_len, "i")) {
    style = &m_italic, on = "[I]", off = "[/I]";
  } else if (same_nocase(n, name_len, "b")) {
    style = &m_bold, on = "[B]", off = "[/B]";
  } else if (same_nocase(n, name_len, "u")) {
    style = &m_underline, on = "[U]", off = "[/U]";
  } else if (same_nocase(n, name_len, "s")) {
    style = &m_strike, on = "[S]", off = "[/S]";
  }

  if (style) {
    if (!rest_blank)
      return 0;
    if (closing)
      close_style(*style, off, out);
    else
      open_style(*style, on, out);
    return close + 1;
  }
  if (same_nocase(n, name_len, "br")) {
    if (closing || !rest_blank)
      return 0;
    out.append('\n');
    return close + 1;
  }
  if (same_nocase(n, name_len, "font")) {
    if (closing) {
      if (!rest_blank)
        return 0;
      if (m_fontDepth > 0) {
        size_t d = --m_fontDepth;
        if (d < kColorBits && (m_fontColors >> d) & 1u) {
          m_fontColors &= ~(uintptr_t(1) << d);
          out.append("[/COLOR]");
        }
      }
      return close + 1;
    }
    std::string argb = to_argb(font_color(rest));
    size_t d = m_fontDepth++;
    if (!argb.empty() && d < kColorBits) {
      m_fontColors |= uintptr_t(1) << d;
      out.append("[COLOR ");
      out.append(argb.data(), argb.size());
      out.append(']');
    }
    return close + 1;
  }
  return 0;
}

bool COMXSubtitleTagSami::ConvertLine(COMXOverlayText *pOverlay, const char *line, int len,
                                      const char *)
{
  if (!pOverlay || !line || len <= 0)
    return false;
  const Span s{line, static_cast<size_t>(len)};
  // Most spans are plain text throughout: the element copies them as they are.
  const size_t run = plain_end(s, 0);
  if (run == s.size) {
    pOverlay->AddElement(new COMXOverlayText::CElementText(line, len));
    return true;
  }
  return ConvertMarkup(pOverlay, line, s.size, run);
}

// Apart from ConvertLine, which most spans leave at once, so that they do not
// pay for setting up what markup needs.
__attribute__((noinline)) bool COMXSubtitleTagSami::ConvertMarkup(COMXOverlayText *pOverlay,
                                                                  const char *line, size_t len,
                                                                  size_t run)
{
  const Span s{line, len};
  // Plain text goes over in one piece, up to the next byte that may start
  // markup.
  size_t i = 0;
  CConvertedText out;

  for (;;) {
    out.append(s.data + i, run - i);
    i = run;
    if (i == s.size)
      break;

    char c = s.at(i);
    Span rest{s.data + i, s.size - i};
    size_t used = 0;
    if (c == '<') {
      used = ConvertTag(rest.data, rest.size, out);
    } else if (c == '&') {
      used = convert_entity(rest, out);
    } else if (c == '\\' && rest.size > 1) {
      char e = rest.at(1);
      if (e == 'N' || e == 'n') {
        out.append('\n');
        used = 2;
      } else if (e == 'h') {
        out.append(kNoBreakSpace);
        used = 2;
      }
    } else if (c == '\r') {
      // CRLF and a lone CR are both one line break.
      out.append('\n');
      used = (rest.size > 1 && rest.at(1) == '\n') ? 2 : 1;
    }
    if (used == 0) {
      out.append(c);
      used = 1;
    }
    i += used;
    run = plain_end(s, i);
  }

  if (out.empty())
    return false;
  pOverlay->AddElement(new COMXOverlayText::CElementText(out.data(), static_cast<int>(out.size())));
  return true;
}

bool COMXSubtitleTagSami::CloseTag(COMXOverlayText *pOverlay)
{
  // Most events close what they open: nothing to build then.
  if (m_fontDepth == 0 && m_italic == 0 && m_bold == 0 && m_underline == 0 && m_strike == 0)
    return false;
  return CloseOpen(pOverlay);
}

// Apart from CloseTag, so that the events with nothing open do not pay for
// setting up the closing markup.
__attribute__((noinline)) bool COMXSubtitleTagSami::CloseOpen(COMXOverlayText *pOverlay)
{
  CConvertedText out;
  for (; m_fontDepth > 0; m_fontDepth--) {
    size_t d = m_fontDepth - 1;
    if (d < kColorBits && (m_fontColors >> d) & 1u)
      out.append("[/COLOR]");
  }
  m_fontColors = 0;
  close_all(m_strike, "[/S]", out);
  close_all(m_underline, "[/U]", out);
  close_all(m_bold, "[/B]", out);
  close_all(m_italic, "[/I]", out);
  if (out.empty() || !pOverlay)
    return false;
  pOverlay->AddElement(new COMXOverlayText::CElementText(out.data(), static_cast<int>(out.size())));
  return true;
}
