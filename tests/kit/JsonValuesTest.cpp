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

// Before there was one set of readers, each layer had its own copy, and
// they differed at these values: the phone's time stops at 2^53 - 1 where a
// whole number goes on to 2^63 - 1; the service's epoch takes only numbers
// above 0 (it reads whole and then refuses the rest); the terminal's status
// lines show any JSON integer, even past 2^63 - 1, because they print rather
// than read it; the configuration's nested objects take null as absent (a
// caller that must tell them apart asks member); and its lenient reading
// takes empty text as absent (the caller checks for empty). No copy took a
// fraction, an exponent or a string of digits as a whole number.
TEST(JsonValuesTest, ReadsEachKindOfMemberTheOneWay) {
  using nlohmann::json;
  using Whole = std::optional<std::int64_t>;
  const struct {
    const char* why;
    json object;
    Whole whole;
    Whole time;
    bool isText;
    std::optional<bool> flag;
    bool isMember;
  } kCases[] = {
      {"absent", json::object(), std::nullopt, std::nullopt, false, std::nullopt, false},
      {"null", {{"k", nullptr}}, std::nullopt, std::nullopt, false, std::nullopt, true},
      {"not an object", json::array({1}), std::nullopt, std::nullopt, false, std::nullopt, false},
      {"0", {{"k", 0}}, 0, 0, false, std::nullopt, true},
      {"negative", {{"k", -5}}, -5, -5, false, std::nullopt, true},
      {"1.0 is a fraction", {{"k", 1.0}}, std::nullopt, std::nullopt, false, std::nullopt, true},
      {"1.5", {{"k", 1.5}}, std::nullopt, std::nullopt, false, std::nullopt, true},
      {"a string of digits", {{"k", "5"}}, std::nullopt, std::nullopt, true, std::nullopt, true},
      {"empty text", {{"k", ""}}, std::nullopt, std::nullopt, true, std::nullopt, true},
      {"2^53 - 1", {{"k", 9007199254740991}}, 9007199254740991, 9007199254740991, false, std::nullopt, true},
      {"2^53", {{"k", 9007199254740992}}, 9007199254740992, std::nullopt, false, std::nullopt, true},
      {"-(2^53)", {{"k", -9007199254740992}}, -9007199254740992, std::nullopt, false, std::nullopt, true},
      {"2^63 - 1", {{"k", 9223372036854775807ULL}}, 9223372036854775807, std::nullopt, false, std::nullopt, true},
      {"2^63", {{"k", 9223372036854775808ULL}}, std::nullopt, std::nullopt, false, std::nullopt, true},
      {"true", {{"k", true}}, std::nullopt, std::nullopt, false, true, true},
      {"1 is no flag", {{"k", 1}}, 1, 1, false, std::nullopt, true},
      {"\"true\" is no flag", {{"k", "true"}}, std::nullopt, std::nullopt, true, std::nullopt, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.whole, JsonValues::whole(c.object, "k"));
    EXPECT_EQ(c.time, JsonValues::time(c.object, "k"));
    EXPECT_EQ(c.isText, JsonValues::text(c.object, "k") != nullptr);
    EXPECT_EQ(c.isText, JsonValues::optionalText(c.object, "k").has_value());
    EXPECT_EQ(c.flag, JsonValues::flag(c.object, "k"));
    EXPECT_EQ(c.isMember, JsonValues::member(c.object, "k") != nullptr);
  }
}

TEST(JsonValuesTest, ListsAndObjectsReadOnlyWhenEveryItemIsOfTheirKind) {
  const auto object = nlohmann::json{{"names", {"a", "b"}},
                                     {"mixed", {"a", 1}},
                                     {"rows", {{{"a", 1}}, nlohmann::json::object()}},
                                     {"loose", {nlohmann::json::object(), "b"}},
                                     {"inner", {{"a", 1}}}};
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), JsonValues::texts(object, "names"));
  EXPECT_EQ(std::nullopt, JsonValues::texts(object, "mixed"));
  EXPECT_EQ(std::nullopt, JsonValues::texts(object, "absent"));
  ASSERT_NE(nullptr, JsonValues::objects(object, "rows"));
  EXPECT_EQ(2U, JsonValues::objects(object, "rows")->size());
  EXPECT_EQ(nullptr, JsonValues::objects(object, "loose"));
  EXPECT_EQ(nullptr, JsonValues::objects(object, "inner"));
  ASSERT_NE(nullptr, JsonValues::object(object, "inner"));
  EXPECT_EQ(nullptr, JsonValues::object(object, "rows"));
}

TEST(JsonValuesTest, TextOrFallsBackOnlyWhenThereIsNoText) {
  const auto object = nlohmann::json{{"empty", ""}, {"number", 3}, {"name", "x"}};
  EXPECT_EQ("x", JsonValues::textOr(object, "name", "-"));
  EXPECT_EQ("", JsonValues::textOr(object, "empty", "-"));
  EXPECT_EQ("-", JsonValues::textOr(object, "number", "-"));
  EXPECT_EQ("-", JsonValues::textOr(object, "absent", "-"));
}

}  // namespace
}  // namespace vellacort::kit
