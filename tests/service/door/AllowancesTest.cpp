/*
 * Drives an Allowances object through opening, spending and ending, with a fake clock for the time
 * and a fake alarm that rings only when a test tells it to. The fixture feeds it two callbacks:
 * one answers whether a process still lives, from a set the test fills, and the other records each
 * ending with its reason. Tests then compare that record, the alarm's armed second and the state
 * of the held value, which the allowance copies they keep still reach after the end. Two tests
 * build their own objects instead: one needs a clock that moves while it is read, the other rings
 * the alarm from a second thread.
 */
#include "service/door/Allowances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "support/FakeAlarm.hpp"
#include "support/FakeClock.hpp"

namespace vellacort::service {
namespace {

// A process is told apart by pid and start time together. kSamePidLater differs from kAgent only
// in its start time, as when a pid is reused, and kOther differs only in its pid, so each half of
// the identity is tested alone.
const AgentProcess kAgent{4242, 1'000'000};
const AgentProcess kSamePidLater{4242, 2'000'000};
const AgentProcess kOther{5151, 1'000'000};

crypto::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text(const crypto::SecureBytes& value) {
  return std::string(reinterpret_cast<const char*>(value.data()), value.size());
}

class AllowancesTest : public ::testing::Test {
 protected:
  AllowancesTest() {
    // The callback reads gone_ at each call, so a test makes a process exit just by inserting it
    // there; nothing is noticed until the next sweep, use or ring asks.
    allowances_.setAlive([this](const AgentProcess& process) { return !gone_.contains(process); });
    allowances_.setEnded([this](const Allowance& allowance, const std::string& why) {
      ended_.push_back({allowance, why});
    });
  }

  // Fixes the kind, phone and client that most tests don't care about, and gives no record. The
  // result is empty when the window is refused, so tests that dereference it rely on a positive
  // number of seconds.
  std::optional<Allowance> open(const std::string& id, const std::string& name, const AgentProcess& agent,
                                std::int64_t seconds, const std::string& value = "s3cret") {
    return allowances_.open(id, name, "bearer", bytes(value), "phone-1", "claude", agent, seconds);
  }

  // Lists the endings in the order the hook heard them, so one comparison checks the reasons, the
  // order and that nothing ended twice.
  std::vector<std::string> endings() const {
    std::vector<std::string> out;
    for (const auto& [allowance, why] : ended_) {
      out.push_back(allowance.requestID + ":" + why);
    }
    return out;
  }

  // ringDue rings the alarm once the clock has reached the second it is
  // armed for, as its thread would; false when it is disarmed.
  bool ringDue() {
    const auto at = alarm_.armedAt();
    if (!at) {
      return false;
    }
    // The alarm is armed in seconds and the clock is set in milliseconds. The max keeps the clock
    // from running backwards when the armed second has already passed.
    clock_.setMillis(std::max(clock_.nowMillis(), *at * 1000));
    return alarm_.ring();
  }

