/*
 * Checks the static helpers of Commands that turn command-line words and service replies into
 * numbers, JSON ops, names and printed lines. Each test calls them directly with literal input and
 * shares no state, so the tests can run in any order. The table-driven ones set a SCOPED_TRACE per
 * row, so a failure names its label or input.
 */
#include "service/program/Commands.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "service/base/Ids.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

// Puts the program path at index 0, as in a real argv, so the subcommand sits at index 1 and its
// first operand at index 2.
std::vector<std::string> command(std::initializer_list<std::string> rest) {
  std::vector<std::string> arguments{"/usr/bin/vellacort-service"};
  arguments.insert(arguments.end(), rest);
  return arguments;
}

// The whole text has to be one decimal number with at most one sign: "+007" is 7, while "12a" and
// " 12" give nothing. Both ends of the 64-bit range are read, and one past the maximum is refused
// rather than wrapped or clamped.
TEST(CommandsTest, ReadsWholeNumbers) {
  const struct {
    const char* text;
    std::optional<std::int64_t> number;
  } kCases[] = {
      {"0", 0},
      {"+007", 7},
      {"-12", -12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Comparing optionals keeps a refusal apart from a real 0.
    EXPECT_EQ(c.number, Commands::wholeNumber(c.text));
  }
}

// The word after "admin" becomes the op, and later words split at their first equals sign, so
// "q=a=b" gives q the text "a=b". A value becomes a number, then an object or list if it parses as
// one, and otherwise stays text. Pairs apply from left to right, which is why "op=ping" replaces
// the earlier "x".
TEST(CommandsTest, BuildsTheAdminOpFromKeyValuePairs) {
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    // nlohmann::json reads a braced list of string-led pairs as an object, so {{"op", "status"}}
    // has one member.
    json op;
  } kCases[] = {
      {"the op alone", command({"admin", "status"}), {{"op", "status"}}},
      {"digits, signs and leading zeros are numbers",
       command({"admin", "journal.tail", "a=12", "b=+3", "c=007", "d=-4"}),
       {{"op", "journal.tail"}, {"a", 12}, {"b", 3}, {"c", 7}, {"d", -4}}},
      {"digits then a letter are text", command({"admin", "x", "lines=12a"}), {{"op", "x"}, {"lines", "12a"}}},
      {"an object", command({"admin", "x", R"(fields={"to":"a@b.c"})"}), {{"op", "x"}, {"fields", {{"to", "a@b.c"}}}}},
      {"a brace that is not JSON is text", command({"admin", "x", "fields={oops"}), {{"op", "x"}, {"fields", "{oops"}}},
      {"a list", command({"admin", "x", "ids=[1,\"a\"]"}), {{"op", "x"}, {"ids", json::array({1, "a"})}}},
      {"an empty value is the empty text", command({"admin", "x", "host="}), {{"op", "x"}, {"host", ""}}},
      {"everything after the first equals sign", command({"admin", "x", "q=a=b"}), {{"op", "x"}, {"q", "a=b"}}},
      {"an argument without equals is skipped", command({"admin", "x", "verbose", "=v"}), {{"op", "x"}, {"", "v"}}},
      {"a later key wins, op too", command({"admin", "x", "k=1", "k=2", "op=ping"}), {{"op", "ping"}, {"k", 2}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.op, Commands::adminOp(c.arguments));
  }
}

// A missing, empty or non-numeric count falls back to 40, but 0 and -3 come back unchanged, so a
// caller has to cope with them.
TEST(CommandsTest, ReadsTheJournalCountAndTheClientName) {
  EXPECT_EQ(40, Commands::journalCount(command({"journal"})));
  EXPECT_EQ(40, Commands::journalCount(command({"journal", ""})));
  EXPECT_EQ(40, Commands::journalCount(command({"journal", "many"})));
  EXPECT_EQ(0, Commands::journalCount(command({"journal", "0"})));
  EXPECT_EQ(-3, Commands::journalCount(command({"journal", "-3"})));

  // A trailing --client without a value counts as no name, and the first of two wins.
  EXPECT_EQ("", Commands::clientName(command({"mcp"})));
  EXPECT_EQ("", Commands::clientName(command({"mcp", "--client"})));
  EXPECT_EQ("claude", Commands::clientName(command({"mcp", "--client", "claude", "--client", "other"})));
}

// Letters are lowered, a run of whitespace becomes one hyphen, and other unsupported bytes are
// dropped. Leading punctuation goes too, and 32 characters is the limit. In the row ending "01234
// 6" the hyphen would be the 32nd character, so it is trimmed after the cut and 31 remain.
TEST(CommandsTest, KeepsTheSafeFormOfAClientNameAsTheAgentSpelledIt) {
  const struct {
    const char* given;
    const char* kept;
  } kCases[] = {
      {"claude", "claude"},
      {"Claude", "claude"},
      {"Claude Code", "claude-code"},
      {"  my   agent  ", "my-agent"},
      {"gpt-4.1_mini", "gpt-4.1_mini"},
      {"-agent", "agent"},
      {"._-x", "x"},
      {"agent!", "agent"},
      {"caf\xc3\xa9 bot", "caf-bot"},
      {"a\tb\nc", "a-b-c"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz012345"},
      {"abcdefghijklmnopqrstuvwxyz01234 6", "abcdefghijklmnopqrstuvwxyz01234"},
      {"", ""},
      {"   ", ""},
      {"---", ""},
      {"\xe6\x97\xa5\xe6\x9c\xac", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    const std::string kept = Commands::clientForm(c.given);
    EXPECT_EQ(c.kept, kept);
    // Whatever is kept is a name the socket takes as it is.
    EXPECT_TRUE(kept.empty() || Ids::isClient(kept)) << kept;
  }
}

// An empty result means the pairing has not ended, which includes state "none" while still
// "confirming". Only "paired" gives status 0; a reply without a state or an ending counts as a
// closed window.
TEST(CommandsTest, PairSaysPairedOnlyWhenAPhonePaired) {
  const struct {
    const char* why;
    json reply;
    std::optional<Commands::PairEnd> end;
  } kCases[] = {
      {"a window still open", {{"ok", true}, {"state", "open"}}, std::nullopt},
      {"a code shown", {{"ok", true}, {"state", "offered"}, {"code", "42"}}, std::nullopt},
      {"the record still being stored", {{"ok", true}, {"state", "none"}, {"ended", "confirming"}}, std::nullopt},
      {"paired", {{"ok", true}, {"state", "none"}, {"ended", "paired"}}, Commands::PairEnd{"\npaired.", 0}},
      {"a wrong code",
       {{"ok", true}, {"state", "none"}, {"ended", "wrong code"}},
       Commands::PairEnd{"\nthe phone picked another code, so nothing was paired.", 1}},
      {"the window ran out",
       {{"ok", true}, {"state", "none"}, {"ended", "expired"}},
       Commands::PairEnd{"\nthe window closed.", 1}},
      {"cancelled",
       {{"ok", true}, {"state", "none"}, {"ended", "cancelled"}},
       Commands::PairEnd{"\nthe window was cancelled.", 1}},
      {"the answer could not be made",
       {{"ok", true}, {"state", "none"}, {"ended", "failed"}},
       Commands::PairEnd{"\nthe pairing could not be finished; open a new window to try again.", 1}},
      {"the record could not be saved",
       {{"ok", true}, {"state", "none"}, {"ended", "failed"}, {"why", "could not save the paired phones"}},
       Commands::PairEnd{
           "\nthe pairing could not be finished (could not save the paired phones); open a new window to try again.",
           1}},
      {"no word of how it ended", {{"ok", true}, {"state", "none"}}, Commands::PairEnd{"\nthe window closed.", 1}},
      {"no state at all", {{"ok", true}}, Commands::PairEnd{"\nthe window closed.", 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto end = Commands::pairEnding(c.reply);
    // This must be an ASSERT: the block below tests only end, so a row expecting nothing would
    // otherwise dereference an empty optional.
    ASSERT_EQ(c.end.has_value(), end.has_value());
    if (end) {
      EXPECT_EQ(c.end->line, end->line);
      EXPECT_EQ(c.end->status, end->status);
    }
  }
}

// Spaces fill the label up to the width, so "agents" gains four to reach 10. A longer label is
// returned whole, with no space added.
TEST(CommandsTest, PadsLabels) {
  EXPECT_EQ("agents    ", Commands::padded("agents", 10));
  EXPECT_EQ("home         ", Commands::padded("home", 13));
  EXPECT_EQ("fingerprint  ", Commands::padded("fingerprint", 13));
  EXPECT_EQ("longer than ten", Commands::padded("longer than ten", 10));
}

}  // namespace
}  // namespace vellacort::service
