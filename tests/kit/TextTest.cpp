#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kit/Text.hpp"

namespace vellacort::kit {
namespace {

TEST(TextTest, JoinedPutsTheSeparatorBetweenEachTwo) {
  // Each item keeps its place, empty ones too (", b" for {"", "b"}):
  // a list of names with an empty one shows it rather than hiding it.
  const struct {
    const char* why;
    std::vector<std::string> items;
    const char* separator;
    const char* out;
  } kCases[] = {
      {"nothing", {}, ", ", ""},
      {"one item", {"a"}, ", ", "a"},
      {"two items", {"GET", "POST"}, " or ", "GET or POST"},
      {"an empty first item keeps its separator", {"", "b"}, ", ", ", b"},
      {"two empty first items keep theirs", {"", "", "b"}, ",", ",,b"},
      {"an empty item in the middle", {"a", "", "b"}, ",", "a,,b"},
      {"an empty last item", {"a", ""}, ",", "a,"},
      {"only empty items", {"", ""}, "/", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Text::joined(c.items, c.separator));
  }
}

TEST(TextTest, SplitKeepsEveryPieceAndJoinsBack) {
  const struct {
    const char* why;
    std::string_view text;
    std::string_view separator;
    std::vector<std::string_view> pieces;
  } kCases[] = {
      {"nothing is one empty piece", "", "\n", {""}},
      {"no separator", "abc", "/", {"abc"}},
      {"a separator alone", "/", "/", {"", ""}},
      {"empty pieces at both ends and in the middle", "/a//b/", "/", {"", "a", "", "b", ""}},
      {"a CR stays with its line when LF separates", "a\r\nb\r", "\n", {"a\r", "b\r"}},
      {"a two-byte separator", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n", {"GET / HTTP/1.1", "Host: x", "", ""}},
      {"a lone CR or LF does not split at CR LF", "a\rb\nc", "\r\n", {"a\rb\nc"}},
      {"an overlapping run is taken from the left", "a---b", "--", {"a", "-b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto pieces = Text::split(c.text, c.separator);
    EXPECT_EQ(c.pieces, pieces);
    const std::vector<std::string> owned(pieces.begin(), pieces.end());
    EXPECT_EQ(c.text, Text::joined(owned, c.separator));
  }
}

TEST(TextTest, ContainsMatchesWholeItemsOnly) {
  EXPECT_TRUE(Text::contains({"GET", "POST"}, "POST"));
  EXPECT_FALSE(Text::contains({"GET", "POST"}, "PO"));
  EXPECT_FALSE(Text::contains({}, ""));
}

TEST(TextTest, TrimsBlanksFromBothEndsOnly) {
  // The trims take Unicode's blanks from the ends and nothing else, and
  // leave ill-formed bytes as they are; the access rule's hosts, the
  // broker's pins, the agent's result lines and the phone's addresses and
  // notices rely on that. The upstream's header reader drops CR and LF from
  // a line's end in a step of its own.
  const struct {
    const char* why;
    std::string in;
    std::string blanks;       // trimBlanks
    std::string asciiBlanks;  // trimAsciiBlanks
  } kCases[] = {
      {"empty", "", "", ""},
      {"only blanks", " \t ", "", ""},
      {"spaces and a tab", "  a b \t", "a b", "a b"},
      {"inner blanks stay", "a \t b", "a \t b", "a \t b"},
      {"a line feed is not a blank", "\ta\n", "a\n", "a\n"},
      {"nor a carriage return", " \ra\r ", "\ra\r", "\ra\r"},
      {"nor a line break inside blanks", " \na\n ", "\na\n", "\na\n"},
      {"no-break and ideographic spaces are blanks", "\u00a0a\u3000", "a", "\u00a0a\u3000"},
      {"as are the em space and a tab", "\u00a0\t a b\u2003", "a b", "\u00a0\t a b\u2003"},
      {"the ogham and narrow no-break spaces", "\u1680a\u202f", "a", "\u1680a\u202f"},
      {"the line separator is a line break", "\u2028a\u2028", "\u2028a\u2028", "\u2028a\u2028"},
      {"the next-line control too", "\u0085a\u0085", "\u0085a\u0085", "\u0085a\u0085"},
      {"a zero-width space is not a space", "\u200ba\u200b", "\u200ba\u200b", "\u200ba\u200b"},
      {"a letter outside ASCII stays", " \u00e9 ", "\u00e9", "\u00e9"},
      {"an ill-formed byte ends the trim", " \xFF \xC2", "\xFF \xC2", "\xFF \xC2"},
      {"a blank cut short is not one", "\xC2 a \xE3\x80", "\xC2 a \xE3\x80", "\xC2 a \xE3\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.blanks, Text::trimBlanks(c.in));
    EXPECT_EQ(c.asciiBlanks, Text::trimAsciiBlanks(c.in));
  }
}

TEST(TextTest, TrimsWhiteSpaceOfEveryKind) {
  const struct {
    const char* why;
    std::string in;
    std::string out;
  } kCases[] = {
      {"line breaks, U+2028, U+0085 and a tab", "\r\n\u2028 a\u0085\t", "a"},
      {"only white space", " \n ", ""},
      {"an ideographic space", "\u3000a b\u3000", "a b"},
      {"a zero-width space is not white space", "\u200ba", "\u200ba"},
      {"an ill-formed byte ends the trim", "\n\xFF\n", "\xFF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Text::trimWhitespace(c.in));
  }
}

TEST(TextTest, CapitalisedUpperCasesTheFirstCharacterOnly) {
  EXPECT_EQ("SSa", Text::capitalised("\u00dfa"));  // the full mapping, longer than the letter
  EXPECT_EQ("\u00c9t\u00e9", Text::capitalised("\u00e9t\u00e9"));
  EXPECT_EQ("Ia", Text::capitalised("ia"));  // the root locale: no dotted capital I
  EXPECT_EQ("1a", Text::capitalised("1a"));
  EXPECT_EQ("", Text::capitalised(""));
}

TEST(TextTest, SentenceMakesOneWholeSentenceOfAComponentsText) {
  EXPECT_EQ("Could not listen on 127.0.0.1:8645 (Address already in use).",
            Text::sentence(" could not listen on 127.0.0.1:8645 (Address already in use)\n"));
  EXPECT_EQ("It ends already.", Text::sentence("It ends already."));
  EXPECT_EQ("", Text::sentence(" \n\t"));
}

}  // namespace
}  // namespace vellacort::kit
