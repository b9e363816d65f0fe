// The home page over a model the test fills through a scripted service: the
// head in every state of the service and the test request, the note, the
// vault card or the phone's place, and which quick actions can be used.
#include <gtest/gtest.h>

#include "support/Falloff.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;

// The height matters to two tests: the phone preview, 709.92 high, does not fit in 600, and the
// shadow is sampled from the quick actions' foot down to this edge.
constexpr QSize kPage{760, 600};

// status is a "status" reply with `phones` phones and `secrets` announced.
json status(int phones, json secrets = json::array()) {
  // Starts from the shared reply and replaces only its secrets. A braced {"github"} passed by a
  // caller becomes a JSON array of one name, not a bare string.
  json reply = ModelWorld::statusReply(phones);
  reply["secrets"] = std::move(secrets);
  return reply;
}

// isVisible() is the effective visibility, so an item inside a hidden parent counts as not shown.
// The item itself must still exist in the scene, shown or not.
bool homeShown(testing::QuickScene& scene, const char* name) { return scene.find(name).isVisible(); }

TEST(HomePaneTest, AServiceThatIsDownOffersToStartItWhateverTheTrialHolds) {
  // The trial is brought to waiting while the service still answers, and only then does the
  // service go down. Both states then hold at once, and the head has to let the service's state
  // win over the trial's.
  PaneWorld panes;
  panes.serve(status(1, {"github"}));
  panes.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", 999999}};
  panes.model().runTrial();
  ASSERT_EQ(Trial::Kind::waiting, panes.model().trial().kind);
  panes.world.down();
  panes.model().refresh();
  auto& scene = panes.show("HomePane", kPage);

  EXPECT_EQ("The service is not answering", scene.text("page-headline"));
  EXPECT_EQ("Nothing can be approved until it is.", scene.text("home-detail"));
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("home-detail").rgba());
  EXPECT_TRUE(homeShown(scene, "home-start"));
  EXPECT_FALSE(homeShown(scene, "home-trial-waiting"));
  EXPECT_FALSE(homeShown(scene, "home-trial-result"));
  // An unknown status has no phones and no secrets, and the home had its
  // one phone when the service last answered: nothing to add.
  EXPECT_FALSE(scene.find("quick-trial").isEnabled());
  EXPECT_FALSE(scene.find("quick-phone").isEnabled());
  EXPECT_FALSE(scene.find("quick-secret").isEnabled());
  scene.keep("home-down");
  panes.show("HomePane", kPage, true).keep("home-down-dark");
}

TEST(HomePaneTest, StartItBringsTheServiceUpAndStaysEnabledWhileItStarts) {
  PaneWorld panes;
  // Nothing was served to this world, so the page opens on the service that is not answering and
  // offers the start button.
  auto& scene = panes.show("HomePane", kPage);
  scene.click(scene.find("home-start"));
  EXPECT_EQ(1u, panes.world.processes.runs.size());  // "init --quiet"
  ASSERT_TRUE(panes.model().starting());
  EXPECT_TRUE(homeShown(scene, "home-start"));
  EXPECT_TRUE(scene.find("home-start").isEnabled());
  // Full opacity is checked besides isEnabled(), so the button may not look dimmed while the start
  // is under way.
  EXPECT_DOUBLE_EQ(1.0, scene.find("home-start").opacity());
}

