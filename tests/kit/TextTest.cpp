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
  EXPECT_EQ("", Text::joined({}, ", "));
  EXPECT_EQ("a", Text::joined({"a"}, ", "));
  EXPECT_EQ(", b", Text::joined({"", "b"}, ", "));
  EXPECT_EQ("GET or POST", Text::joined({"GET", "POST"}, " or "));
}

TEST(TextTest, ContainsMatchesWholeItemsOnly) {
  EXPECT_TRUE(Text::contains({"GET", "POST"}, "POST"));
  EXPECT_FALSE(Text::contains({"GET", "POST"}, "PO"));
  EXPECT_FALSE(Text::contains({}, ""));
}

}  // namespace
}  // namespace vellacort::kit
