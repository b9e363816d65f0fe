#include "app/core/JsonEdit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

// Every file the app could meet, taken without the service's entry, comes
// back byte for byte when the entry is added and taken out again.
TEST(JsonEditTest, RemovingAfterAddingGivesBackEveryFixtureByteForByte) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::fixturesDir() + "/app/json")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("refused-")) {
      continue;
    }
    SCOPED_TRACE(name);
    ++files;
    const std::string base = JsonEdit::without(fixture(name), "vellacort");
    EXPECT_EQ(JsonEdit::without(JsonEdit::withEntry(base, kCommand, kArgs, "vellacort"), "vellacort"), base);
  }
  EXPECT_GE(files, 9);
}

// The document is written anew, so a file with a value that would not come
// back as it was is refused before it is changed; its servers are still
// read for the wiring state, the last of a key named twice counting.
TEST(JsonEditTest, RefusesToRewriteAFileWhoseValuesWouldNotComeBackAsTheyWere) {
  const std::string kTwice =
      "that file names one key twice in an object, which we could not write back as it was, so nothing was "
      "written to it";
  const std::string kNumber =
      "that file holds a number we could not write back as it was, so nothing was written to it";
  const struct {
    const char* file;
    const std::string& sentence;
  } kCases[] = {
      {"refused-key-twice.json", kTwice},           // {"theme": "dark", "theme": "light"}
      {"refused-long-whole-number.json", kNumber},  // a whole number past 64 bits
      {"refused-long-fraction.json", kNumber},      // 17 significant digits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    EXPECT_FALSE(JsonEdit::servers(bytes).contains("vellacort"));
    for (const auto& edit : {std::function<void()>([&] { JsonEdit::withEntry(bytes, kCommand, kArgs, "vellacort"); }),
                             std::function<void()>([&] { JsonEdit::without(bytes, "vellacort"); })}) {
      try {
        edit();
        ADD_FAILURE() << "accepted";
      } catch (const WiringError& e) {
        EXPECT_EQ(e.said(), c.sentence);
      }
    }
  }
  // A decimal of few digits that the writer would spell with more (its
  // short form is not always the shortest) is refused too: written back,
  // the file would no longer be taken.
  for (const auto& edit : {std::function<std::string(const std::string&)>([](const std::string& bytes) {
                             return JsonEdit::withEntry(bytes, kCommand, kArgs, "vellacort");
                           }),
                           std::function<std::string(const std::string&)>(
                               [](const std::string& bytes) { return JsonEdit::without(bytes, "vellacort"); })}) {
    try {
      edit(R"({"o": 88801887562e8 })");
      ADD_FAILURE() << "accepted";
    } catch (const WiringError& e) {
      EXPECT_EQ(e.said(), kNumber);
    }
  }
  // Numbers that are written back with the value they had are kept.
  EXPECT_EQ(
      JsonEdit::without(R"({"a": [1.5, 1e2, 18446744073709551615, -9223372036854775808, 0.1, 123456789012345e-20]})",
                        "vellacort"),
      "{\n  \"a\": [\n    1.5,\n    100.0,\n    18446744073709551615,\n    -9223372036854775808,\n    0.1,\n"
      "    1.23456789012345e-06\n  ],\n  \"mcpServers\": {}\n}");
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
