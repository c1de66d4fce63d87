/*
 * Turns bracket tags into terminal escape codes, or drops them for plain text. Both converters
 * walk the string byte by byte and ask read_tag at each '['; a recognised tag is skipped by its
 * length and other text is copied through, so an unknown or malformed tag stays visible. Nothing
 * is kept between calls.
 */
#include "Markup.h"

#include <cstring>
#include <vector>

namespace
{

// TAG_I to TAG_S are used as indexes 1 to 4 into depth, on and off in MarkupToAnsi, so their order
// must match those tables.
enum Tag { TAG_NONE, TAG_I, TAG_B, TAG_U, TAG_S, TAG_COLOR, TAG_END_COLOR };

struct Token {
  Tag tag = TAG_NONE;
  bool close = false;
  unsigned rgb = 0;
  size_t length = 0;
};

// The tag at s (s[0] == '['), or TAG_NONE when the bracket is text.
Token read_tag(const char *s)
{
  static const struct {
    const char *text;
    Tag tag;
    bool close;
  } simple[] = {
      {"[I]", TAG_I, false}, {"[/I]", TAG_I, true}, {"[B]", TAG_B, false},
      {"[/B]", TAG_B, true}, {"[U]", TAG_U, false}, {"[/U]", TAG_U, true},
      {"[S]", TAG_S, false}, {"[/S]", TAG_S, true}, {"[/COLOR]", TAG_END_COLOR, true},
  };
  Token t;
  for (const auto &m : simple)
    if (strncmp(s, m.text, strlen(m.text)) == 0) {
      t.tag = m.tag;
      t.close = m.close;
      t.length = strlen(m.text);
      return t;
    }
  // [COLOR AARRGGBB]: eight hex digits, the alpha ignored.
  if (strncmp(s, "[COLOR ", 7) == 0 && strlen(s) >= 16 && s[15] == ']') {
    unsigned v = 0;
    for (int i = 7; i < 15; i++) {
      char c = s[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      // The tag is still TAG_NONE here, so a bad digit makes the whole bracket plain text.
      if (d < 0)
        return t;
      v = v << 4 | static_cast<unsigned>(d);
    }
    t.tag = TAG_COLOR;
    // [COLOR FF00FF80] gives 0x00ff80, which color_code writes as 0;255;128.
    t.rgb = v & 0xffffff;
    t.length = 16;
  }
  return t;
}

std::string color_code(unsigned rgb)
{
  return "\033[38;2;" + std::to_string(rgb >> 16) + ";" + std::to_string(rgb >> 8 & 0xff) + ";" +
         std::to_string(rgb & 0xff) + "m";
}

} // namespace

std::string MarkupToAnsi(const std::string &markup)
{
  std::string out;
  // Counts nesting, so in [B]a[B]b[/B]c[/B] bold starts once and ends only at the last tag; a
  // stray closing tag at depth 0 writes nothing.
  int depth[5] = {0, 0, 0, 0, 0}; // by Tag, for I B U S
  std::vector<unsigned> colors;
  // SGR on/off codes for I, B, U, S.
  static const char *on[] = {"", "\033[3m", "\033[1m", "\033[4m", "\033[9m"};
  static const char *off[] = {"", "\033[23m", "\033[22m", "\033[24m", "\033[29m"};
  const char *s = markup.c_str();
  for (size_t i = 0; i < markup.size();) {
    Token t = s[i] == '[' ? read_tag(s + i) : Token();
    if (t.tag == TAG_NONE) {
      out += s[i++];
      continue;
    }
    i += t.length;
    if (t.tag == TAG_COLOR) {
      colors.push_back(t.rgb);
      out += color_code(t.rgb);
    } else if (t.tag == TAG_END_COLOR) {
      if (!colors.empty())
        colors.pop_back();
      // Goes back to the enclosing colour, or to the terminal's default when none is left.
      out += colors.empty() ? "\033[39m" : color_code(colors.back());
    } else if (!t.close) {
      if (depth[t.tag]++ == 0)
        out += on[t.tag];
    } else if (depth[t.tag] > 0 && --depth[t.tag] == 0) {
      out += off[t.tag];
    }
  }
  out += "\033[0m";
  return out;
}

std::string MarkupToPlain(const std::string &markup)
{
  std::string out;
  const char *s = markup.c_str();
  for (size_t i = 0; i < markup.size();) {
    Token t = s[i] == '[' ? read_tag(s + i) : Token();
    if (t.tag != TAG_NONE) {
      i += t.length;
    } else if (s[i] == '\n') {
      out += " / ";
      i++;
    } else {
      out += s[i++];
    }
  }
  return out;
}