TEST(HomePaneTest, TheTrialWaitsThenPassesOrFailsAndAgainHidesIt) {
  const struct {
    const char* why;
    json poll;
    double wait;  // seconds between the ask and the tick that reads it
    const char* text;
    const char* symbol;
  } kCases[] = {
      {"one second",
       {{"state", "approved"}},
       1,
       "Your phone said yes. The round trip took 1 second.",
       "checkmark.seal.fill"},
      {"two seconds",
       {{"state", "approved"}},
       0,
       "Your phone said yes. The round trip took 2 seconds.",
       "checkmark.seal.fill"},
      {"denied",
       {{"state", "denied"}},
       0,
       "The phone said no. That is the button working.",
       "exclamationmark.triangle"},
  };
  // Each case gets a world of its own, so no trial or clock time carries over from the case
  // before.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PaneWorld panes;
    panes.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", 999999}};
    panes.world.service->replies["poll"] = c.poll;
    panes.world.up(status(1, {"github"}));
    panes.model().start();
    auto& scene = panes.show("HomePane", kPage);
    EXPECT_FALSE(homeShown(scene, "home-trial-waiting"));
    EXPECT_FALSE(homeShown(scene, "home-trial-result"));

    // The request goes out `wait` seconds after start(), and the two advances add up to 2000 ms,
    // when the poll's answer is read. A wait of 1 therefore gives a round trip of 1 second, and a
    // wait of 0 gives 2.
    panes.world.scheduler.advance(std::chrono::milliseconds(static_cast<int>(c.wait * 1000)));
    scene.click(scene.find("quick-trial"));
    EXPECT_EQ(1u, panes.world.service->sent("request").size());
    EXPECT_TRUE(homeShown(scene, "home-trial-waiting"));
    EXPECT_EQ("Look at your phone", scene.text("page-headline"));
    // Waiting for a trial keeps the detail in the quiet colour, though pending requests under the
    // same headline turn it to the waiting colour.
    EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("home-detail").rgba());

    panes.world.scheduler.advance(std::chrono::milliseconds(2000 - static_cast<int>(c.wait * 1000)));
    scene.settle();
    EXPECT_FALSE(homeShown(scene, "home-trial-waiting"));
    ASSERT_TRUE(homeShown(scene, "home-trial-result"));
    EXPECT_EQ(c.text, scene.text("home-trial-text"));
    EXPECT_EQ(c.symbol, scene.find("home-trial-symbol").property("name").toString());
    // The expected colour follows the symbol: the seal of a passed trial takes the mark colour,
    // and the triangle of a denied one the waiting colour.
    EXPECT_EQ((std::string(c.symbol) == "checkmark.seal.fill" ? scene.brand().mark() : scene.brand().waiting()).rgba(),
              scene.color("home-trial-symbol").rgba());
    if (std::string(c.why) == "denied") {
      scene.keep("home-trial-failed");
    }
    // Counted before the click, so the equal count afterwards shows that this button only puts the
    // trial back to idle and does not ask the phone again.
    const auto sent = panes.world.service->calls().size();
    scene.click(scene.find("home-trial-again"));
    EXPECT_EQ(Trial::Kind::idle, panes.model().trial().kind);
    EXPECT_FALSE(homeShown(scene, "home-trial-result"));
    EXPECT_EQ(sent, panes.world.service->calls().size());  // nothing sent
  }
}

TEST(HomePaneTest, ANoteReplacesTheDetailInTheWaitingColourUntilItClears) {
  PaneWorld panes;
  panes.serve(status(1, {"github"}));
  auto& scene = panes.show("HomePane", kPage);
  // Kept so that the end of the test can show the very same sentence coming back, not just the
  // note going away.
  const QString detail = scene.text("home-detail");
  EXPECT_EQ("Nothing held here.", detail);
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("home-detail").rgba());

  panes.model().say("Your phone was asked for a secret.");
  scene.settle();
  EXPECT_EQ("Your phone was asked for a secret.", scene.text("home-detail"));
  EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("home-detail").rgba());
  scene.keep("home-note");

  // Advances by exactly the note's life, so the note must be gone at that moment and not one tick
  // later.
  panes.world.scheduler.advance(AppModel::kNoteLife);
  scene.settle();
  EXPECT_EQ(detail, scene.text("home-detail"));
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("home-detail").rgba());
}

