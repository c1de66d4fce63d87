#pragma once
// What a terminal shows after a stream of output: the little of a VT100 the
// player uses (text that wraps at the last column, CR, LF, cursor up, erase
// below and erase to the end of the line; colours are ignored). Rows never
// scroll away, so that nothing left behind is lost. A resize keeps the rows
// as they are (no reflow), as xterm does. UTF-8 characters take the columns
// the C library's wcwidth gives them; a double-width one that does not fit
// at the end of a row goes to the next, as xterm puts it.
#include <string>
#include <vector>

namespace pmtest
{

class VirtualScreen
{
public:
  explicit VirtualScreen(int cols) : m_cols(cols) {}
  /// Takes output from the terminal, in any pieces.
  void Write(const std::string &bytes);
  /// Later output wraps at cols.
  void Resize(int cols);
  /// Each row as shown, trailing blanks dropped.
  std::vector<std::string> Rows() const;

private:
  void Put(const std::string &glyph);
  void Control(char final, int n);
  std::vector<std::string> &Row();

  int m_cols;
  /// Each row's cells: a character each, "" for the right half of a wide one.
  std::vector<std::vector<std::string>> m_rows = {{}};
  std::string m_glyph; ///< a UTF-8 character being read
  int m_row = 0, m_col = 0;
  bool m_wrap_pending = false; ///< at the last column: the next character wraps
  std::string m_escape;        ///< an escape sequence being read
};

} // namespace pmtest
