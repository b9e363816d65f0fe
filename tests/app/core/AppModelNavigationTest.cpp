/*
 * Checks what the model tells a window to show: the trail of visited spots with the step that
 * points into it, and the headline, detail and phone-limit texts drawn from the service's replies.
 * The trail tests call the model alone and compare the whole trail after a move, so a stale
 * forward part shows up. The text tests lay out the fake service's replies first and refresh
 * after, because the refresh is what brings them into the model. Each test or table row has a
 * world of its own.
 */
#include <gtest/gtest.h>

#include "app/core/AppModel.hpp"
#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using Pane = Spot::Pane;
using Section = Spot::Section;

// The one spot in a new model's trail. Its section is set even though the pane is not settings,
// and later spots inherit it.
const Spot kStart{Pane::home, Section::devices};

// The pane and section must agree with the spot at the step, so a move that changes one without
// the other fails here. The step must be a valid index into the expected trail.
void expectShown(const AppModel& model, const QList<Spot>& trail, int step) {
  EXPECT_EQ(model.trail(), trail);
  EXPECT_EQ(model.step(), step);
  EXPECT_EQ(model.pane(), trail.at(step).pane);
  EXPECT_EQ(model.section(), trail.at(step).section);
}

TEST(AppModelNavigationTest, VisitingDropsTheForwardPartOfTheTrail) {
  ModelWorld world;
  auto& model = world.model();
  const Spot secrets{Pane::secrets, Section::devices};
  const Spot mcp{Pane::settings, Section::mcp};
  model.visit(Pane::secrets);
  model.visit(Pane::settings, Section::mcp);
  expectShown(model, {kStart, secrets, mcp}, 2);
  model.goBack();
  expectShown(model, {kStart, secrets, mcp}, 1);
  EXPECT_TRUE(model.canGoForward());
  // Visiting the spot already shown keeps the forward part.
  model.visit(Pane::secrets);
  expectShown(model, {kStart, secrets, mcp}, 1);
  model.goForward();
  expectShown(model, {kStart, secrets, mcp}, 2);
  model.goBack();
  model.visit(Pane::home);
  // From step 1 the visit cuts off the settings spot at index 2 and puts home there. Home may
  // stand in the trail twice, since only a visit to the spot on show is ignored.
  expectShown(model, {kStart, secrets, kStart}, 2);
  EXPECT_FALSE(model.canGoForward());
}

TEST(AppModelNavigationTest, SettingsWithoutASectionKeepsTheCurrentOne) {
  ModelWorld world;
  auto& model = world.model();
  model.visit(Pane::settings, Section::service);
  model.visit(Pane::home);
  model.visit(Pane::settings);
  // The service section chosen at step 1 travels through home at step 2, which is why the bare
  // settings visit at step 3 finds it again.
  expectShown(
      model,
      {kStart, {Pane::settings, Section::service}, {Pane::home, Section::service}, {Pane::settings, Section::service}},
      3);
}

TEST(AppModelNavigationTest, BackAtTheStartAndForwardAtTheEndDoNothing) {
  ModelWorld world;
  auto& model = world.model();
  int moves = 0;
  QObject::connect(&model, &AppModel::stepChanged, [&] { ++moves; });
  model.goBack();
  model.goForward();
  expectShown(model, {kStart}, 0);
  model.visit(Pane::secrets);
  model.goForward();
  expectShown(model, {kStart, {Pane::secrets, Section::devices}}, 1);
  model.goBack();
  model.goBack();
  expectShown(model, {kStart, {Pane::secrets, Section::devices}}, 0);
  // The two are the visit from 0 to 1 and the first step back from 1 to 0; a move stopped at
  // either end must not signal.
  EXPECT_EQ(moves, 2);
}

// Shown sets up a model whose service answers `status`, with `pending`
// requests waiting.
struct Shown {
  Shown(json status, json pending = json::array()) {
    // The replies have to be in place before the refresh below, or the model would show none of
    // them.
    world.up(std::move(status));
    world.service->replies["request.pending"] = {{"requests", std::move(pending)}};
    world.model().refresh();
  }
  std::int64_t now() const { return world.clock.nowSeconds(); }
  ModelWorld world;
};

json withPhone(json extra = json::object()) {
  json status = ModelWorld::statusReply(1);
  // A key in extra replaces the same top-level key of the one-phone reply.
  status.update(extra);
  return status;
}