TEST(HomePaneTest, PendingRequestsTurnTheDetailToTheWaitingColour) {
  PaneWorld panes;
  // Scripted before serve(), since no refresh follows it here. The two entries are what the
  // sentence counts as "2 requests waiting."
  panes.world.service->replies["request.pending"] = {
      {"requests", json::array({{{"id", "a"}, {"credential", "github"}, {"expires_at", 10}},
                                {{"id", "b"}, {"credential", "gmail"}, {"expires_at", 10}}})}};
  panes.serve(status(1, {"github", "gmail"}));
  auto& scene = panes.show("HomePane", kPage);
  EXPECT_EQ("Look at your phone", scene.text("page-headline"));
  EXPECT_EQ("2 requests waiting.", scene.text("home-detail"));
  EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("home-detail").rgba());
}

TEST(HomePaneTest, TheVaultCardShowsOnlyWithoutThePhonePreview) {
  PaneWorld panes;
  // Only github is listed with a session, and its signed_in_at of 0 must still count as one.
  panes.world.service->replies["secret.list"] = {{"secrets", json::array({{{"name", "github"}, {"signed_in_at", 0}}})}};
  panes.serve(status(1));
  auto& scene = panes.show("HomePane", kPage);
  ASSERT_TRUE(panes.model().phonePreview());
  EXPECT_FALSE(homeShown(scene, "home-vault"));
  auto& phone = scene.find("home-phone");
  EXPECT_TRUE(phone.isVisible());
  EXPECT_DOUBLE_EQ(348, phone.width());
  EXPECT_DOUBLE_EQ(348 * 2.04, phone.height());
  EXPECT_DOUBLE_EQ(176, phone.y());  // a short deck keeps the phone's top 176 down

  panes.model().setPhonePreview(false);
  scene.settle();
  EXPECT_FALSE(phone.isVisible());
  ASSERT_TRUE(homeShown(scene, "home-vault"));
  // The service lists github here, but the status announces no secrets, and the card goes by the
  // status.
  EXPECT_TRUE(homeShown(scene, "home-vault-none"));
  EXPECT_EQ("None yet.", scene.text("home-vault-none"));
  EXPECT_FALSE(homeShown(scene, "home-vault-names"));

  // Served again under the scene already shown, so the card has to change from its empty line to
  // the names without being reloaded.
  panes.serve(status(1, {"github", "gmail", "stripe"}));
  scene.settle();
  EXPECT_FALSE(homeShown(scene, "home-vault-none"));
  EXPECT_EQ(3, scene.all("names-name").size());
  int fresh = 0;  // only github has a session
  // The freshness item is found on lines without a session too, so the visible ones are counted
  // rather than the items.
  for (QQuickItem* line : scene.all("names-freshness")) {
    fresh += line->isVisible() ? 1 : 0;
  }
  EXPECT_EQ(1, fresh);
  scene.keep("home-vault");
  panes.show("HomePane", kPage, true).keep("home-vault-dark");
}

