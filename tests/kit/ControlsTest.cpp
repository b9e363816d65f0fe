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

}  // namespace
}  // namespace vellacort::kit
