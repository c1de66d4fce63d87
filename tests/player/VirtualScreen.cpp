/*
 * Replays terminal output onto rows of text. Write collects escape sequences in m_escape and hands
 * finished ones to Control, while printable characters go to Put. This state lasts between calls,
 * so a sequence may be split across them. The cursor may stand below the last stored row; Put and
 * Control add the rows before they touch them.
 */
#include "VirtualScreen.h"

#include <cstdlib>

namespace pmtest
{

void VirtualScreen::Write(const std::string &bytes)
{
  // UTF-8 continuation bytes are skipped, so a multi-byte character takes one cell, held by its
  // lead byte.
  for (char c : bytes) {
    if (!m_escape.empty()) {
      m_escape += c;
      bool csi = m_escape.size() >= 2 && m_escape[1] == '[';
      if (!csi && m_escape.size() == 2) {
        m_escape.clear(); // a two-byte escape: nothing the player sends
      } else if (csi && m_escape.size() > 2 && c >= 0x40 && c <= 0x7e) {
        // Reads the first number only, 0 if there is none: "38;2;255" gives 38.
        int n = atoi(m_escape.c_str() + 2);
        Control(c, n);
        m_escape.clear();
      }
      continue;
    }
    if (c == 0x1b)
      m_escape = c;
    else if (c == '\r') {
      m_col = 0;
      m_wrap_pending = false;
    } else if (c == '\n') {
      m_row++;
      m_wrap_pending = false;
    } else if (static_cast<unsigned char>(c) >= 0x20 && (c & 0xc0) != 0x80)
      Put(c);
  }
}

void VirtualScreen::Put(char c)
{
  // Wrapping waits for the next character: 30 characters at width 30 followed by CR LF move down
  // one row, not two.
  if (m_wrap_pending) {
    m_row++;
    m_col = 0;
    m_wrap_pending = false;
  }
  if (static_cast<size_t>(m_row) >= m_rows.size())
    m_rows.resize(static_cast<size_t>(m_row) + 1);
  std::string &r = m_rows[static_cast<size_t>(m_row)];
  if (r.size() <= static_cast<size_t>(m_col))
    r.resize(static_cast<size_t>(m_col) + 1, ' ');
  r[static_cast<size_t>(m_col)] = c;
  if (m_col == m_cols - 1)
    m_wrap_pending = true;
  else
    m_col++;
}

void VirtualScreen::Control(char final, int n)
{
  if (static_cast<size_t>(m_row) >= m_rows.size())
    m_rows.resize(static_cast<size_t>(m_row) + 1);
  switch (final) {
  case 'A':
    // A missing or zero count means one row.
    m_row -= n > 0 ? n : 1;
    if (m_row < 0)
      m_row = 0;
    m_wrap_pending = false;
    break;
  case 'J': // erase below: the rest of this row and every row after it
    // Drops the later rows; the fall-through then cuts this one at the cursor.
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
  m_cols = cols;
  // Brings the cursor back inside: column 29 becomes 21 at width 22.
  if (m_col >= cols)
    m_col = cols - 1;
}

std::vector<std::string> VirtualScreen::Rows() const
{
  std::vector<std::string> rows;
  for (std::string r : m_rows) {
    while (!r.empty() && r.back() == ' ')
      r.pop_back();
    rows.push_back(r);
  }
  return rows;
}

} // namespace pmtest