TEST(HomePaneTest, QuickActionsAreEnabledByWhatThePhoneCanDo) {
  // The trial needs a phone and a secret, adding a phone needs fewer phones than the limit, and a
  // secret needs a phone. With 1 phone a limit of 2 leaves room, while a limit of 1 leaves none.
  const struct {
    const char* why;
    int phones;
    json secrets;
    std::int64_t limit;
    bool trial, phone, secret;
  } kCases[] = {
      {"no phone", 0, json::array(), 1, false, true, false},
      {"a phone, no secret", 1, json::array(), 2, false, true, true},
      {"a phone and a secret, at the limit", 1, {"github"}, 1, true, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PaneWorld panes;
    json reply = status(c.phones, c.secrets);
    reply["max_phones"] = c.limit;
    panes.serve(reply);
    auto& scene = panes.show("HomePane", kPage);
    const struct {
      const char* name;
      bool enabled;
    } kItems[] = {{"quick-trial", c.trial}, {"quick-phone", c.phone}, {"quick-secret", c.secret}};
    for (const auto& item : kItems) {
      SCOPED_TRACE(item.name);
      auto& button = scene.find(item.name);
      EXPECT_EQ(item.enabled, button.isEnabled());
      // The search for "title" starts at this button, because the other quick actions hold an item
      // of the same name.
      EXPECT_EQ((item.enabled ? scene.brand().mark() : scene.brand().quiet()).rgba(),
                scene.color("title", "color", &button).rgba());
      EXPECT_DOUBLE_EQ(item.enabled ? 1.0 : 0.5, scene.find("title", &button).opacity());
    }
  }
}

TEST(HomePaneTest, QuickActionsAskTheModelOrTheWindowManager) {
  PaneWorld panes;
  json reply = status(1, {"github"});
  // Leaves room for a second phone; at a limit of 1 the phone action would be disabled and the
  // click below would do nothing.
  reply["max_phones"] = 2;
  panes.serve(reply);
  // The added QML counts the page's pairAnother signal on the root item. Pairing is passed up by
  // that signal, while the secret action sends its request through the model.
  auto& scene = panes.show("HomePane", kPage, false, "property int pairs: 0; onPairAnother: pairs += 1");
  scene.click(scene.find("quick-secret"));
  EXPECT_EQ(1u, panes.world.service->sent("nudge.raise").size());
  scene.click(scene.find("quick-phone"));
  EXPECT_EQ(1, scene.root().property("pairs").toInt());
  EXPECT_EQ("Test pairing", scene.spoken(scene.find("quick-trial")));
}

TEST(HomePaneTest, TheQuickActionsCastASoftShadowOnTheDeckInBothAppearances) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    PaneWorld panes;
    panes.serve(status(1));
    panes.model().setPhonePreview(false);
    auto& scene = panes.show("HomePane", kPage, dark);
    auto& bar = scene.find("quick-actions");
    const QPointF foot = bar.mapToScene(QPointF(bar.width() / 2, bar.height()));
    const QColor ground = scene.brand().ground();
    // From the bar's foot down to the deck's bottom edge, 18 below.
    const auto below = testing::darknessDown(scene.grab(), ground, foot, kPage.height() - foot.y());
    // Stops the test here when nothing was sampled, since front() and back() below need at least
    // one value.
    ASSERT_FALSE(below.empty());
    // Black at 0.28 darkens a ground by 0.28 of its grey, and 60% of that must show at the foot. A
    // grey of 200 would ask for 33.6, and a darker ground for less.
    EXPECT_GE(below.front(), 0.28 * qGray(ground.rgb()) * 0.6);  // black at 0.28, most of it at the foot
    EXPECT_TRUE(testing::fadesSmoothly(below, 5));
    // A foot darkness of 40 allows 6 at the end; the added 1 leaves room for rounding where the
    // shadow is faint.
    EXPECT_LE(below.back(), below.front() / 8 + 1);  // all but gone where the deck ends
    scene.keep(dark ? "home-shadow-dark" : "home-shadow");
  }
}

// The wait's spinner is drawn in the appearance's quiet ink: the style's
// default colour reads dark on the dark ground and vanishes there.
TEST(HomePaneTest, TheWaitsSpinnerIsDrawnInTheQuietInkOfEitherAppearance) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    PaneWorld panes;
    // No poll is scripted and the clock is not advanced after the click, so the trial stays
    // waiting while the dots are read.
    panes.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", 999999}};
    panes.world.up(status(1, {"github"}));
    panes.model().start();
    auto& scene = panes.show("HomePane", kPage, dark);
    scene.click(scene.find("quick-trial"));
    ASSERT_TRUE(homeShown(scene, "home-trial-waiting"));
    const auto dots = scene.all("spinner-dot", &scene.find("home-trial-waiting"));
    // An exact count, asserted first, keeps the loop from passing over an empty list.
    ASSERT_EQ(8, dots.size());
    for (QQuickItem* dot : dots) {
      EXPECT_EQ(scene.brand().quiet().rgba(), dot->property("color").value<QColor>().rgba());
      // Holds for the faintest dot of the ring as well, so none of them fades into the ground.
      EXPECT_GT(dot->opacity(), 0.2);
    }
  }
}

}  // namespace
}  // namespace vellacort::app
