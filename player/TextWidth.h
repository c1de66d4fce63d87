#pragma once
// Columns that UTF-8 text takes on a terminal: double-width characters (CJK,
// Hangul, fullwidth forms, most emoji) take two, combining marks none, as
// the C library's wcwidth says in a UTF-8 locale, whatever the user's.
#include <cstddef>
#include <string>

/// The columns of the character at s[i] and, in *len, its length in bytes
/// (1 for a byte that starts no valid UTF-8 character, which takes a column).
int CharColumns(const std::string &s, size_t i, size_t *len);
