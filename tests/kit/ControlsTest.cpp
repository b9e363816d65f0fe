// The one control-character check: which bytes each named set counts, and
// that a text is judged by every byte of it, the bytes of longer UTF-8
// scalars never among them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kit/Controls.hpp"

namespace vellacort::kit {
namespace {

using Set = Controls::Set;

TEST(ControlsTest, CountsTheBytesEachSetNames) {
  const struct {
    const char* why;
    unsigned char byte;
    bool c0;
    bool c0AndDelete;
    bool c0ExceptLineFeed;
  } kCases[] = {
      {"NUL", 0x00, true, true, true},
      {"a tab", '\t', true, true, true},
      {"the line feed", '\n', true, true, false},
      {"a carriage return", '\r', true, true, true},
      {"the last C0 control", 0x1F, true, true, true},
      {"a space", ' ', false, false, false},
      {"a letter", 'a', false, false, false},
      {"a tilde", '~', false, false, false},
      {"DEL", 0x7F, false, true, false},
      {"a UTF-8 continuation byte", 0x80, false, false, false},
      {"a UTF-8 lead byte", 0xC3, false, false, false},
      {"0xFF", 0xFF, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.c0, Controls::is(c.byte, Set::c0));
    EXPECT_EQ(c.c0AndDelete, Controls::is(c.byte, Set::c0AndDelete));
    EXPECT_EQ(c.c0ExceptLineFeed, Controls::is(c.byte, Set::c0ExceptLineFeed));
  }
}

TEST(ControlsTest, FindsAControlAnywhereInATextAndNoneInOtherScripts) {
  const struct {
    const char* why;
    std::string text;
    bool c0;
    bool c0AndDelete;
    bool c0ExceptLineFeed;
  } kCases[] = {
      {"empty", "", false, false, false},
      {"plain text", "Bearer abc", false, false, false},
      {"accents, a CJK character and an emoji", "caf\u00e9 \u4e2d \U0001F600", false, false, false},
      {"a control at the start", std::string("\x01") + "abc", true, true, true},
      {"a NUL in the middle", std::string("ab\0c", 4), true, true, true},
      {"a line feed at the end", "two\nlines\n", true, true, false},
      {"a line feed and a tab", "a\nb\tc", true, true, true},
      {"DEL after text", "abc\x7f", false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.c0, Controls::any(c.text, Set::c0));
    EXPECT_EQ(c.c0AndDelete, Controls::any(c.text, Set::c0AndDelete));
    EXPECT_EQ(c.c0ExceptLineFeed, Controls::any(c.text, Set::c0ExceptLineFeed));
  }
}

// The names a phone gives itself, as a person then reads them on one line:
// what would reverse, split or hide the text is gone, what is drawn stays.
TEST(ControlsTest, OneLineKeepsWhatIsDrawnAndDropsWhatSteersOrBreaksIt) {
  const struct {
    const char* why;
    std::string in;
    std::string shown;
  } kCases[] = {
      {"a plain name", "Kitchen phone", "Kitchen phone"},
      {"accents, CJK and an emoji", "Ren\u00e9e \u7684 \U0001F4F1", "Ren\u00e9e \u7684 \U0001F4F1"},
      {"a family emoji joined by zero-width joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467 phone",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467 phone"},
      {"a zero-width non-joiner in Persian", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"a right-to-left override", "Anna\u202Eenohp s", "Annaenohp s"},
      {"every embedding, override and pop", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
      {"isolates and the Arabic letter mark", "\u2066x\u2067y\u2068z\u2069\u061C", "xyz"},
      {"direction marks", "\u200Eleft\u200Fright", "leftright"},
      {"a newline between words", "Anna's\nphone", "Anna's phone"},
      {"CR LF, a tab and a line separator", "a\r\nb\tc\u2028d\u2029e\u0085f", "a b c d e f"},
      {"breaks at the ends and a space before one", "\n\nAnna \n phone\n", "Anna  phone"},
      {"other C0 controls, DEL and C1", std::string("a\x01\x1b[31mb\x7f") + "\u0080c\u009B", "a[31mbc"},
      {"zero-width space, word joiner, BOM and invisible operators", "\uFEFFp\u200Bh\u2060o\u2062n\u180Ee", "phone"},
      {"only what hides", "\u202E\u200B\n\u2066", ""},
      {"blanks at the ends", "\u00A0 phone \u3000", "phone"},
      {"ill-formed UTF-8",
       "a\xFF"
       "b",
       "a\uFFFDb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.shown, Controls::oneLine(c.in));
  }
}

// A name shown as it is keeps every byte, on one line: each control is
// written out, and a backslash doubled, so no two names read alike.
TEST(ControlsTest, EscapedKeepsANameWholeOnOneLine) {
  EXPECT_EQ("/home/ada/Sync", Controls::escaped("/home/ada/Sync"));
  EXPECT_EQ("/a\\nb\\rc\\td", Controls::escaped("/a\nb\rc\td"));
  EXPECT_EQ("\\x00\\x1b[31m\\x7f", Controls::escaped(std::string("\0\x1b[31m\x7f", 7)));
  EXPECT_EQ("a\\\\nb", Controls::escaped("a\\nb"));
  EXPECT_EQ("Café — 雲", Controls::escaped("Café — 雲"));
}

}  // namespace
}  // namespace vellacort::kit