  FakeClock clock_;
  FakeAlarm alarm_;
  // Orders by pid, then start time. With the pid alone, kAgent and kSamePidLater would be one
  // entry, and one exiting would make the other look gone.
  std::set<AgentProcess, decltype([](const AgentProcess& a, const AgentProcess& b) {
             return std::pair(a.pid, a.startedAt) < std::pair(b.pid, b.startedAt);
           })>
      gone_;
  std::vector<std::pair<Allowance, std::string>> ended_;
  // Must stay the last member: it is built after the clock and alarm it is given, and destroyed
  // before them and before the gone_ and ended_ its callbacks reach.
  Allowances allowances_{clock_, &alarm_};
};

TEST_F(AllowancesTest, OpensForTheGrantedWindowCappedAtAnHour) {
  const struct {
    const char* why;
    std::int64_t seconds;
    // The absolute second the window should end, or empty where open must refuse. 7200 seconds
    // gives the start plus 3600, while 0 and -5 open nothing.
    std::optional<std::int64_t> until;
  } kCases[] = {
      {"a minute", 60, FakeClock::kStartSeconds + 60},
      {"one second", 1, FakeClock::kStartSeconds + 1},
      {"two hours are cut to one", 7200, FakeClock::kStartSeconds + 3600},
      {"no time at all", 0, std::nullopt},
      {"a negative window", -5, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeClock clock;
    FakeAlarm alarm;
    Allowances allowances(clock, &alarm);
    allowances.setAlive([](const AgentProcess&) { return true; });
    // r0 belongs to another process, so r1 can't replace it. The count at the end is then 2 after
    // a grant and 1 after a refusal, which also shows that a refused open leaves the others alone.
    allowances.open("r0", "github", "bearer", bytes("x"), "phone-1", "", kOther, 600);
    const auto opened = allowances.open("r1", "github", "bearer", bytes("x"), "phone-1", "", kAgent, c.seconds);
    EXPECT_EQ(c.until, opened ? std::optional(opened->until) : std::nullopt);
    if (opened) {
      EXPECT_EQ(FakeClock::kStartSeconds, opened->openedAt);
      EXPECT_EQ(0, opened->uses);
    }
    EXPECT_EQ(opened ? 2u : 1u, allowances.all().size());
  }
}

// An allowance is replaced only when the credential name, the pid and the start time all match. Of
// the three later ones only r4 matches r1 in all of them: r2 has another start time and r3 another
// name.
TEST_F(AllowancesTest, ANewerAllowanceForTheSameCredentialAndProcessReplacesTheOld) {
  const auto first = open("r1", "github", kAgent, 600, "old");
  open("r2", "github", kSamePidLater, 600);  // another process under the same pid
  open("r3", "gitlab", kAgent, 600);         // another credential, same process
  open("r4", "github", kAgent, 600, "new");

  EXPECT_EQ(std::vector<std::string>{"r1:replaced"}, endings());
  // first is the copy open returned, yet it sees the wipe, so the held value is shared between
  // copies and not duplicated by them.
  EXPECT_TRUE(first->held->isScrubbed());
  EXPECT_TRUE(ended_.front().first.held->isScrubbed()) << "the hook saw the value before it was zeroed";
  // From here on this vector hides the fixture's open helper, so any further opening in this test
  // has to come before it.
  std::vector<std::string> open;
  for (const auto& allowance : allowances_.all()) {
    open.push_back(allowance.requestID);
  }
  EXPECT_EQ((std::vector<std::string>{"r2", "r3", "r4"}), open);
  EXPECT_EQ("new", text(allowances_.use("github", kAgent)->value));
}

// The three refusals come first on purpose: the use that follows must still succeed, so a wrong
// process or name costs the owner nothing.
TEST_F(AllowancesTest, OnlyTheVeryProcessMaySpendIt) {
  open("r1", "github", kAgent, 600);
  EXPECT_FALSE(allowances_.use("github", kSamePidLater).has_value());
  EXPECT_FALSE(allowances_.use("github", kOther).has_value());
  EXPECT_FALSE(allowances_.use("gitlab", kAgent).has_value());

  const auto use = allowances_.use("github", kAgent);
  ASSERT_TRUE(use.has_value());
  EXPECT_EQ("s3cret", text(use->value));
  EXPECT_EQ("bearer", use->kind);
  EXPECT_EQ("phone-1", use->deviceID);
  EXPECT_EQ("r1", use->requestID);
}

TEST_F(AllowancesTest, CountsUsesAndTellsTheHookHowMany) {
  open("r1", "github", kAgent, 600);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(allowances_.use("github", kAgent).has_value());
  }
  EXPECT_EQ(3, allowances_.all().front().uses);
  const auto ended = allowances_.end("r1", "phone");
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(3, ended->uses);
  ASSERT_EQ(std::vector<std::string>{"r1:phone"}, endings());
  EXPECT_EQ(3, ended_.front().first.uses);
  EXPECT_TRUE(ended_.front().first.held->isScrubbed());
}

// The window includes its first second and excludes its last: at 59 of 60 a use works with one
// second left, at 60 it is refused. No alarm rings here, so the late use itself ends the allowance
// as expired.
TEST_F(AllowancesTest, IsNeverUsedAtOrAfterItsEnd) {
  open("r1", "github", kAgent, 60);
  clock_.advance(59);
  EXPECT_TRUE(allowances_.use("github", kAgent).has_value());
  EXPECT_EQ(1, allowances_.all().front().secondsLeft(clock_));
  clock_.advance(1);
  EXPECT_FALSE(allowances_.use("github", kAgent).has_value());
  EXPECT_EQ(std::vector<std::string>{"r1:expired"}, endings());
  EXPECT_TRUE(allowances_.all().empty());
}

// SecondStepClock moves one second forward each time it is read once armed: the
// window then passes between the sweep that `use` starts with and the
// moment it reaches the value.
class SecondStepClock final : public platform::Clock {
 public:
  // Adds before returning, so the first armed reading is already one second past the stored time.
  // The method is const, hence the mutable field.
  std::int64_t nowMillis() const override { return armed ? (millis += 1000) : millis; }
  mutable std::int64_t millis = FakeClock::kStartMillis;
  bool armed = false;
};

TEST(AllowancesEndTest, AWindowThatPassesDuringAUseHandsOutNothing) {
  SecondStepClock clock;
  FakeAlarm alarm;
  Allowances allowances(clock, &alarm);
  allowances.setAlive([](const AgentProcess&) { return true; });
  allowances.open("r1", "github", "bearer", bytes("x"), "phone-1", "", kAgent, 1);
  // The sweep then reads FakeClock::kStartSeconds, with a second left; the next reading is
  // the allowance's end.
  clock.millis -= 1000;
  // Armed only after the open, so that r1 gets a steady start and ends exactly one second later,
  // however often open reads the clock.
  clock.armed = true;
  EXPECT_FALSE(allowances.use("github", kAgent).has_value());
}

TEST_F(AllowancesTest, EndsWhenItsProcessIsGoneEvenWithTimeLeft) {
  open("r1", "github", kAgent, 600);
  open("r2", "github", kOther, 600);
  // By the time of the sweep r3 is both out of time and without its process. It must be reported
  // as expired, while r1 and r2, with 590 seconds left, end as session.
  open("r3", "gitlab", kOther, 10);
  gone_.insert(kAgent);
  clock_.advance(10);
  gone_.insert(kOther);
  allowances_.sweep();
  // The expired go first, then the gone.
  EXPECT_EQ((std::vector<std::string>{"r3:expired", "r1:session", "r2:session"}), endings());
  EXPECT_TRUE(allowances_.all().empty());
}

// Nobody calls: the alarm alone ends the allowance when its window passes,
// and its looks at the agent before then change nothing.
TEST_F(AllowancesTest, TheAlarmWipesTheValueWhenTheWindowEndsWithNobodyCalling) {
  constexpr std::int64_t kWindow = 5;
  const auto opened = open("r1", "github", kAgent, kWindow);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(clock_.nowSeconds() + Allowances::kAgentLook, alarm_.armedAt()) << "first, a look at the agent";
  std::vector<std::int64_t> rungAt;
  while (opened->until > clock_.nowSeconds()) {
    EXPECT_FALSE(opened->held->isScrubbed()) << "whole until the window ends";
    // An assertion and not an expectation: with the alarm disarmed the clock would stop moving and
    // this loop would never finish.
    ASSERT_TRUE(ringDue()) << "an open allowance keeps the alarm armed";
    rungAt.push_back(clock_.nowSeconds() - opened->openedAt);
  }
  // After the look at 4 the next would fall at 6, past the end at 5, so the alarm is armed for
  // whichever comes first.
  EXPECT_EQ((std::vector<std::int64_t>{2, 4, 5}), rungAt) << "looks every two seconds, then the end itself";
  EXPECT_TRUE(opened->held->isScrubbed());
  EXPECT_EQ(std::vector<std::string>{"r1:expired"}, endings());
  EXPECT_FALSE(alarm_.armedAt().has_value()) << "nothing open, nothing to wake for";
}

// An agent that exits takes its allowance's value with it within a look,
// however long the window still runs.
TEST_F(AllowancesTest, TheAlarmWipesTheValueOfAnAgentThatExited) {
  const auto mine = open("r1", "github", kAgent, 600);
  const auto other = open("r2", "github", kOther, 600);
  // This first look finds both agents alive and must end nothing; it also arms the look that
  // notices the exit.
  EXPECT_TRUE(ringDue());
  EXPECT_TRUE(endings().empty());
  gone_.insert(kAgent);
  const std::int64_t exitedAt = clock_.nowSeconds();
  ASSERT_TRUE(ringDue());
  EXPECT_LE(clock_.nowSeconds() - exitedAt, Allowances::kAgentLook);
  EXPECT_EQ(std::vector<std::string>{"r1:session"}, endings());
  EXPECT_TRUE(mine->held->isScrubbed());
  EXPECT_FALSE(other->held->isScrubbed());
  EXPECT_TRUE(alarm_.armedAt().has_value()) << "the other is still open";
}

// The alarm sleeps while nothing is open, whatever ended the last one.
TEST_F(AllowancesTest, TheAlarmIsArmedOnlyWhileAnAllowanceIsOpen) {
  EXPECT_FALSE(alarm_.armedAt().has_value());
  open("r1", "github", kAgent, 1);
  EXPECT_EQ(clock_.nowSeconds() + 1, alarm_.armedAt()) << "an end before the next look comes first";
  open("r2", "gitlab", kAgent, 600);
  allowances_.end("r2", "phone");
  EXPECT_TRUE(alarm_.armedAt().has_value());
  allowances_.end("r1", "phone");
  EXPECT_FALSE(alarm_.armedAt().has_value());
  open("r3", "github", kAgent, 600);
  allowances_.endAll("sleep");
  EXPECT_FALSE(alarm_.armedAt().has_value());
  open("r4", "github", kAgent, 600);
  open("r5", "github", kAgent, 600);  // replaces r4
  EXPECT_TRUE(alarm_.armedAt().has_value());
  {
    FakeAlarm alarm;
    {
      // Lives in an inner scope so that it is destroyed before its alarm, which can then still be
      // asked whether it was disarmed.
      Allowances other(clock_, &alarm);
      other.open("r6", "github", "bearer", bytes("x"), "phone-1", "", kAgent, 600);
      EXPECT_TRUE(alarm.armedAt().has_value());
    }
    EXPECT_FALSE(alarm.armedAt().has_value()) << "the destructor disarms";
  }
}

// The alarm sweeps on a thread of its own while connections open, spend and
// end allowances: each ends once, and nothing is handed out after its end.
TEST(AllowancesAlarmTest, TheAlarmsSweepRacesNothing) {
  constexpr int kRounds = 300;
  FakeClock clock;
  FakeAlarm alarm;
  Allowances allowances(clock, &alarm);
  allowances.setAlive([](const AgentProcess&) { return true; });
  // Atomic because the hook runs on whichever thread ends the allowance, the ringer's or this one.
  std::atomic<int> endedCount = 0;
  allowances.setEnded([&](const Allowance& allowance, const std::string&) {
    EXPECT_TRUE(allowance.held->isScrubbed());
    ++endedCount;
  });
  // Holds both threads until each is ready; otherwise the rounds could be over before the ringer
  // rings once.
  std::barrier start(2);
  std::atomic<bool> done = false;
  std::thread ringer([&] {
    start.arrive_and_wait();
    while (!done) {
      alarm.ring();
    }
  });
  start.arrive_and_wait();
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "r" + std::to_string(i);
    // All rounds share one credential and process, so an allowance still open is replaced by the
    // next. The clock moves 210 seconds in all, so these windows of one and two seconds can also
    // run out under the ringer.
    allowances.open(id, "github", "bearer", bytes("x"), "phone-1", "", kAgent, 1 + i % 2);
    if (i % 3 == 0) {
      allowances.end(id, "phone");
    } else if (auto use = allowances.use("github", kAgent)) {
      EXPECT_EQ(id, use->requestID);
    }
    clock.advanceMillis(700);
  }
  done = true;
  // Joined before the last endAll, so the final count can't change while it is checked and the
  // thread never outlives the alarm it rings.
  ringer.join();
  allowances.endAll("stopped");
  // Phone, replacement, expiry and the final stop compete to end each allowance; one ended twice
  // or missed would move the total off 300.
  EXPECT_EQ(kRounds, endedCount.load());
  EXPECT_EQ(0u, allowances.count());
}

TEST_F(AllowancesTest, EndsOnceAndOnlyWhatIsOpen) {
  EXPECT_TRUE(allowances_.endAll("stopped").empty());
  EXPECT_FALSE(allowances_.end("r9", "phone").has_value());
  EXPECT_TRUE(ended_.empty());

  open("r1", "github", kAgent, 600);
  open("r2", "gitlab", kAgent, 600);
  open("r3", "gitlab", kOther, 600);
  EXPECT_TRUE(allowances_.end("r1", "phone").has_value());
  // A second end of the same id finds nothing and must not reach the hook, or endings would hold
  // r1 twice.
  EXPECT_FALSE(allowances_.end("r1", "phone").has_value());
  EXPECT_EQ(2u, allowances_.endAll("sleep").size());
  EXPECT_EQ((std::vector<std::string>{"r1:phone", "r2:sleep", "r3:sleep"}), endings());
  for (const auto& [allowance, why] : ended_) {
    EXPECT_TRUE(allowance.held->isScrubbed()) << allowance.requestID;
  }
  EXPECT_FALSE(allowances_.use("gitlab", kAgent).has_value());
}

TEST_F(AllowancesTest, EndsEveryAllowanceOfOnePhoneAndKeepsItsRecord) {
  open("r1", "github", kAgent, 600);
  allowances_.open("r2", "gitlab", "bearer", bytes("x"), "phone-2", "", kAgent, 600, "digest-2");
  allowances_.open("r3", "github", "bearer", bytes("x"), "phone-2", "", kOther, 600, "digest-2");
  EXPECT_EQ("digest-2", allowances_.use("gitlab", kAgent)->record);
  EXPECT_TRUE(allowances_.endFrom("phone-3", "forgotten").empty());
  EXPECT_EQ(2u, allowances_.endFrom("phone-2", "forgotten").size());
  std::vector<std::string> ended = endings();
  // Sorted because this test does not fix the order in which one phone's allowances end.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ((std::vector<std::string>{"r2:forgotten", "r3:forgotten"}), ended);
  for (const auto& [allowance, why] : ended_) {
    EXPECT_TRUE(allowance.held->isScrubbed()) << allowance.requestID;
  }
  EXPECT_FALSE(allowances_.use("gitlab", kAgent).has_value());
  EXPECT_EQ("s3cret", text(allowances_.use("github", kAgent)->value));
}

TEST_F(AllowancesTest, ListsOldestFirstAndTheHookMayCallBack) {
  open("r1", "a", kAgent, 600);
  clock_.advance(5);
  // The later one gets the smaller id, so a list sorted by id would put r0 first and fail.
  open("r0", "b", kAgent, 600);
  std::vector<std::size_t> seenFromHook;
  // Replaces the fixture's hook with one that calls back into the object, which would hang if the
  // hook ran under a plain mutex that all also takes. Seeing 0 both times means both allowances
  // are off the list before the first hook call.
  allowances_.setEnded([&](const Allowance&, const std::string&) { seenFromHook.push_back(allowances_.all().size()); });
  const auto list = allowances_.all();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("r1", list[0].requestID);
  EXPECT_EQ("r0", list[1].requestID);
  allowances_.endAll("lock");
  EXPECT_EQ((std::vector<std::size_t>{0, 0}), seenFromHook);
}

TEST_F(AllowancesTest, ItsDictionaryNeverCarriesTheValue) {
  const auto opened = open("r1", "github", kAgent, 60);
  clock_.advance(100);
  // The clock stands 40 seconds past the end, and the remaining time stops at 0 instead of going
  // negative.
  EXPECT_EQ(0, opened->secondsLeft(clock_));
  // Compares the whole object, so any added key, such as one holding the value, fails the test.
  EXPECT_EQ(nlohmann::json::parse(R"({"client":"claude","name":"github","opened_at":1700000000,
                                      "request_id":"r1","seconds_left":0,"until":1700000060,"uses":0})"),
            opened->asDictionary(clock_));
}

}  // namespace
}  // namespace vellacort::service
