/*
 * Checks counting by grapheme cluster, where several code points and many bytes can make one
 * character. A table pins the count of short texts and derives the limit checks from it, then long
 * inputs test the limit on its own.
 */
#include "service/base/Graphemes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

TEST(GraphemesTest, CountsUserPerceivedCharacters) {
  const struct {
    const char* why;
    std::string text;
    std::size_t count;
  } kCases[] = {
      {"empty", "", 0},
      {"ASCII", "hello", 5},
      {"precomposed e acute", "caf\xc3\xa9", 4},
      {"e plus a combining acute", "cafe\xcc\x81", 4},
      {"family emoji joined by ZWJ", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},
      {"flag: two regional indicators", "\xf0\x9f\x87\xac\xf0\x9f\x87\xa7", 1},
      {"carriage return and line feed", "a\r\nb", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.count, Graphemes::count(c.text));
    EXPECT_TRUE(Graphemes::atMost(c.text, c.count));
    // count is unsigned, so for the empty text count - 1 would wrap to the largest size_t.
    if (c.count > 0) {
      EXPECT_FALSE(Graphemes::atMost(c.text, c.count - 1));
    }
  }
}

TEST(GraphemesTest, AtMostOnLongTexts) {
  std::string accents;
  for (int i = 0; i < 20000; ++i) {
    accents += "e\xcc\x81";  // 3 bytes, one character
  }
  EXPECT_TRUE(Graphemes::atMost(accents, 20000));
  // 60,001 bytes but 20,001 characters, so exactly one over the limit.
  EXPECT_FALSE(Graphemes::atMost(accents + "x", 20000));
  EXPECT_FALSE(Graphemes::atMost(std::string(1'000'000, 'a'), 3));
}

}  // namespace
}  // namespace vellacort::service
