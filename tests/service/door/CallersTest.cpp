/*
 * Checks the record of who has called: a short list of rows, newest first, beside a count of open
 * connections for each pair of client and executable. A hello adds or renews a row and returns how
 * many connections are open in total; a goodbye must name the same pair to lower its count. A row
 * is live as long as its own pair has a connection left, and the counts outlast the rows.
 */
#include "service/door/Callers.hpp"

#include <gtest/gtest.h>

#include "support/FakeClock.hpp"

namespace vellacort::service {
namespace {

class CallersTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  Callers callers_{clock_};
};

TEST_F(CallersTest, StartsEmpty) {
  EXPECT_FALSE(callers_.last().has_value());
  EXPECT_FALSE(callers_.connected());
  EXPECT_TRUE(callers_.all().empty());
}

// Nine callers greet one second apart, so tool1 falls off the end and tool9 carries the start plus
// 8 seconds.
TEST_F(CallersTest, KeepsTheEightNewestCallersNewestFirst) {
  for (int i = 1; i <= 9; ++i) {
    callers_.hello(std::nullopt, "tool" + std::to_string(i), "agent");
    clock_.advance(1);
  }
  const auto rows = callers_.all();
  ASSERT_EQ(8u, rows.size());
  EXPECT_EQ("tool9", rows.front().agent);
  EXPECT_EQ("tool2", rows.back().agent);
  EXPECT_EQ(FakeClock::kStartSeconds + 8, rows.front().at);
  EXPECT_EQ(rows.front(), callers_.last());
}

TEST_F(CallersTest, ReplacesTheRowOfTheSameClientAndExecutable) {
  const struct {
    const char* why;
    std::optional<std::string> firstClient;
    std::string firstAgent;
    std::optional<std::string> secondClient;
    std::string secondAgent;
    std::size_t rows;
  } kCases[] = {
      {"same client, same executable", "claude", "node", "claude", "node", 1},
      {"no client and the client \"\"", std::nullopt, "node", "", "node", 1},
      {"same client, another executable", "claude", "node", "claude", "python3", 2},
      {"another client, same executable", "claude", "node", "cursor", "node", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeClock clock;
    Callers callers(clock);
    callers.hello(c.firstClient, c.firstAgent, "agent");
    clock.advance(5);
    // The total is 2 in every case, also where only one row remains: a greeting that renews a row
    // still opens a second connection.
    EXPECT_EQ(2, callers.hello(c.secondClient, c.secondAgent, "admin"));
    const auto rows = callers.all();
    ASSERT_EQ(c.rows, rows.size());
    // The renewed row takes the scope and time of the later greeting, and a missing client is
    // stored as an empty string.
    EXPECT_EQ((Caller{c.secondClient.value_or(""), c.secondAgent, "admin", FakeClock::kStartSeconds + 5, true}),
              rows.front());
  }
}

TEST_F(CallersTest, ARowIsLiveWhileItsOwnCallerHasAConnectionOpen) {
  // The app keeps one admin connection open the whole time.
  callers_.hello("vellacort-app", "vellacort", "admin");
  callers_.hello("claude", "node", "agent");
  callers_.hello("claude", "node", "agent");
  // One for the app, two for claude and one for curl: the result counts connections over all
  // callers, not this caller's own.
  EXPECT_EQ(4, callers_.hello(std::nullopt, "curl", "agent"));

  callers_.goodbye(std::nullopt, "curl");
  callers_.goodbye("claude", "node");
  // Finds a row by executable alone, which works because no two callers in this test share one.
  auto live = [&](const std::string& agent) {
    for (const auto& row : callers_.all()) {
      if (row.agent == agent) {
        return row.live;
      }
    }
    ADD_FAILURE() << "no row for " << agent;
    return false;
  };
  EXPECT_FALSE(live("curl")) << "the app's open connection kept another caller live";
  EXPECT_TRUE(live("node")) << "one of its two connections is still open";
  EXPECT_TRUE(live("vellacort"));

  callers_.goodbye("claude", "node");
  EXPECT_FALSE(live("node"));
  EXPECT_TRUE(callers_.connected());

  callers_.goodbye("vellacort-app", "vellacort");
  EXPECT_FALSE(live("vellacort"));
  EXPECT_FALSE(callers_.connected());
}

TEST_F(CallersTest, GoodbyesNeverCountBelowNothing) {
  callers_.goodbye("claude", "node");
  EXPECT_FALSE(callers_.connected());
  // Had the early goodbye taken the count to -1, this greeting would return 0.
  EXPECT_EQ(1, callers_.hello("claude", "node", "agent"));
  callers_.goodbye("claude", "node");
  callers_.goodbye("claude", "node");
  // A caller that never greeted cannot close another's connection.
  EXPECT_EQ(1, callers_.hello("claude", "node", "agent"));
  callers_.goodbye("someone", "else");
  EXPECT_TRUE(callers_.connected());
  EXPECT_TRUE(callers_.last()->live);
}

// Eight newer callers push the first one's row off the list while its connection stays open. Its
// second greeting must bring its count to 2, so one goodbye leaves the row live and the next ends
// it. A count kept in the row would have restarted at 1 and gone dead too early.
TEST_F(CallersTest, ACallerPushedOffTheListStillCountsItsOpenConnection) {
  callers_.hello("first", "node", "agent");
  for (int i = 0; i < 8; ++i) {
    callers_.hello(std::nullopt, "tool" + std::to_string(i), "agent");
  }
  // "first" still has its connection open and greets on a second one.
  callers_.hello("first", "node", "agent");
  callers_.goodbye("first", "node");
  EXPECT_TRUE(callers_.last()->live);
  callers_.goodbye("first", "node");
  EXPECT_FALSE(callers_.last()->live);
}

TEST_F(CallersTest, ADictionaryHasTheFiveKeys) {
  callers_.hello(std::nullopt, "node", "agent");
  EXPECT_EQ(nlohmann::json::parse(R"({"agent":"node","at":1700000000,"client":"","live":true,"scope":"agent"})"),
            callers_.last()->asDictionary());
}

}  // namespace
}  // namespace vellacort::service
