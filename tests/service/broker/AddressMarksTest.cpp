// A character that reads as @, < or > in a display name makes the name read
// as an address; the marks themselves, and letters that merely look like
// other letters, are not what this looks for.
#include "service/broker/AddressMarks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

TEST(AddressMarksTest, FindsWhatReadsAsAnAddressMark) {
  const struct {
    const char* why;
    std::string text;
    char32_t scalar;  // 0: none found
    char reads;
  } kCases[] = {
      {"fullwidth",
       "Ann \xef\xbc\x9c"
       "ann\xef\xbc\xa0"
       "example.com\xef\xbc\x9e",
       0xFF1C, '<'},
      {"a fullwidth at alone",
       "bo\xef\xbc\xa0"
       "example.org",
       0xFF20, '@'},
      {"small forms", "\xef\xb9\xa4x\xef\xb9\xa5", 0xFE64, '<'},
      {"a small at",
       "bo\xef\xb9\xab"
       "example.org",
       0xFE6B, '@'},
      {"single guillemets", "\xe2\x80\xb9x\xe2\x80\xba", 0x2039, '<'},
      {"a mathematical angle bracket", "\xe2\x9f\xa8x\xe2\x9f\xa9", 0x27E8, '<'},
      {"a modifier letter", "x\xcb\x83", 0x02C3, '>'},
      {"the marks themselves", "Ann <ann@example.com>", 0, 0},
      {"letters that look like others", "\xd0\x90nn J\xc3\xb6rg \xe2\x80\x94 caf\xc3\xa9", 0, 0},
      {"nothing", "", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto found = AddressMarks::firstLookalike(c.text);
    if (c.scalar == 0) {
      EXPECT_FALSE(found.has_value()) << std::hex << static_cast<unsigned>(found->scalar);
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(c.scalar, found->scalar);
    EXPECT_EQ(c.reads, found->reads);
  }
  EXPECT_EQ("\xef\xbc\x9c (U+FF1C), which reads as <",
            AddressMarks::described(*AddressMarks::firstLookalike("\xef\xbc\x9c")));
}

}  // namespace
}  // namespace vellacort::service
