#include <gtest/gtest.h>

#include "kit/Text.hpp"

namespace vellacort::kit {
namespace {

TEST(TextTest, HexValueReadsEitherCaseAndRefusesTheRest) {
  EXPECT_EQ(0, Text::hexValue('0'));
  EXPECT_EQ(9, Text::hexValue('9'));
  EXPECT_EQ(10, Text::hexValue('a'));
  EXPECT_EQ(15, Text::hexValue('F'));
  EXPECT_EQ(-1, Text::hexValue('g'));
  EXPECT_EQ(-1, Text::hexValue('\xC3'));
}

TEST(TextTest, AsciiLowerLeavesOtherBytesAlone) {
  EXPECT_EQ("api.example.com", Text::asciiLower("API.Example.COM"));
  EXPECT_EQ("\xC3\x89t\xC3\xa9", Text::asciiLower("\xC3\x89T\xC3\xa9"));
}

TEST(TextTest, JoinedPutsTheSeparatorBetweenEachTwo) {
  // The service's own copies once skipped the separator while nothing had
  // been written yet, so leading empty items vanished ("b" for {"", "b"}).
  // Every caller now shares this one, which keeps each item in its place:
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

TEST(TextTest, ContainsMatchesWholeItemsOnly) {
  EXPECT_TRUE(Text::contains({"GET", "POST"}, "POST"));
  EXPECT_FALSE(Text::contains({"GET", "POST"}, "PO"));
  EXPECT_FALSE(Text::contains({}, ""));
}

}  // namespace
}  // namespace vellacort::kit
