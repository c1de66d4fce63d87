#pragma once
// The host converter's subtitle markup ([I] [B] [U] [S], [COLOR FFRRGGBB] and
// their closing tags, "\n" between lines) turned into what the user sees.
#include <string>

/// ANSI: italic, bold, underline, strike-out and 24-bit colour, all reset at
/// the end (markup left open is taken as closed). Lines stay on their own.
std::string MarkupToAnsi(const std::string &markup);
/// Plain text: tags dropped, lines joined with " / ".
std::string MarkupToPlain(const std::string &markup);
