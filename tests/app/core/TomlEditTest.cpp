#include "app/core/TomlEdit.hpp"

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

const std::vector<std::string> kArgs{"mcp", "--client", "codex"};
constexpr const char* kCommand = "/opt/vc/vellacort-service";

std::string fixture(const std::string& name) {
  return platform::Files::readText(testing::fixturesDir() + "/app/toml/" + name).value();
}

// Each case is a Codex file (<case>.toml) and the two files the app would
// write over it: with the service's table (<case>.added.toml) and without
// it (<case>.removed.toml). Every golden file reads as TOML.
TEST(TomlEditTest, AddsReplacesAndRemovesTheTableKeepingEveryOtherLine) {
  const char* kCases[] = {
      "empty",               // the block alone, each line ending in a line feed
      "keys-only",           // blank lines at the end stay, and the table follows one blank line of its own
      "replace",             // extra keys, a comment and a sub-table go; the next table and its blank line stay
      "crlf",                // CR LF lines are the same table, and the new lines are CR LF too
      "crlf-append",         // a table added to a CR LF file
      "array-after",         // arrays of tables after the table end it and are kept
      "quoted-header",       // a spaced, quoted header names the same table
      "bracket-comment",     // a comment with brackets after the header
      "multiline",           // a header inside a multi-line string or list is no header
      "comment-above-next",  // a comment and blank line above the next table belong to it and stay
  };
  for (const std::string name : kCases) {
    SCOPED_TRACE(name);
    const std::string text = fixture(name + ".toml");
    const std::string added = TomlEdit::withTable(text, kCommand, kArgs, "vellacort");
    EXPECT_EQ(added, fixture(name + ".added.toml"));
    EXPECT_EQ(TomlEdit::without(text, "vellacort"), fixture(name + ".removed.toml"));
    EXPECT_EQ(TomlEdit::withTable(added, kCommand, kArgs, "vellacort"), added);
    EXPECT_TRUE(TomlEdit::span(added, "vellacort").has_value());
    EXPECT_FALSE(TomlEdit::span(TomlEdit::without(added, "vellacort"), "vellacort").has_value());
  }
}

// Every file the app could meet, taken without the service's table, comes
// back byte for byte when the table is added and taken out again.
TEST(TomlEditTest, RemovingAfterAddingGivesBackEveryFixtureByteForByte) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::fixturesDir() + "/app/toml")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("refused-")) {
      continue;
    }
    SCOPED_TRACE(name);
    ++files;
    const std::string base = TomlEdit::without(fixture(name), "vellacort");
    EXPECT_EQ(TomlEdit::without(TomlEdit::withTable(base, kCommand, kArgs, "vellacort"), "vellacort"), base);
  }
  EXPECT_GE(files, 30);
}

