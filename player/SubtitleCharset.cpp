/*
 * Settles which encoding subtitle bytes are in and rewrites text as UTF-8. The choice runs from
 * certain to guessed: a forced name, then a check of the bytes as UTF-8, then uchardet if built
 * in, then a fixed fallback. The conversion is a separate step that takes the encoding by its
 * iconv name, and nothing is kept between calls.
 */
#include "SubtitleCharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#ifdef PM_HAVE_UCHARDET
#include <uchardet.h>
#endif

namespace
{

// The lead byte tells how many continuation bytes follow: for C3 A9 more is 1, A9 must look like
// 10xxxxxx, and i moves on by 2. A text ending in a lone C3 fails the bounds test; an empty text
// passes.
bool valid_utf8(const std::string &s)
{
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int more = c < 0x80             ? 0
               : (c & 0xe0) == 0xc0 ? 1
               : (c & 0xf0) == 0xe0 ? 2
               : (c & 0xf8) == 0xf0 ? 3
                                    : -1;
    // Overlong two-byte forms (C0, C1) and lead bytes past U+10FFFF are not UTF-8.
    if (more < 0 || c == 0xc0 || c == 0xc1 || c > 0xf4 || i + static_cast<size_t>(more) >= n)
      return false;
    for (int k = 1; k <= more; k++)
      if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xc0) != 0x80)
        return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

} // namespace

SubtitleCharset ChooseSubtitleCharset(const std::string &bytes, const std::string &forced)
{
  if (!forced.empty())
    return {forced, "given"};
  if (valid_utf8(bytes))
    return {"UTF-8", "detected"};
#ifdef PM_HAVE_UCHARDET
  uchardet_t ud = uchardet_new();
  std::string name;
  if (ud && uchardet_handle_data(ud, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(ud);
    // The name belongs to the detector, so it is copied before uchardet_delete.
    name = uchardet_get_charset(ud);
  }
  if (ud)
    uchardet_delete(ud);
  // It may still answer UTF-8 or ASCII for text that is not (a stray byte).
  if (!name.empty() && name != "UTF-8" && name != "ASCII")
    return {name, "detected"};
#endif
  return {"CP1252", "assumed"};
}

bool ConvertToUtf8(const std::string &text, const std::string &charset, std::string &out,
                   std::string &err)
{
  out.clear();
  if (charset == "UTF-8" || charset == "utf-8") {
    out = text;
    return true;
  }
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    err = "unknown character encoding '" + charset + "'";
    return false;
  }
  std::string in = text;
  char *src = &in[0];
  size_t left = in.size();
  char buf[1024];
  bool ok = true;
  while (left > 0) {
    char *dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    // E2BIG only means buf is full: src and left have moved on, and the next round continues from
    // there. On other errors out keeps what was converted before the bad bytes.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      err = "the subtitles are not in " + charset + " (" + strerror(errno) + ")";
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}
