#include "app/core/Reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/LogLine.hpp"
#include "kit/CKCloudStore.hpp"
#include "kit/CloudError.hpp"
#include "platform/SessionEvents.hpp"
#include "service/base/Journal.hpp"
#include "support/FixtureJournal.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using testing::fixtureJournal;

const std::optional<std::string> kNone;

// One row per line of the fixture journal, in its order: every event the
// log puts in words, each wording's fallbacks, and the lines it shows as
// they are.
const struct Row {
  const char* clock;
  const char* raw;
  const char* plain;
  std::optional<std::string> client;
  bool house;
} kRows[] = {
    {"09:14", "started", "Vellacort started", kNone, true},
    {"09:14", "stopped", "Vellacort stopped", kNone, true},
    {"09:15", "paired device=d1 name=Ada's", "A phone paired with this computer", kNone, true},
    {"09:15", "recovered device=d1", "A phone came back with a recovery code", kNone, true},
    {"09:16", "nudged kind=secret", "You asked your phone to add a secret", kNone, true},
    {"09:16", "nudged kind=signin", "You asked your phone for something", kNone, true},
    {"09:16", "secrets added=github count=1", "Your phone added github", kNone, true},
    {"09:16", "secrets added=a,,b count=2", "Your phone added a and b", kNone, true},
    {"09:16", "secrets added=a,b,c count=3", "Your phone added a, b and c", kNone, true},
    {"09:16", "secrets count=1", "Your phone listed 1 secret", kNone, true},
    {"09:16", "secrets", "Your phone listed 0 secrets", kNone, true},
    {"09:16", "secrets added=, count=many", "Your phone listed 0 secrets", kNone, true},
    {"10:00", "raised client=claude credential=github operation=http id=r1", "Claude asked for github", "claude",
     false},
    {"10:00", "raised client=- operation=mail.send", "Something asked you to allow mail.send", kNone, false},
    {"10:00", "raised credential=-", "Something asked you to allow something", kNone, false},
    // A key the marks table does not name is its own display name.
    {"10:00", "raised client=zed credential=stripe", "zed asked for stripe", "zed", false},
    {"10:01", "approved road=allowance", "A credential went out for an agent in the time you allowed", kNone, false},
    {"10:01", "approved client=codex credential=github road=lan", "You approved github for Codex", "codex", false},
    {"10:01", "approved credential=github road=cloud", "You approved github", kNone, false},
    {"10:01", "approved client=claude credential=-", "You approved what Claude asked for", "claude", false},
    {"10:01", "approved", "You approved a request", kNone, false},
    {"10:02", "allowed client=claude credential=github seconds=90",
     "You let Claude use github for 1 min without asking", "claude", false},
    {"10:02", "allowed client=claude credential=github seconds=3600",
     "You let Claude use github for an hour without asking", "claude", false},
    {"10:02", "allowed", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:02", "allowed seconds=119", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:02", "allowed seconds=120", "You let an agent use a credential for 2 min without asking", kNone, false},
    {"10:02", "allowed seconds=3599", "You let an agent use a credential for 59 min without asking", kNone, false},
    {"10:02", "allowed seconds=-30", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:02", "allowed seconds=90s", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:03", "allowance-ended client=codex credential=stripe why=phone",
     "You ended Codex's time with stripe from your phone", "codex", true},
    {"10:03", "allowance-ended why=phone", "You ended the time with a credential from your phone", kNone, true},
    {"10:03", "allowance-ended credential=stripe why=expired", "The time with stripe ran out", kNone, true},
    {"10:03", "allowance-ended client=claude credential=github why=lock",
     "Claude's time with github ended when this computer locked", "claude", true},
    {"10:03", "allowance-ended client=claude why=sleep",
     "Claude's time with a credential ended when this computer went to sleep", "claude", true},
    {"10:03", "allowance-ended credential=github why=session", "The time with github ended with the agent's session",
     kNone, true},
    {"10:03", "allowance-ended credential=github why=stopped", "The time with github ended when Vellacort stopped",
     kNone, true},
    {"10:03", "allowance-ended credential=github why=replaced", "The time with github was replaced by a newer one",
     kNone, true},
    {"10:03", "allowance-ended client=claude credential=github why=withdrawn",
     "Claude's time with github ended along with the request it came with", "claude", true},
    {"10:03", "allowance-ended credential=github", "The time with github ended", kNone, true},
    {"10:03", "allowance-ended credential=github why=moon", "The time with github ended", kNone, true},
    {"10:04", "denied client=hermes id=r2", "You said no to Hermes", "hermes", false},
    {"10:04", "denied client=-", "You said no", kNone, false},
    {"10:05", "cancelled client=openclaw", "OpenClaw called its request off", "openclaw", false},
    {"10:05", "cancelled", "A request was called off", kNone, false},
    {"10:05", "withdrawn request=r3 client=claude",
     "Claude called its request off after you approved it; nothing was sent", "claude", false},
    {"10:05", "withdrawn request=r3 client=-", "A request was called off after you approved it; nothing was sent",
     kNone, false},
    {"10:06", "spent client=pi credential=github", "github was spent for Pi, nothing kept", "pi", false},
    {"10:06", "spent credential=github", "github was spent for an agent, nothing kept", kNone, false},
    {"10:06", "spent client=claude", "A credential was spent, nothing kept", "claude", false},
    {"10:07", "refused device=d1", "A phone's answer did not check out, and was refused", kNone, true},
    {"10:08", "socket-refused uid=501 why=uid", "Another account tried the socket, and could not", kNone, true},
    {"10:08", "socket-refused why=pid", "Something was refused at the socket", kNone, true},
    // Events without a sentence of their own: the line's own words, whole,
    // since the journal does not quote a value that holds spaces.
    {"10:09", "performed status=200 request=r1", "performed status=200 request=r1", kNone, true},
    {"10:09", "redeemed id=r1 client=omp", "redeemed id=r1 client=omp", "omp", true},
    {"10:09", "cloud error=the cloud road is off state=down", "cloud error=the cloud road is off state=down", kNone,
     true},
    {"10:09",
     "cloud state=down why=the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a "
     "folder your phone also reaches",
     "cloud state=down why=the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a "
     "folder your phone also reaches",
     kNone, true},
    {"10:09", "session-events state=off why=no system bus to hear sleep and screen lock on (No such file or directory)",
     "session-events state=off why=no system bus to hear sleep and screen lock on (No such file or directory)", kNone,
     true},
    // Runs of spaces read as one.
    {"10:10", "raised client=codex credential=github", "Codex asked for github", "codex", false},
    // Events match exactly.
    {"10:11", "Started", "Started", kNone, true},
    // A later field of the same key wins.
    {"10:11", "raised client=claude client=codex credential=a credential=b", "Codex asked for b", "codex", false},
    // A word without "=" is the line's own too.
    {"10:11", "profile-installed words=1200 =x name= solo", "profile-installed words=1200 =x name= solo", kNone, true},
    // Lines that are not journal lines are shown whole.
    {"", "2026-03-01 started", "2026-03-01 started", kNone, true},
    {"", "2026-03-01 10:12:0 started", "2026-03-01 10:12:0 started", kNone, true},
};

