#include <gtest/gtest.h>

#include "kit/Text.hpp"

namespace vellacort::kit {
namespace {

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
