#include "app/core/JsonEdit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/WiringError.hpp"
#include "platform/Files.hpp"
#include "support/SentenceOf.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using testing::sentenceOf;

const std::vector<std::string> kArgs{"mcp", "--client", "claude"};
constexpr const char* kCommand = "/opt/vc/vellacort-service";

std::string fixture(const std::string& name) {
  return platform::Files::readText(testing::fixturesDir() + "/app/json/" + name).value();
}

// Each case is a Claude Code file (<case>.json) and the files the app writes
// over it with the service's entry (<case>.added.json) and without it
// (<case>.removed.json), laid out by an independent JSON writer.
TEST(JsonEditTest, AddsReplacesAndRemovesTheEntryKeepingEveryOtherMember) {
  const char* kCases[] = {
      "empty",       // no bytes: only mcpServers, holding only the service
      "others",      // other members and servers stay; an old entry's extra "env" goes
      "no-servers",  // removing from a file without mcpServers writes an empty one
  };
  for (const std::string name : kCases) {
    SCOPED_TRACE(name);
    const std::string bytes = fixture(name + ".json");
    EXPECT_EQ(JsonEdit::withEntry(bytes, kCommand, kArgs, "vellacort"), fixture(name + ".added.json"));
    EXPECT_EQ(JsonEdit::without(bytes, "vellacort"), fixture(name + ".removed.json"));
  }
}

TEST(JsonEditTest, RefusesAFileItCannotReadWithTheSentenceShown) {
  const std::string kNotJson = "that file is not JSON we could read, so nothing was written to it";
  const std::string kNotServers = "mcpServers in that file is not a list of servers, so nothing was written to it";
  const struct {
    const char* file;
    const std::string& sentence;
  } kCases[] = {
      {"refused-array.json", kNotJson},            // a list at the top
      {"refused-broken.json", kNotJson},           // cut short
      {"refused-text.json", kNotJson},             // a text at the top
      {"refused-servers-null.json", kNotServers},  // "mcpServers": null
      {"refused-servers-array.json", kNotServers},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    for (const auto& edit : {std::function<void()>([&] { JsonEdit::withEntry(bytes, kCommand, kArgs, "vellacort"); }),
                             std::function<void()>([&] { JsonEdit::without(bytes, "vellacort"); }),
                             std::function<void()>([&] { JsonEdit::servers(bytes); })}) {
      EXPECT_EQ(c.sentence, sentenceOf<WiringError>(edit));
    }
  }
}

TEST(JsonEditTest, TheServersObjectIsReadAsItStands) {
  EXPECT_TRUE(JsonEdit::servers("").empty());
  EXPECT_TRUE(JsonEdit::servers(R"({"mcpServers": {"vellacort": null}})").contains("vellacort"));
  EXPECT_FALSE(JsonEdit::servers(R"({"mcpServers": {"other": {}}})").contains("vellacort"));
  EXPECT_EQ(
      JsonEdit::withEntry("{\"a\": \"x/y\"}", "/p/q", {}, "n"),
      "{\n  \"a\": \"x/y\",\n  \"mcpServers\": {\n    \"n\": {\n      \"args\": [],\n      \"command\": \"/p/q\",\n"
      "      \"type\": \"stdio\"\n    }\n  }\n}");
}

}  // namespace
}  // namespace vellacort::app
