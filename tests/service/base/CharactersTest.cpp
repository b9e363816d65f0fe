/*
 * Splits and clips UTF-8 text by what a reader sees as one character, not by bytes or code points.
 * Tables and single calls cover combining marks, flags, line ends, invalid bytes and limits of
 * zero or beyond the text.
 */
#include "service/base/Characters.hpp"

#include <gtest/gtest.h>

namespace vellacort::service {
namespace {

TEST(CharactersTest, SplitsWhatAPersonSeesAsOneCharacter) {
  const struct {
    const char* why;
    std::string text;
    std::vector<std::string> characters;
  } kCases[] = {
      {"empty", "", {}},
      {"ascii", "ab", {"a", "b"}},
      {"e and a combining acute", "e\xCC\x81x", {"e\xCC\x81", "x"}},
      {"a flag is two code points", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "!"}},
      {"carriage return and newline stay together", "a\r\nb", {"a", "\r\n", "b"}},
      {"an invalid byte becomes U+FFFD", "a\xFF", {"a", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.characters, Characters::split(c.text));
  }
}

TEST(CharactersTest, SplitStopsAtItsLimit) {
  // The limit counts characters: two of them here are four bytes, one for the a and three for the
  // accented e.
  EXPECT_EQ((std::vector<std::string>{"a", "e\xCC\x81"}), Characters::split("ae\xCC\x81xyz", 2));
  EXPECT_EQ((std::vector<std::string>{"a"}), Characters::split("a", 2));
  // Zero means no characters, not no limit.
  EXPECT_TRUE(Characters::split("abc", 0).empty());
}

TEST(CharactersTest, ClipsByCharacters) {
  EXPECT_EQ("e\xCC\x81", Characters::clip("e\xCC\x81xyz", 1));
  EXPECT_EQ("abc", Characters::clip("abc", 3));
  EXPECT_EQ("abc", Characters::clip("abc", 10));
  EXPECT_EQ("", Characters::clip("abc", 0));
  EXPECT_EQ("a\xEF\xBF\xBD", Characters::clip("a\xFF" "bc", 2));  // what comes out is valid UTF-8
}

}  // namespace
}  // namespace vellacort::service
