/*
 * Replays terminal output into a grid of cells, to tell what a user would see after redraws. Write
 * splits the bytes into escapes, line controls and UTF-8 characters; Put places characters at the
 * cursor and Control moves it up or erases. Unfinished sequences stay in m_escape and m_glyph, so
 * one may span two Write calls.
 */
#include "VirtualScreen.h"

#include <locale.h>
#include <wchar.h>

#include <cstdlib>

namespace pmtest
{

void VirtualScreen::Write(const std::string &bytes)
{
  for (char c : bytes) {
    if (!m_escape.empty()) {
      m_escape += c;
      bool csi = m_escape.size() >= 2 && m_escape[1] == '[';
      if (!csi && m_escape.size() == 2) {
        m_escape.clear(); // a two-byte escape: nothing the player sends
      } else if (csi && m_escape.size() > 2 && c >= 0x40 && c <= 0x7e) {
        // Only the first number counts: "[3A" gives 3, "[K" gives 0.
        int n = atoi(m_escape.c_str() + 2);
        Control(c, n);
        m_escape.clear();
      }
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (!m_glyph.empty() && (u & 0xc0) == 0x80) {
      m_glyph += c;
      // The lead byte tells the length: 0xe5, which starts "字", gives 3 bytes; 0xf0, which starts
      // an emoji, gives 4.
      size_t want = (m_glyph[0] & 0xe0) == 0xc0 ? 2 : (m_glyph[0] & 0xf0) == 0xe0 ? 3 : 4;
      if (m_glyph.size() == want) {
        Put(m_glyph);
        m_glyph.clear();
      }
      continue;
    }
    m_glyph.clear();
    if (c == 0x1b)
      m_escape = c;
    else if (c == '\r') {
      m_col = 0;
      m_wrap_pending = false;
    } else if (c == '\n') {
      m_row++;
      m_wrap_pending = false;
    } else if (u >= 0xc0) {
      m_glyph = c;
    } else if (u >= 0x20 && u < 0x80) {
      Put(std::string(1, c));
    }
  }
}

std::vector<std::string> &VirtualScreen::Row()
{
  if (static_cast<size_t>(m_row) >= m_rows.size())
    m_rows.resize(static_cast<size_t>(m_row) + 1);
  return m_rows[static_cast<size_t>(m_row)];
}

void VirtualScreen::Put(const std::string &glyph)
{
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  wchar_t wc = 0;
  int width = 1;
  mbstate_t st{};
  locale_t old = uselocale(utf8);
  if (mbrtowc(&wc, glyph.data(), glyph.size(), &st) == glyph.size())
    width = wcwidth(wc);
  uselocale(old);
  if (width == 0) { // a combining mark joins the character before it
    std::vector<std::string> &r = Row();
    if (m_col > 0 && static_cast<size_t>(m_col) <= r.size())
      r[static_cast<size_t>(m_col) - 1] += glyph;
    return;
  }
  // wcwidth gives -1 for an unprintable character, which is counted as one column here.
  width = width == 2 ? 2 : 1;
  // A wide character does not fit in the last column: it goes to the next row.
  if (m_wrap_pending || (width == 2 && m_col == m_cols - 1)) {
    m_row++;
    m_col = 0;
    m_wrap_pending = false;
  }
  std::vector<std::string> &r = Row();
  if (r.size() < static_cast<size_t>(m_col + width))
    r.resize(static_cast<size_t>(m_col + width), " ");
  r[static_cast<size_t>(m_col)] = glyph;
  // The second cell is empty, not a space, so Rows yields the character once and without a gap.
  if (width == 2)
    r[static_cast<size_t>(m_col) + 1] = "";
  // A full row wraps only when the next character comes: 40 columns on a 40-column screen take one
  // row, and a following line feed adds no blank one.
  if (m_col + width >= m_cols)
    m_wrap_pending = true;
  else
    m_col += width;
}

void VirtualScreen::Control(char final, int n)
{
  // Called for its side effect: the cursor's row must exist before the erasing cases index it.
  Row();
  switch (final) {
  case 'A':
    m_row -= n > 0 ? n : 1;
    if (m_row < 0)
      m_row = 0;
    m_wrap_pending = false;
    break;
  case 'J': // erase below: the rest of this row and every row after it
    m_rows.resize(static_cast<size_t>(m_row) + 1);
    [[fallthrough]];
  case 'K':
    if (m_rows[static_cast<size_t>(m_row)].size() > static_cast<size_t>(m_col))
      m_rows[static_cast<size_t>(m_row)].resize(static_cast<size_t>(m_col));
    break;
  default: // colours and the rest change no cell
    break;
  }
}

void VirtualScreen::Resize(int cols)
{
  // Rows already written are not reflowed; only the cursor is pulled in, from column 29 to 21 when
  // the width becomes 22.
  m_cols = cols;
  if (m_col >= cols)
    m_col = cols - 1;
}

std::vector<std::string> VirtualScreen::Rows() const
{
  std::vector<std::string> rows;
  for (const std::vector<std::string> &cells : m_rows) {
    std::string r;
    for (const std::string &cell : cells)
      r += cell;
    while (!r.empty() && r.back() == ' ')
      r.pop_back();
    rows.push_back(r);
  }
  return rows;
}

} // namespace pmtest