TEST(ReadingTest, ReadsEveryLineOfTheFixtureJournal) {
  const std::vector<std::string> lines = fixtureJournal();
  ASSERT_EQ(lines.size(), std::size(kRows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Reading want{kRows[i].clock, kRows[i].raw, kRows[i].plain, kRows[i].client, kRows[i].house};
    EXPECT_EQ(Reading::of(lines[i]), want);
  }
}

// The first lines a new user sees, as the service's own journal writes them
// with the sentences its parts really give: an event without a sentence of
// its own reads as the line's words from the event on, every value whole.
TEST(ReadingTest, WhatTheServiceJournalsWithoutASentenceReadsWhole) {
  std::string noBus;
  try {
    testing::TempDir dir;
    platform::SessionEvents::open([](platform::SessionEvents::Event) {},
                                  "unix:path=" + (dir.path() / "nothing").string());
  } catch (const platform::SessionEventsError& error) {
    noBus = error.what();
  }
  ASSERT_FALSE(noBus.empty());
  const std::string noFolder = kit::CloudError::unavailable(kit::CKCloudStore::kNoEntitlement).what();
  const struct {
    const char* event;
    nlohmann::json fields;
  } kLines[] = {
      {"cloud", {{"state", "down"}, {"why", noFolder}}},
      {"session-events", {{"state", "off"}, {"why", noBus}}},
      {"session-events", {{"state", "off"}, {"why", "the system bus closed"}}},
      {"cloud", {{"push", "unavailable"}, {"why", "the cloud folder is unavailable: the network is down"}}},
      {"unanswered", {{"front", "lan"}, {"why", "the phone hung up before the answer"}}},
      {"performed", {{"request", "r1"}, {"status", 200}}},
      // What one fetch left out, once per pass: how many, how many set
      // aside, the first by name and why.
      {"cloud", {{"skipped", 3}, {"aside", 1}, {"first", "r-7f3a.json"}, {"why", "the record is larger than 1 MiB"}}},
      {"cloud", {{"skipped", 1}, {"aside", 0}, {"first", "r-7f3a.json"}, {"why", "the record is not JSON"}}},
  };
  const std::string stamp = "2026-03-01 10:09:00";
  for (const auto& line : kLines) {
    std::string written = service::Journal::line(stamp, line.event, line.fields);
    ASSERT_EQ('\n', written.back());
    written.pop_back();
    SCOPED_TRACE(written);
    const Reading reading = Reading::of(written);
    EXPECT_EQ(written.substr(stamp.size() + 1), reading.plain);
    for (const auto& [key, value] : line.fields.items()) {
      EXPECT_NE(std::string::npos, reading.plain.find(key + "=" + service::Journal::valueText(value))) << key;
    }
    EXPECT_EQ("10:09", reading.clock);
    EXPECT_TRUE(reading.house);
  }
}

TEST(ReadingTest, AgentVerbsAreTheEventsAnAgentCauses) {
  const std::set<std::string, std::less<>> want = {"raised", "approved", "denied",   "cancelled",
                                                   "spent",  "allowed",  "withdrawn"};
  EXPECT_EQ(Reading::agentVerbs(), want);
}

TEST(ReadingTest, ALineThatIsNotAJournalLineIsShownUnchanged) {
  for (const char* line :
       {"", "hello", "two words", "  spaced   out  ", "2026-3-01 10:00:00 started", "2026-03-01 10:00:00.5 started"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Reading::of(line), (Reading{"", line, line, std::nullopt, true}));
  }
}

TEST(ReadingTest, LogRowsAreNewestFirstAndSayWhatThePersonChose) {
  const std::vector<std::string> journal = {"2026-03-01 09:14:05 started",
                                            "2026-03-01 10:00:00 raised client=claude credential=github"};
  const std::vector<LogLine> plain = {
      {1, "10:00", "Claude asked for github", "claude", false},
      {0, "09:14", "Vellacort started", std::nullopt, true},
  };
  EXPECT_EQ(LogLine::rows(journal, true), plain);
  const std::vector<LogLine> raw = {
      {1, "10:00", "raised client=claude credential=github", "claude", false},
      {0, "09:14", "started", std::nullopt, true},
  };
  EXPECT_EQ(LogLine::rows(journal, false), raw);
  EXPECT_TRUE(LogLine::rows({}, true).empty());
}

}  // namespace
}  // namespace vellacort::app
