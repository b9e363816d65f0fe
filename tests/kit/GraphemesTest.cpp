/*
 * Checks how text is counted, limited, split and clipped by the characters a person sees rather
 * than by bytes or code points. The first tests take the calls one at a time, and a later one runs
 * all four over the same texts to show that they agree. Ill-formed bytes come out as U+FFFD, so
 * split and clip do not always return the input's own bytes. The last test uses a text too long
 * for ICU, where the calls go by code points instead.
 */
#include "kit/Graphemes.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

namespace vellacort::kit {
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
    // Zero is left out because count is unsigned, and 0 - 1 would wrap to the largest limit there
    // is.
    if (c.count > 0) {
      EXPECT_FALSE(Graphemes::atMost(c.text, c.count - 1));
    }
  }
}

// The accented text is 60000 bytes but 20000 characters, so refusing a text because its bytes
// outnumber the limit would be wrong. One more character must tip it over.
TEST(GraphemesTest, AtMostOnLongTexts) {
  std::string accents;
  for (int i = 0; i < 20000; ++i) {
    accents += "e\xcc\x81";  // 3 bytes, one character
  }
  EXPECT_TRUE(Graphemes::atMost(accents, 20000));
  EXPECT_FALSE(Graphemes::atMost(accents + "x", 20000));
  EXPECT_FALSE(Graphemes::atMost(std::string(1'000'000, 'a'), 3));
}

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

// The limit counts characters, so the two returned here take four bytes. A text with fewer gives
// what it has, and a limit of 0 gives an empty list.
TEST(GraphemesTest, SplitStopsAtItsLimit) {
  EXPECT_EQ((std::vector<std::string>{"a", "e\xCC\x81"}), Graphemes::split("ae\xCC\x81xyz", 2));
  EXPECT_EQ((std::vector<std::string>{"a"}), Graphemes::split("a", 2));
  EXPECT_TRUE(Graphemes::split("abc", 0).empty());
}

// A limit at or past the end returns the whole text. Clipping can also lengthen a text in bytes:
// the two characters kept from "a\xFF" come out as four bytes, since U+FFFD takes three.
TEST(GraphemesTest, ClipsByCharacters) {
  EXPECT_EQ("e\xCC\x81", Graphemes::clip("e\xCC\x81xyz", 1));
  EXPECT_EQ("abc", Graphemes::clip("abc", 3));
  EXPECT_EQ("abc", Graphemes::clip("abc", 10));
  EXPECT_EQ("", Graphemes::clip("abc", 0));
  // The literal is broken after \xFF because b and c are hex digits too and would be read as part
  // of the escape.
  EXPECT_EQ("a\xEF\xBF\xBD", Graphemes::clip("a\xFF"
                                             "bc",
                                             2));  // what comes out is valid UTF-8
}

// Every call walks the same boundaries, ICU's, so count, atMost, split and
// clip agree on where each text's characters end.
TEST(GraphemesTest, EveryCallAgreesOnWhereCharactersEnd) {
  // The last two cases differ in how much one U+FFFD replaces. E2 82 is a proper start of a
  // three-byte sequence, so both bytes become one mark. ED may not be followed by A0, so ED, A0
  // and 80 each fail alone and give three.
  const struct {
    const char* why;
    std::string text;
    std::vector<std::string> characters;
  } kCases[] = {
      {"combining marks stack on one letter", "e\xCC\x81\xCC\xA3x", {"e\xCC\x81\xCC\xA3", "x"}},
      {"a ZWJ family and a skin tone",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD",
       {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
        "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD"}},
      {"two flags side by side",
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7",
       {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7"}},
      {"CR LF is one, LF CR is two", "\r\n\n\r", {"\r\n", "\n", "\r"}},
      {"a sequence cut short is one U+FFFD", "\xE2\x82z", {"\xEF\xBF\xBD", "z"}},
      {"a surrogate's bytes are three", "\xED\xA0\x80", {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.characters, Graphemes::split(c.text));
    EXPECT_EQ(c.characters.size(), Graphemes::count(c.text));
    EXPECT_TRUE(Graphemes::atMost(c.text, c.characters.size()));
    // Every text in this table has at least one character. An empty one would make the subtraction
    // wrap.
    EXPECT_FALSE(Graphemes::atMost(c.text, c.characters.size() - 1));
    std::string first;
    // For each n, clip must equal the first n pieces of split joined together, from the empty text
    // at 0 up to the whole at the end.
    for (std::size_t n = 0; n <= c.characters.size(); ++n) {
      EXPECT_EQ(first, Graphemes::clip(c.text, n));
      if (n < c.characters.size()) {
        first += c.characters[n];
      }
    }
  }
}

// A text of 2 GiB or more is past what ICU's UText takes, so it drives the
// calls into their fallback. The mapping costs address space, not memory:
// only the page written is ever touched, and every call stops early.
TEST(GraphemesTest, FallsBackToCodePointsWhereICUCannotSegment) {
  // 2^31 + 16 bytes, just past the largest 32-bit signed integer. The size_t operand keeps the
  // shift from overflowing an int.
  constexpr std::size_t kSize = (std::size_t{1} << 31) + 16;
  void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure with MAP_FAILED rather than null. The assertion ends the test before the
  // memcpy would write through it.
  ASSERT_NE(MAP_FAILED, mapped);
  // e and a combining acute, a flag, CR LF, a sequence cut short, then NULs.
  const std::string start = "e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\r\n\xE2\x82z";
  std::memcpy(mapped, start.data(), start.size());
  const std::string_view huge(static_cast<const char*>(mapped), kSize);

  // The same start that segments into fewer characters elsewhere comes apart here: the accent
  // leaves its letter, the flag is two pieces and CR LF is two. The cut-short sequence still
  // becomes one U+FFFD. The last entry is built with a length because a "\0" literal would make an
  // empty string.
  const std::vector<std::string> codePoints = {
      "e", "\xCC\x81", "\xF0\x9F\x87\xAB", "\xF0\x9F\x87\xB7", "\r", "\n", "\xEF\xBF\xBD", "z", std::string(1, '\0')};
  // The limit stops split after these nine pieces; without it the call would go on through 2 GiB
  // of NULs.
  EXPECT_EQ(codePoints, Graphemes::split(huge, codePoints.size()));
  EXPECT_EQ("e", Graphemes::clip(huge, 1));
  // Three code points of one, two and four bytes, which end in the middle of the flag.
  EXPECT_EQ("e\xCC\x81\xF0\x9F\x87\xAB", Graphemes::clip(huge, 3));
  EXPECT_FALSE(Graphemes::atMost(huge, 3));
  ::munmap(mapped, kSize);
}

}  // namespace
}  // namespace vellacort::kit
