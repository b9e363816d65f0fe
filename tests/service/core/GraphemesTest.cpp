/*
 * Checks that text is split and clipped by the characters a reader sees rather than by bytes or
 * code points, and that malformed UTF-8 is told apart from valid.
 */
#include "service/core/Graphemes.hpp"

#include <gtest/gtest.h>

namespace vellacort::service {
namespace {

TEST(GraphemesTest, SplitsWhatAPersonSeesAsOneCharacter) {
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
    EXPECT_EQ(c.characters, Graphemes::split(c.text));
  }
}

// The first character here is three bytes long and is kept whole when clipped to one. A limit past
// the end gives the whole text, and 0 gives none.
TEST(GraphemesTest, ClipsByCharacters) {
  EXPECT_EQ("e\xCC\x81", Graphemes::clip("e\xCC\x81xyz", 1));
  EXPECT_EQ("abc", Graphemes::clip("abc", 3));
  EXPECT_EQ("abc", Graphemes::clip("abc", 10));
  EXPECT_EQ("", Graphemes::clip("abc", 0));
}

TEST(GraphemesTest, TellsValidUtf8) {
  const struct {
    const char* why;
    std::string bytes;
    bool valid;
  } kCases[] = {
      {"empty", "", true},
      {"ascii and a four-byte emoji", "hi \xF0\x9F\x98\x80", true},
      {"a lone continuation byte", "\x80", false},
      {"a cut two-byte character", "\xC3", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.valid, Graphemes::isValidUtf8(c.bytes));
  }
}

}  // namespace
}  // namespace vellacort::service
