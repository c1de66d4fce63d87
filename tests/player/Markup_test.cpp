// The converter's markup as the user sees it: ANSI on a terminal, plain
// text otherwise.
#include <gtest/gtest.h>

#include "Markup.h"

TEST(PlayerMarkup, AnsiAndPlainRenderings)
{
  const struct {
    const char *markup, *ansi, *plain;
  } cases[] = {
      {"plain", "plain\033[0m", "plain"},
      {"[I]it[/I] [B]bo[/B] [U]un[/U] [S]st[/S]",
       "\033[3mit\033[23m \033[1mbo\033[22m \033[4mun\033[24m \033[9mst\033[29m\033[0m",
       "it bo un st"},
      // Repeated opening tags turn off at the last closing one.
      {"[B][B]x[/B]y[/B]z", "\033[1mxy\033[22mz\033[0m", "xyz"},
      // Colours nest: closing the inner one brings the outer one back.
      {"[COLOR FFFF0000]r[COLOR FF00FF00]g[/COLOR]r[/COLOR]",
       "\033[38;2;255;0;0mr\033[38;2;0;255;0mg\033[38;2;255;0;0mr\033[39m\033[0m", "rgr"},
      {"one\ntwo", "one\ntwo\033[0m", "one / two"},
      // Left open: the reset at the end closes it.
      {"[I]open", "\033[3mopen\033[0m", "open"},
      // Brackets that are no tag of ours stay text.
      {"[x] [COLOR nothex1] [/X] [", "[x] [COLOR nothex1] [/X] [\033[0m",
       "[x] [COLOR nothex1] [/X] ["},
      {"[/I]stray", "stray\033[0m", "stray"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(MarkupToAnsi(c.markup), c.ansi);
    EXPECT_EQ(MarkupToPlain(c.markup), c.plain);
  }
}
