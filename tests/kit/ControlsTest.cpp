// The one control-character check: which bytes each named set counts, and
// that a text is judged by every byte of it, the bytes of longer UTF-8
// scalars never among them.
#include <gtest/gtest.h>

#include <optional>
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

// What draws as nothing or turns the text round is found by Unicode's own
// properties, not by a list: the default-ignorable code points and the
// direction controls. An emoji's joiners and selectors are read as the
// emoji where the text may hold emoji.
TEST(ControlsTest, FirstUnseen) {
  const struct {
    const char* why;
    std::string text;
    bool emojiJoinersRead;
    std::optional<char32_t> scalar;
    Controls::Unseen kind;
  } kCases[] = {
      {"plain text", "Lunch at noon?", false, std::nullopt, Controls::Unseen::noWidth},
      {"a soft hyphen", "pay\u00ADpal", false, 0xAD, Controls::Unseen::noWidth},
      {"a combining grapheme joiner", "a\u034Fb", false, 0x34F, Controls::Unseen::noWidth},
      {"a tag character", "a\U000E0041", true, 0xE0041, Controls::Unseen::noWidth},
      {"U+206A", "a\u206Ab", false, 0x206A, Controls::Unseen::noWidth},
      {"a Hangul filler", "\u3164", false, 0x3164, Controls::Unseen::noWidth},
      {"a Hangul choseong filler", "\u115F", false, 0x115F, Controls::Unseen::noWidth},
      {"a right-to-left override", "a\u202Eb", true, 0x202E, Controls::Unseen::direction},
      {"an Arabic letter mark", "a\u061Cb", true, 0x61C, Controls::Unseen::direction},
      {"a family emoji, where emoji are read", "\U0001F469\u200D\U0001F467", true, std::nullopt,
       Controls::Unseen::noWidth},
      {"a family emoji, where they are not", "\U0001F469\u200D\U0001F467", false, 0x200D, Controls::Unseen::noWidth},
      {"a joiner between letters", "a\u200Db", true, 0x200D, Controls::Unseen::noWidth},
      {"a joiner at the end", "\U0001F469\u200D", true, 0x200D, Controls::Unseen::noWidth},
      {"a red heart with its selector", "\u2764\uFE0F", true, std::nullopt, Controls::Unseen::noWidth},
      {"a selector after a letter", "a\uFE0F", true, 0xFE0F, Controls::Unseen::noWidth},
      {"a skin tone then a joiner", "\U0001F469\U0001F3FD\u200D\U0001F4BB", true, std::nullopt,
       Controls::Unseen::noWidth},
      {"a selector then a joiner", "\u2764\uFE0F\u200D\U0001F525", true, std::nullopt, Controls::Unseen::noWidth},
      {"a zero-width non-joiner", "\u0645\u06CC\u200C\u062E", true, 0x200C, Controls::Unseen::noWidth},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto found = Controls::firstUnseen(c.text, c.emojiJoinersRead);
    ASSERT_EQ(c.scalar.has_value(), found.has_value());
    if (found) {
      EXPECT_EQ(*c.scalar, found->scalar);
      EXPECT_EQ(c.kind, found->kind);
    }
  }
  // oneLine drops them too, and keeps what emoji and scripts are written with.
  EXPECT_EQ("paypal \u2764\uFE0F \u0645\u06CC\u200C\u062E",
            Controls::oneLine("pay\u00ADpal \u2764\uFE0F \u0645\u06CC\u200C\u062E\u3164"));
}

}  // namespace
}  // namespace vellacort::kit
