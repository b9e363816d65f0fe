// Every window the service enforces is measured on the boot clock: a step
// of the wall clock, back or forward, neither keeps a window open past its
// granted seconds nor ends it early.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Credentials.hpp"
#include "service/core/Nudges.hpp"
#include "service/core/Store.hpp"
#include "service/door/Allowances.hpp"
#include "service/road/Pairing.hpp"
#include "support/FakeAlarm.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeRandom.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

constexpr std::int64_t kSeconds = 60;
const AgentProcess kAgent{42, 7};
const std::vector<std::uint8_t> kValue{'s', 'e', 'c', 'r', 'e', 't'};

// Window is one kind of window: `open` opens it for kSeconds, `usable`
// asks whether it still serves without spending it, `use` spends it and
// says whether it served.
struct Window {
  std::function<void()> open;
  std::function<bool()> usable;
  std::function<bool()> use;
};

class WindowClockTest : public ::testing::Test {
 public:
  WindowClockTest()
      : journal_(temp_.home(), clock_),
        identity_(temp_.home(), journal_, clock_),
        devices_(temp_.home(), journal_, clock_) {
    config_ = Config::defaults();
    config_.daemonID = "vellacort-0a1b2c3d";
    identity_.setDaemonID(config_.daemonID);
    allowances_.setAlive([](const AgentProcess&) { return true; });
  }

  Window allowance() {
    return {[&] { allowances_.open("r1", "github", "token", kValue, "phone-a", "claude", kAgent, kSeconds); },
            [&] {
              const auto open = allowances_.all();
              return !open.empty() && open[0].secondsLeft(clock_) > 0;
            },
            [&] { return allowances_.use("github", kAgent).has_value(); }};
  }

  // credential holds a value the phone gave kSeconds of life on its clock.
  Window credential() {
    return {[&] { credentials_.put("r1", "github", "token", kValue, clock_.nowSeconds() + kSeconds, "phone-a"); },
            [&] { return credentials_.waiting("r1"); }, [&] { return credentials_.take("r1").has_value(); }};
  }

  Window request() {
    return {[&] {
              StoredRequest request;
              request.id = requestID_ = store_.mint();
              request.operation = "http.request";
              request.issuedAt = clock_.nowSeconds();
              request.expiresAt = clock_.nowSeconds() + kSeconds;
              store_.put(request);
            },
            [&] { return store_.get(requestID_)->state == RequestState::pending; },
            [&] {
              return outcomeOf<ServiceError>([&] {
                       store_.decide(requestID_, RequestState::approved, std::string("phone-a"));
                     }) == kAccepted;
            }};
  }

  // pairing's use is an offer; one under a wrong token is refused for that
  // only while the window is open.
  Window pairing() {
    return {[&] { pairing_.open("h", kSeconds); }, [&] { return pairing_.session().has_value(); },
            [&] {
              return sentenceOf<PairError>([&] { pairing_.offer("wrong", "phone-a", "n", OfferedKeys{}); }) !=
                     "no pairing window is open";
            }};
  }

  // nudge's use is the phone asking for the nudge held.
  Window nudge() {
    return {[&] { nudges_.raise("secret"); }, [&] { return nudges_.current().has_value(); },
            [&] { return nudges_.current().has_value(); }};
  }

  TempHome temp_;
  FakeClock clock_;
  FakeRandom random_;
  FakeAlarm alarm_;
  Config config_;
  Journal journal_;
  Identity identity_;
  Devices devices_;
  Allowances allowances_{clock_, &alarm_};
  Credentials credentials_{3600, clock_, &alarm_};
  Store store_{temp_.home(), 0, clock_, random_};
  Pairing pairing_{devices_, identity_, config_, clock_, random_, &alarm_};
  Nudges nudges_{kSeconds, clock_, random_};
  std::string requestID_;
};

TEST_F(WindowClockTest, AWallClockStepNeitherStretchesNorCutsAWindow) {
  const struct {
    const char* step;
    double seconds;
  } kSteps[] = {{"back an hour", -3600}, {"back a day", -86400}, {"forward an hour", 3600}};
  const struct {
    const char* kind;
    Window (WindowClockTest::*make)();
  } kKinds[] = {{"standing approval", &WindowClockTest::allowance},
                {"approved credential", &WindowClockTest::credential},
                {"pending request", &WindowClockTest::request},
                {"pairing window", &WindowClockTest::pairing},
                {"nudge", &WindowClockTest::nudge}};
  for (const auto& step : kSteps) {
    for (const auto& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.kind) + ", the clock set " + step.step);
      const Window window = (this->*kind.make)();
      window.open();
      clock_.advance(10);
      clock_.stepWall(step.seconds);
      clock_.advance(kSeconds - 10 - 1);
      EXPECT_TRUE(window.usable());
      clock_.advance(1);
      EXPECT_FALSE(window.usable());
      EXPECT_FALSE(window.use());
    }
  }
}

// A decided request is kept for a late poll to learn how it ended, for the
// grace and an hour of the boot clock: a step forward forgets none of them
// early (an approved call then vanished while it could still be made), and
// a step back keeps none longer.
TEST_F(WindowClockTest, ADecidedRequestIsKeptItsWholeTimeWhateverTheWallClockDoes) {
  const double kSteps[] = {-86400, 7200, 86400};
  for (const double step : kSteps) {
    SCOPED_TRACE("the clock set " + std::to_string(step) + " s");
    request().open();
    ASSERT_TRUE(request().use());
    clock_.stepWall(step);
    clock_.advance(Store::kKeepSeconds);
    const auto kept = store_.get(requestID_);
    ASSERT_TRUE(kept.has_value()) << "forgotten early";
    EXPECT_EQ(RequestState::approved, kept->state);
    clock_.advance(1);
    EXPECT_FALSE(store_.get(requestID_).has_value()) << "kept past its time";
  }
}

}  // namespace
}  // namespace vellacort::service