TEST(AppModelNavigationTest, TheHeadlineAndDetailFollowTheFirstRuleThatApplies) {
  // The table is built before any world exists, so the clock's start is worked out here, from
  // milliseconds to seconds. The countdowns hold only while Shown leaves the clock alone.
  const std::int64_t now = service::FakeClock::kStartMillis / 1000;
  const struct {
    const char* why;
    json status;
    json pending;
    QString headline;
    QString detail;
  } kCases[] = {
      {"no phone", ModelWorld::statusReply(0), json::array(), "No phone yet",
       "Nothing can be approved until one is paired."},
      {"two requests", withPhone(), json::array({{{"id", "a"}}, {{"id", "b"}}}), "Look at your phone",
       "2 requests waiting."},
      {"one request shows its credential and countdown, not its summary", withPhone(),
       json::array({{{"id", "a"}, {"summary", "send"}, {"credential", "gmail"}, {"expires_at", now + 42}}}),
       "Look at your phone", "gmail · 42s left"},
      {"one request without a credential", withPhone(), json::array({{{"id", "a"}, {"expires_at", now + 119}}}),
       "Look at your phone", " · 1m left"},
      {"credentials held", withPhone({{"credentials_held", 2}, {"secrets", {"a"}}}), json::array(),
       "Nothing to approve", "2 credential(s) in memory, on the way out."},
      {"no secret announced", withPhone(), json::array(), "Nothing to approve",
       "Your phone has not announced a secret yet."},
      {"nothing held", withPhone({{"secrets", {"github"}}}), json::array(), "Nothing to approve", "Nothing held here."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Times are cut to whole units: 42 seconds read as 42s, 119 as 1m. Held credentials win over
    // the line about secrets, as the row with both shows.
    Shown shown(c.status, c.pending);
    EXPECT_EQ(shown.world.model().headline(), c.headline);
    EXPECT_EQ(shown.world.model().detail(), c.detail);
  }
}

TEST(AppModelNavigationTest, AServiceThatIsDownShowsTheLastErrorOrAPlainLine) {
  ModelWorld world;
  auto& model = world.model();
  EXPECT_EQ(model.headline(), "The service is not answering");
  EXPECT_EQ(model.detail(), "Nothing can be approved until it is.");
  world.agent.refusal = "no user manager is running";
  world.processes.startRefusal = "could not run vellacort-service: Permission denied";
  // The agent and the process start both refuse, so the install fails. The detail keeps the reason
  // after the colon and words the part before it anew.
  model.install();
  EXPECT_EQ(model.detail(), "could not start the service: Permission denied");
}

TEST(AppModelNavigationTest, AWaitingTrialAsksTheReaderToLookAtTheirPhone) {
  Shown shown(withPhone());
  const std::int64_t now = shown.now();
  shown.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", now + 180}};
  shown.world.model().runTrial();
  EXPECT_EQ(shown.world.model().headline(), "Look at your phone");
  // With 180 seconds to go the countdown reads 3m, and the trial's own label stands where a
  // request's credential would.
  EXPECT_EQ(shown.world.model().detail(), "a test · 3m left");
}

TEST(AppModelNavigationTest, ThePhoneLimit) {
  const struct {
    const char* why;
    int phones;
    json maxPhones;
    bool another;
    QString sentence;
  } kCases[] = {
      {"missing reads as one", 0, nullptr, true,
       "One phone per computer. Forget this one to pair another, or replace it with a recovery code."},
      {"one of one", 1, 1, false,
       "One phone per computer. Forget this one to pair another, or replace it with a recovery code."},
      {"zero allows exactly one", 0, 0, true,
       "One phone per computer. Forget this one to pair another, or replace it with a recovery code."},
      {"zero with one paired", 1, 0, false,
       "One phone per computer. Forget this one to pair another, or replace it with a recovery code."},
      {"three with two paired", 2, 3, true,
       "This computer has the 3 phones its plan allows. Forget one to pair another."},
      {"three with three paired", 3, 3, false,
       "This computer has the 3 phones its plan allows. Forget one to pair another."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json status = ModelWorld::statusReply(c.phones);
    // A null limit leaves the key unset, which reads as one phone. Zero reads as one too, so
    // another phone fits with none paired and not with one.
    if (!c.maxPhones.is_null()) {
      status["max_phones"] = c.maxPhones;
    }
    Shown shown(status);
    EXPECT_EQ(shown.world.model().canPairAnother(), c.another);
    EXPECT_EQ(shown.world.model().phoneLimitSentence(), c.sentence);
    // A service that stops answering still has the phones it last had.
    shown.world.down();
    shown.world.model().refresh();
    // Without this the two checks below could pass on a service that still runs, and would prove
    // nothing about remembered phones.
    ASSERT_FALSE(shown.world.model().status().running);
    EXPECT_EQ(shown.world.model().canPairAnother(), c.another);
    EXPECT_EQ(shown.world.model().phoneLimitSentence(), c.sentence);
  }
}

}  // namespace
}  // namespace vellacort::app
