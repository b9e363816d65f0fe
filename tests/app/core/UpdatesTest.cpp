#include "app/core/Updates.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

TEST(UpdatesTest, ReadsVersionsAsDottedWholeNumbers) {
  const struct {
    const char* version;
    std::optional<std::vector<std::int64_t>> parts;
  } kCases[] = {
      {"1.10.0", std::vector<std::int64_t>{1, 10, 0}},
      {"2", std::vector<std::int64_t>{2}},
      {"007.1", std::vector<std::int64_t>{7, 1}},
      {"9223372036854775807", std::vector<std::int64_t>{9223372036854775807}},
      {"", std::nullopt},                     // one empty piece
      {"1..2", std::nullopt},                 // an empty piece in the middle
      {"1.2.", std::nullopt},                 // an empty last piece
      {"1.2-beta", std::nullopt},             // a hyphen
      {"1.a", std::nullopt},                  // a letter
      {"-1.2", std::nullopt},                 // a negative number
      {"+1.2", std::nullopt},                 // a sign is not a digit
      {" 1.2", std::nullopt},                 // a blank
      {"9223372036854775808", std::nullopt},  // past 64 bits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(c.parts, Updates::parts(c.version));
  }
}

TEST(UpdatesTest, ComparesVersionsNumberByNumber) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
  } kCases[] = {
      {"1.2.0", "1.2", false},                         // a missing number counts as 0
      {"1.2", "1.2.0", false}, {"1.10", "1.9", true},  // numbers, not text
      {"1.9", "1.10", false},  {"2", "1.99.99", true}, {"1.2.1", "1.2", true},
      {"1.3", "1.3", false},   {"1.3", "x", false},  // a version that does not read is never newer
      {"x", "1.3", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(c.newer, Updates::isNewer(c.a, c.b));
  }
}

TEST(UpdatesTest, ReadsTheFeedFromTheReleaseHostOverHttps) {
  EXPECT_EQ("https://releases.example/releases/linux.json", Updates::feed("releases.example"));
}

}  // namespace
}  // namespace vellacort::app
