// Reading one entry of a phone's announced list of secrets: the strict
// readers of its sign-in dates and browser line.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/broker/AnnouncedSecret.hpp"

namespace vellacort::service {
namespace {

TEST(AnnouncedSecretTest, ReadsDatesAndBrowserLinesStrictly) {
  const struct {
    const char* why;
    nlohmann::json value;
    std::optional<std::int64_t> epoch;
  } kEpochs[] = {
      {"a positive whole number", 1700000000, 1700000000},
      {"one", 1, 1},
      {"zero", 0, std::nullopt},
      {"negative", -5, std::nullopt},
      {"a fraction", 1.5, std::nullopt},
      {"text", "-5", std::nullopt},
      {"past the signed range", 18446744073709551615ull, std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : kEpochs) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.epoch, AnnouncedSecret::epoch(&c.value));
  }
  EXPECT_EQ(std::nullopt, AnnouncedSecret::epoch(nullptr));

  const struct {
    const char* why;
    nlohmann::json value;
    std::optional<std::string> line;
  } kLines[] = {
      {"a browser line", "Mozilla/5.0 (iPhone)", "Mozilla/5.0 (iPhone)"},
      {"512 characters", std::string(512, 'a'), std::string(512, 'a')},
      {"513 characters", std::string(513, 'a'), std::nullopt},
      {"empty", "", std::nullopt},
      {"a tab", "a\tb", std::nullopt},
      {"a line break", "a\nb", std::nullopt},
      {"a tilde is printable", "~", "~"},
      {"DEL is not", "a\x7f", std::nullopt},
      {"non-ASCII", "caf\u00e9", std::nullopt},
      {"a number", 5, std::nullopt},
  };
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.line, AnnouncedSecret::agentLine(&c.value));
  }
}

}  // namespace
}  // namespace vellacort::service
