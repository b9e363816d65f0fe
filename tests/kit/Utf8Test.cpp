#include "kit/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::kit {
namespace {

// isWellFormed answers for every reader of outside text (the journal's,
// the request head's and the approval's offer reader): well-formed UTF-8
// throughout, with NUL a character like any other.
TEST(Utf8Test, IsWellFormedOnlyForUtf8Throughout) {
  const struct {
    const char* why;
    std::string text;
    bool wellFormed;
  } kCases[] = {
      {"empty", "", true},
      {"ASCII", "GET / HTTP/1.1", true},
      {"NUL is a character", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"the last scalar, U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"a real U+FFFD", "\xEF\xBF\xBD", true},
      {"the last before the surrogates, U+D7FF", "\xED\x9F\xBF", true},
      {"the first after them, U+E000", "\xEE\x80\x80", true},
      {"a lone continuation byte", "a\x80", false},
      {"a byte no UTF-8 holds", "\xFF", false},
      {"an overlong slash in two bytes", "\xC0\xAF", false},
      {"an overlong in C1", "\xC1\xBF", false},
      {"an overlong in three bytes", "\xE0\x80\xAF", false},
      {"an overlong in four bytes", "\xF0\x80\x80\xAF", false},
      {"a high surrogate", "\xED\xA0\x80", false},
      {"a low surrogate", "\xED\xBF\xBF", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead for past U+10FFFF", "\xF5\x80\x80\x80", false},
      {"two bytes cut short", "a\xC3", false},
      {"three bytes cut short", "\xE2\x82", false},
      {"four bytes cut short", "\xF0\x9F\x98", false},
      {"cut short before ASCII",
       "\xE2\x82"
       "a",
       false},
      {"cut short by NUL", std::string("\xC3\0", 2), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.wellFormed, Utf8::isWellFormed(c.text));
    EXPECT_EQ(c.wellFormed, Utf8::wellFormed(c.text) == c.text);
  }
}

TEST(Utf8Test, WellFormedReplacesEachIllFormedPartOnce) {
  const struct {
    const char* why;
    std::string in;
    std::string out;
  } kCases[] = {
      {"a sequence cut short is one part", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
      {"each stray byte is its own", "\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate is three parts", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"well-formed bytes stay", "\xC3\xA9\xFF", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Utf8::wellFormed(c.in));
    EXPECT_TRUE(Utf8::isWellFormed(Utf8::wellFormed(c.in)));
  }
}

}  // namespace
}  // namespace vellacort::kit
