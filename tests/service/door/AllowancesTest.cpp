#include "service/door/Allowances.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support/FakeClock.hpp"

namespace vellacort::service {
namespace {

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
    allowances_.setAlive([this](const AgentProcess& process) { return !gone_.contains(process); });
    allowances_.setEnded([this](const Allowance& allowance, const std::string& why) {
      ended_.push_back({allowance, why});
    });
  }

  std::optional<Allowance> open(const std::string& id, const std::string& name, const AgentProcess& agent,
                                std::int64_t seconds, const std::string& value = "s3cret") {
    return allowances_.open(id, name, "bearer", bytes(value), "phone-1", "claude", agent, seconds);
  }

  std::vector<std::string> endings() const {
    std::vector<std::string> out;
    for (const auto& [allowance, why] : ended_) {
      out.push_back(allowance.requestID + ":" + why);
    }
    return out;
  }

  FakeClock clock_;
  std::set<AgentProcess, decltype([](const AgentProcess& a, const AgentProcess& b) {
             return std::pair(a.pid, a.startedAt) < std::pair(b.pid, b.startedAt);
           })>
      gone_;
  std::vector<std::pair<Allowance, std::string>> ended_;
  Allowances allowances_{clock_};
};

TEST_F(AllowancesTest, OpensForTheGrantedWindowCappedAtAnHour) {
  const struct {
    const char* why;
    std::int64_t seconds;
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
    Allowances allowances(clock);
    allowances.setAlive([](const AgentProcess&) { return true; });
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

TEST_F(AllowancesTest, ANewerAllowanceForTheSameCredentialAndProcessReplacesTheOld) {
  const auto first = open("r1", "github", kAgent, 600, "old");
  open("r2", "github", kSamePidLater, 600);  // another process under the same pid
  open("r3", "gitlab", kAgent, 600);         // another credential, same process
  open("r4", "github", kAgent, 600, "new");

  EXPECT_EQ(std::vector<std::string>{"r1:replaced"}, endings());
  EXPECT_TRUE(first->held->isScrubbed());
  EXPECT_TRUE(ended_.front().first.held->isScrubbed()) << "the hook saw the value before it was zeroed";
  std::vector<std::string> open;
  for (const auto& allowance : allowances_.all()) {
    open.push_back(allowance.requestID);
  }
  EXPECT_EQ((std::vector<std::string>{"r2", "r3", "r4"}), open);
  EXPECT_EQ("new", text(allowances_.use("github", kAgent)->value));
}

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

// StepClock moves one second forward each time it is read once armed: the
// window then passes between the sweep that `use` starts with and the
// moment it reaches the value.
class StepClock final : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return armed ? (millis += 1000) : millis; }
  mutable std::int64_t millis = FakeClock::kStartMillis;
  bool armed = false;
};

TEST(AllowancesEndTest, AWindowThatPassesDuringAUseHandsOutNothing) {
  StepClock clock;
  Allowances allowances(clock);
  allowances.setAlive([](const AgentProcess&) { return true; });
  allowances.open("r1", "github", "bearer", bytes("x"), "phone-1", "", kAgent, 1);
  // The sweep then reads FakeClock::kStartSeconds, with a second left; the next reading is
  // the allowance's end.
  clock.millis -= 1000;
  clock.armed = true;
  EXPECT_FALSE(allowances.use("github", kAgent).has_value());
}

TEST_F(AllowancesTest, EndsWhenItsProcessIsGoneEvenWithTimeLeft) {
  open("r1", "github", kAgent, 600);
  open("r2", "github", kOther, 600);
  open("r3", "gitlab", kOther, 10);
  gone_.insert(kAgent);
  clock_.advance(10);
  gone_.insert(kOther);
  allowances_.sweep();
  // The expired go first, then the gone.
  EXPECT_EQ((std::vector<std::string>{"r3:expired", "r1:session", "r2:session"}), endings());
  EXPECT_TRUE(allowances_.all().empty());
}

TEST_F(AllowancesTest, EndsOnceAndOnlyWhatIsOpen) {
  EXPECT_TRUE(allowances_.endAll("stopped").empty());
  EXPECT_FALSE(allowances_.end("r9", "phone").has_value());
  EXPECT_TRUE(ended_.empty());

  open("r1", "github", kAgent, 600);
  open("r2", "gitlab", kAgent, 600);
  open("r3", "gitlab", kOther, 600);
  EXPECT_TRUE(allowances_.end("r1", "phone").has_value());
  EXPECT_FALSE(allowances_.end("r1", "phone").has_value());
  EXPECT_EQ(2u, allowances_.endAll("sleep").size());
  EXPECT_EQ((std::vector<std::string>{"r1:phone", "r2:sleep", "r3:sleep"}), endings());
  for (const auto& [allowance, why] : ended_) {
    EXPECT_TRUE(allowance.held->isScrubbed()) << allowance.requestID;
  }
  EXPECT_FALSE(allowances_.use("gitlab", kAgent).has_value());
}

TEST_F(AllowancesTest, ListsOldestFirstAndTheHookMayCallBack) {
  open("r1", "a", kAgent, 600);
  clock_.advance(5);
  open("r0", "b", kAgent, 600);
  std::vector<std::size_t> seenFromHook;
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
  EXPECT_EQ(0, opened->secondsLeft(clock_));
  EXPECT_EQ(nlohmann::json::parse(R"({"client":"claude","name":"github","opened_at":1700000000,
                                      "request_id":"r1","seconds_left":0,"until":1700000060,"uses":0})"),
            opened->asDictionary(clock_));
}

}  // namespace
}  // namespace vellacort::service
