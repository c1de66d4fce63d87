#include "TextWidth.h"

#include <locale.h>
#include <wchar.h>

namespace
{

// Subtitles are always UTF-8 by the time they are shown, so their widths are
// asked of a UTF-8 locale of our own, not of the process's.
locale_t utf8_locale()
{
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

} // namespace

int CharColumns(const std::string &s, size_t i, size_t *len)
{
  unsigned char c = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (c < 0x80)
    return c >= 0x20 && c != 0x7f ? 1 : 0;
  size_t more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
  if (more == 0 || i + more >= s.size())
    return 1;
  char32_t cp = c & (0x3f >> more);
  for (size_t k = 1; k <= more; k++) {
    unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xc0) != 0x80)
      return 1;
    cp = cp << 6 | (next & 0x3f);
  }
  *len = more + 1;
  locale_t loc = utf8_locale();
  if (!loc)
    return 1;
  locale_t old = uselocale(loc);
  int w = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return w < 0 ? 1 : w;
}
