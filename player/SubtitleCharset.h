#pragma once
// Subtitle files in a legacy encoding (Latin-1, CP1252, ...): the decoder
// takes UTF-8, so a file that is not valid UTF-8 is converted, from the
// encoding the user names or, failing that, the one detected in its text.
#include <string>

struct SubtitleCharset {
  std::string name; ///< the file's encoding as iconv knows it ("UTF-8", "WINDOWS-1252", ...)
  std::string how;  ///< "given", "detected" or "assumed", for -v
};

/// The encoding of a subtitle file's bytes: `forced` when not empty; UTF-8
/// when they are valid UTF-8; otherwise detected with libuchardet, or
/// CP1252 (the commonest legacy encoding) where it is not available.
SubtitleCharset ChooseSubtitleCharset(const std::string &bytes, const std::string &forced);

/// Converts text from charset to UTF-8. False with one line in err when
/// iconv does not know the encoding or the text is not in it.
bool ConvertToUtf8(const std::string &text, const std::string &charset, std::string &out,
                   std::string &err);
