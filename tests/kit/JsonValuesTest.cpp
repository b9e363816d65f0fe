#include <gtest/gtest.h>

#include "kit/JsonValues.hpp"

namespace vellacort::kit {
namespace {

std::optional<std::int64_t> readOne(const nlohmann::json& item) { return JsonValues::whole(item); }

TEST(JsonValuesTest, WholeTakesOnlyIntegersWithinSixtyFourBits) {
  EXPECT_EQ(std::optional<std::int64_t>(-3), JsonValues::whole(nlohmann::json(-3)));
  EXPECT_EQ(std::nullopt, JsonValues::whole(nlohmann::json(9223372036854775808ULL)));
  EXPECT_EQ(std::nullopt, JsonValues::whole(nlohmann::json(1.5)));
  EXPECT_EQ(std::nullopt, JsonValues::whole(nlohmann::json("1")));
}

TEST(JsonValuesTest, TextsRefusesAListHoldingAnythingElse) {
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), JsonValues::texts(nlohmann::json::array({"a", "b"})));
  EXPECT_EQ(std::nullopt, JsonValues::texts(nlohmann::json::array({"a", 1})));
  EXPECT_EQ(std::nullopt, JsonValues::texts(nlohmann::json("a")));
}

TEST(JsonValuesTest, RecordsFailAsAWholeOnOneBadRecord) {
  EXPECT_EQ((std::vector<std::int64_t>{1, 2}), JsonValues::records<std::int64_t>("[1,2]", readOne));
  EXPECT_EQ(std::nullopt, JsonValues::records<std::int64_t>("[1,\"2\"]", readOne));
  EXPECT_EQ(std::nullopt, JsonValues::records<std::int64_t>("{}", readOne));
  EXPECT_EQ(std::nullopt, JsonValues::records<std::int64_t>("[1e999]", readOne));
  EXPECT_EQ(std::nullopt, JsonValues::records<std::int64_t>("not json", readOne));
}

TEST(JsonValuesTest, MemberIsNothingWhenAbsent) {
  const auto object = nlohmann::json{{"a", 1}};
  ASSERT_NE(nullptr, JsonValues::member(object, "a"));
  EXPECT_EQ(nullptr, JsonValues::member(object, "b"));
}

}  // namespace
}  // namespace vellacort::kit