// The table ends the file and no line feed follows its last line: taking
// it out leaves the lines above with their own line ends, and in a CR LF
// file never a bare CR, which the editor would then refuse to read.
TEST(TomlEditTest, ATableEndingAFileWithoutAFinalLineFeedIsTakenOutCleanly) {
  const struct {
    const char* text;
    const char* removed;
  } kCases[] = {
      {"a = 1\r\n\r\n[mcp_servers.vellacort]\r\ncommand = \"x\"", "a = 1\r\n"},
      {"a = 1\n\n[mcp_servers.vellacort]\ncommand = \"x\"", "a = 1\n"},
      {"a = 1\r\n[mcp_servers.vellacort]\r\ncommand = \"x\"", "a = 1\r\n"},
      {"a = 1\n[mcp_servers.vellacort]", "a = 1\n"},
      {"\r\n[mcp_servers.vellacort]\r\ncommand = \"x\"", ""},
      {"[mcp_servers.vellacort]\ncommand = \"x\"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(TomlEdit::without(c.text, "vellacort"), c.removed);
    // The file as the app leaves it after setting the table, and taking it
    // out again, whichever it met first.
    const std::string added = TomlEdit::withTable(c.text, kCommand, kArgs, "vellacort");
    EXPECT_EQ(TomlEdit::without(added, "vellacort"), c.removed);
  }
}

TEST(TomlEditTest, TheSpanHoldsSubTablesAndCommentsButNotTheBlankLinesBeforeTheNextTable) {
  EXPECT_EQ(TomlEdit::span(fixture("replace.toml"), "vellacort"), (TomlEdit::Span{2, 10}));
  EXPECT_EQ(TomlEdit::span("[mcp_servers.\"vellacort\"]\n\n\n", "vellacort"), (TomlEdit::Span{0, 1}));
  EXPECT_EQ(TomlEdit::span("[mcp_servers.vellacort]\n[[x]]\n", "vellacort"), (TomlEdit::Span{0, 1}));
  EXPECT_EQ(TomlEdit::span("[mcp_servers.other]\nmcp_servers_old = 1\n", "vellacort"), std::nullopt);
}

TEST(TomlEditTest, RefusesWhatItCannotEditWithTheSentenceShown) {
  const std::string kInline =
      "mcp_servers is written inline in that file, which we will not edit by hand — add vellacort yourself and "
      "nothing else changes";
  const std::string kArray =
      "mcp_servers is an array of tables in that file, which is not the shape codex writes — nothing was changed";
  const std::string kApart =
      "vellacort is set outside its own table in that file, which we will not edit by hand — nothing was changed";
  const std::string kNotToml = "that file is not TOML we could read, so nothing was written to it";
  const struct {
    const char* file;
    const std::string& sentence;
  } kCases[] = {
      {"refused-inline-servers.toml", kInline},      // mcp_servers = {} after other keys
      {"refused-array-servers.toml", kArray},        // [[mcp_servers]]
      {"refused-inline-entry.toml", kApart},         // vellacort = { ... } under [mcp_servers]
      {"refused-dotted-entry.toml", kApart},         // mcp_servers.vellacort.command at the top
      {"refused-quoted-dotted-entry.toml", kApart},  // "vellacort".command under [mcp_servers]
      {"refused-sub-table-alone.toml", kApart},      // a sub-table without the table
      {"refused-twice.toml", kApart},                // the header twice
      {"refused-open-string.toml", kNotToml},        // a multi-line string never closed
      {"refused-bare-cr.toml", kNotToml},            // a header line ending in CR CR LF
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture(c.file);
    for (const auto& edit : {std::function<void()>([&] { TomlEdit::withTable(text, kCommand, kArgs, "vellacort"); }),
                             std::function<void()>([&] { TomlEdit::without(text, "vellacort"); }),
                             std::function<void()>([&] { TomlEdit::span(text, "vellacort"); })}) {
      EXPECT_EQ(c.sentence, sentenceOf<WiringError>(edit));
    }
  }
}

// TOML allows a carriage return only before a line feed; a file with one
// anywhere else is refused rather than cut into lines some other way.
TEST(TomlEditTest, ABareCarriageReturnIsNotToml) {
  const char* kCases[] = {
      "# a note\rwith a stray return\n",
      "model = \"o3\"\r",
      "model = \"o3\"\r\r\n[mcp_servers.vellacort]\r\n",
  };
  for (const std::string text : kCases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    try {
      TomlEdit::withTable(text, kCommand, kArgs, "vellacort");
      ADD_FAILURE() << "accepted";
    } catch (const WiringError& e) {
      EXPECT_EQ(e.said(), "that file is not TOML we could read, so nothing was written to it");
    }
  }
}

TEST(TomlEditTest, AHeaderIsNamedByItsDottedKey) {
  using Path = TomlEdit::Path;
  const struct {
    const char* line;
    std::optional<Path> name;
  } kCases[] = {
      {"[ mcp_servers.vellacort ]  # mine", Path{"mcp_servers", "vellacort"}},
      {"[mcp_servers.vellacort] x", std::nullopt},
      {"[[mcp_servers.vellacort]]", std::nullopt},
      {"[mcp_servers.vellacort] # see [1]", Path{"mcp_servers", "vellacort"}},
      {"[\"mcp_servers\" . 'vellacort']\r", Path{"mcp_servers", "vellacort"}},
      {"[mcp_servers.\"vell\\u0061cort\"]", Path{"mcp_servers", "vellacort"}},
      {"[mcp_servers.\"a.b\"]", Path{"mcp_servers", "a.b"}},
      {"command = \"/x\"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TomlEdit::header(c.line), c.name);
  }
}

TEST(TomlEditTest, QuotesWhatTomlCannotHoldBare) {
  EXPECT_EQ(TomlEdit::quoted("/Users/ann/My \"Apps\"/svc"), "\"/Users/ann/My \\\"Apps\\\"/svc\"");
  EXPECT_EQ(TomlEdit::quoted("a\\b\tc\nd\x01\x7f"
                             "é"),
            "\"a\\\\b\\tc\\nd\\u0001\\u007Fé\"");
  EXPECT_EQ(TomlEdit::table("vellacort", "/svc", kArgs),
            (std::vector<std::string>{"[mcp_servers.vellacort]", "command = \"/svc\"",
                                      "args = [\"mcp\", \"--client\", \"codex\"]"}));
}

}  // namespace
}  // namespace vellacort::app
