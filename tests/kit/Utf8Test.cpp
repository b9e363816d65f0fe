/*
 * Checks Utf8 in both directions against fixed byte sequences. isWellFormed judges a text,
 * wellFormed repairs one by putting U+FFFD for its broken parts, encode writes one scalar and next
 * reads it back. The tests also hold these against each other: a repaired text must be judged
 * well-formed, and what encode wrote must read back as the same scalar and length.
 */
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
    // A std::string, so that rows can hold NUL: those are built with an explicit length, as a
    // plain literal would end at the first NUL.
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
    // A text comes back unchanged exactly when it is well-formed, so the repair can never touch
    // good text or pass bad text through.
    EXPECT_EQ(c.wellFormed, Utf8::wellFormed(c.text) == c.text);
  }
}

// A part is the longest start of a valid sequence, or else a single byte. E2 82 could have begun a
// three-byte character, so it gives one U+FFFD; A0 can never follow ED, so ED A0 80 gives three.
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

// The scalars sit on both sides of each change in length: 0x7F takes one byte and 0x80 two, 0x7FF
// two and 0x800 three, 0xFFFF three and 0x10000 four.
TEST(Utf8Test, EncodeWritesEachScalarAsTheReaderReadsIt) {
  const struct {
    char32_t scalar;
    std::string bytes;
  } kCases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
    // Filled with a byte that no expected encoding contains, so that a write past the returned
    // count shows in the loop below.
    std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const std::size_t count = Utf8::encode(c.scalar, out);
    ASSERT_EQ(c.bytes.size(), count);
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(out), count));
    for (std::size_t i = count; i < 4; ++i) {
      EXPECT_EQ(0xAA, out[i]) << "nothing past what it wrote";
    }
    std::size_t length = 0;
    EXPECT_EQ(c.scalar, Utf8::next(c.bytes, 0, length));
    EXPECT_EQ(count, length);
  }
}

}  // namespace
}  // namespace vellacort::kit
