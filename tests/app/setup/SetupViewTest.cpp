// The setup window over a model the test fills through a scripted service:
// the welcome screen alone, then the banner, the step's screen and the
// footer at every step, each button found by its identifier and pressed,
// and the texts each screen says in each state of pairing and the test
// request.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSystemTrayIcon>

#include "app/setup/SetupFlow.hpp"
#include "app/setup/SetupViews.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;
using testing::QuickScene;
using Step = Onboarding::Step;
using Mode = Onboarding::Mode;

constexpr QSize kWindow{720, 560};
constexpr const char* kLink = "vellacort://pair?v=1&d=vellacort-a1b2&h=192.168.100.36&p=8646&t=00&f=a1b2";

// SetupWorld is the setup view over a model whose service says `phones`
// phones are paired and `secrets` are announced, its flow at `step`.
struct SetupWorld {
  SetupWorld() { SetupViews::registerTypes(); }

  void serve(int phones, json secrets = json::array()) {
    json reply = ModelWorld::statusReply(phones);
    reply["secrets"] = std::move(secrets);
    panes.serve(std::move(reply));
  }
  QuickScene& show(Step step, Mode mode = Mode::firstRun, bool dark = false) {
    panes.model().setFlow(Onboarding(step, mode));
    return panes.show("SetupView", kWindow, dark, "still: true; property int finishes: 0; onFinish: finishes += 1");
  }
  AppModel& model() { return panes.model(); }
  // passTrial files the test request and has the phone approve it.
  void passTrial() {
    panes.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", 4000000000}};
    panes.world.service->replies["poll"] = {{"ok", true}, {"state", "approved"}};
    model().runTrial();
    model().start();
    panes.world.scheduler.advance(2s);
  }

  PaneWorld panes;
};

bool setupShown(QuickScene& scene, const char* name) {
  QQuickItem& item = scene.find(name);
  return item.isVisible() && item.opacity() > 0;
}

TEST(SetupViewTest, WelcomeFillsTheWindowAndGetStartedOpensThePairStep) {
  SetupWorld setup;
  setup.serve(0);
  auto& scene = setup.show(Step::welcome);
  EXPECT_FALSE(setupShown(scene, "setup-steps"));  // no banner, no dots, no footer
  EXPECT_EQ(scene.find("welcome-panel").width() + scene.find("welcome-film").width(), 720);
  EXPECT_EQ(scene.find("welcome-panel").height(), 560);
  EXPECT_EQ("Welcome to Vellacort", scene.text("welcome-title"));
  EXPECT_EQ("Your phone becomes the vault. This computer asks, your face answers, nothing stays here.",
            scene.text("welcome-pitch"));
  EXPECT_EQ("Five minutes. Two of them optional.", scene.text("welcome-note"));
  QQuickItem& start = scene.find("get-started");
  EXPECT_EQ("Get started", scene.spoken(start));
  scene.keep("setup-welcome");
  setup.panes.show("SetupView", kWindow, true, "still: true").keep("setup-welcome-dark");

  auto& again = setup.panes.show("SetupView", kWindow, false, "still: true");
  again.click(again.find("get-started"));
  EXPECT_EQ(Step::pair, setup.model().flow().step());
  EXPECT_TRUE(setupShown(again, "setup-banner"));
  EXPECT_TRUE(setupShown(again, "setup-dots"));
  // The banner's mark stands at the ordinary margin, as far in from the
  // left as the dots are from the right.
  auto& banner = again.find("setup-banner");
  auto& dots = again.find("setup-dots");
  EXPECT_DOUBLE_EQ(26, again.find("setup-lockup").mapToItem(&banner, QPointF(0, 0)).x());
  EXPECT_DOUBLE_EQ(26, banner.width() - dots.mapToItem(&banner, QPointF(dots.width(), 0)).x());
  for (const char* button : {"skip", "continue", "open-app"}) {
    EXPECT_FALSE(setupShown(again, button)) << button;
  }
}

TEST(SetupViewTest, TheStillFilmHoldsOneFrameAndTheMovingOneRuns) {
  SetupWorld setup;
  auto& still = setup.show(Step::welcome);
  const QImage first = still.grab();
  EXPECT_EQ(first, still.grab());
  EXPECT_DOUBLE_EQ(0.58, still.find("welcome-film").property("progress").toDouble());

  auto& moving = setup.panes.show("SetupView", kWindow, false, "still: false");
  QQuickItem& film = moving.find("welcome-film");
  const double at = film.property("progress").toDouble();
  ASSERT_TRUE(testing::waitFor([&] { return film.property("progress").toDouble() != at; }));

  // Closed to the tray, the window keeps its items: the film must stop, or
  // it wakes the app every frame.
  moving.window().hide();
  moving.settle();
  const double hidden = film.property("progress").toDouble();
  EXPECT_FALSE(
      testing::waitFor([&] { return film.property("progress").toDouble() != hidden; }, std::chrono::milliseconds(500)));
  moving.window().show();
  EXPECT_TRUE(testing::waitFor([&] { return film.property("progress").toDouble() != hidden; }));
}

TEST(SetupViewTest, TheFooterOffersWhatEachStepAllows) {
  struct Case {
    const char* name;
    Step step;
    Mode mode;
    int phones;
    json secrets;
    bool passed;
    bool skip, next, nextEnabled, open;
  };
  const Case cases[] = {
      {"pair", Step::pair, Mode::firstRun, 0, json::array(), false, false, false, false, false},
      {"pair another", Step::pair, Mode::anotherPhone, 1, json::array(), false, false, false, false, false},
      {"secret waiting", Step::secret, Mode::firstRun, 1, json::array(), false, true, true, false, false},
      {"secret arrived", Step::secret, Mode::firstRun, 1, {"demo"}, false, false, true, true, false},
      {"test ready", Step::test, Mode::firstRun, 1, {"demo"}, false, true, true, false, false},
      {"test passed", Step::test, Mode::firstRun, 1, {"demo"}, true, false, true, true, false},
      {"done", Step::done, Mode::firstRun, 1, {"demo"}, false, false, false, false, true},
      {"done another", Step::done, Mode::anotherPhone, 1, json::array(), false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld setup;
    setup.serve(c.phones, c.secrets);
    if (c.passed) {
      setup.passTrial();
      ASSERT_EQ(Trial::Kind::passed, setup.model().trial().kind);
    }
    auto& scene = setup.show(c.step, c.mode);
    EXPECT_EQ(c.skip, setupShown(scene, "skip"));
    EXPECT_EQ(c.next, setupShown(scene, "continue"));
    if (c.next) {
      EXPECT_EQ(c.nextEnabled, scene.find("continue").isEnabled());
    }
    EXPECT_EQ(c.open, setupShown(scene, "open-app"));
    EXPECT_EQ(c.mode == Mode::firstRun, setupShown(scene, "setup-dots"));
    if (c.skip) {
      EXPECT_EQ("Skip for now", scene.spoken(scene.find("skip")));
    }
  }
}

TEST(SetupViewTest, TheButtonsMoveTheFlowAndOpenVellacortOnlyFinishes) {
  SetupWorld setup;
  setup.serve(1, {"demo"});
  auto& scene = setup.show(Step::secret);
  scene.click(scene.find("continue"));
  EXPECT_EQ(Step::test, setup.model().flow().step());
  scene.click(scene.find("skip"));
  EXPECT_EQ(Step::done, setup.model().flow().step());
  EXPECT_EQ("Computer and phone are paired", scene.text("done-title"));

  const Onboarding before = setup.model().flow();
  const auto sent = setup.panes.world.service->calls().size();
  scene.click(scene.find("open-app"));
  EXPECT_EQ(1, scene.root().property("finishes").toInt());
  EXPECT_EQ(before, setup.model().flow());
  EXPECT_EQ(sent, setup.panes.world.service->calls().size());
}

// focusedName is the identifier of the item holding the keyboard.
QString focusedName(QuickScene& scene) {
  return scene.focused() != nullptr ? scene.focused()->objectName() : QString();
}

// A person on the keyboard alone: each step's screen comes up with the
// keyboard on its main button, also when the button the person pressed
// (Skip for now) is gone from the next one, so Return goes on from there.
TEST(SetupViewTest, EachScreenStartsWithTheKeyboardOnItsMainButton) {
  SetupWorld setup;
  setup.serve(1, {"demo"});
  auto& scene = setup.show(Step::secret);
  scene.key(Qt::Key_Return);
  ASSERT_EQ(Step::test, setup.model().flow().step());
  EXPECT_EQ("run-trial", focusedName(scene));

  // Tabbed round to Skip for now, which the last screen has not.
  scene.find("skip").forceActiveFocus(Qt::TabFocusReason);
  scene.key(Qt::Key_Return);
  ASSERT_EQ(Step::done, setup.model().flow().step());
  EXPECT_EQ("Computer and phone are paired", scene.text("done-title"));
  EXPECT_EQ("open-app", focusedName(scene));
  scene.key(Qt::Key_Return);
  EXPECT_EQ(1, scene.root().property("finishes").toInt());
}

// A screen that opened before the service said a phone is paired holds
// the keyboard on the view; the step's main button that the answer brings
// takes it then, so the person's first Tab goes on from "Ask my phone" to
// "Skip for now". A control the person had moved the keyboard to keeps it,
// and so does the welcome's view.
TEST(SetupViewTest, AMainButtonThatComesLaterTakesTheKeyboardFromTheViewOnly) {
  for (const bool tabbedAway : {false, true}) {
    SCOPED_TRACE(tabbedAway ? "the keyboard on Skip for now" : "the keyboard on the view");
    SetupWorld setup;
    setup.serve(0);
    auto& scene = setup.show(Step::test);
    scene.settle();
    ASSERT_FALSE(setupShown(scene, "run-trial"));
    ASSERT_EQ(&scene.root(), scene.focused());
    if (tabbedAway) {
      scene.key(Qt::Key_Tab);
      ASSERT_EQ("skip", focusedName(scene));
    }

    setup.serve(1, {"demo"});
    setup.model().start();
    setup.panes.world.scheduler.advance(2s);
    scene.settle();
    ASSERT_TRUE(setupShown(scene, "run-trial"));
    if (tabbedAway) {
      EXPECT_EQ("skip", focusedName(scene));
      continue;
    }
    EXPECT_EQ("run-trial", focusedName(scene));
    scene.key(Qt::Key_Tab);
    EXPECT_EQ("skip", focusedName(scene));
  }

  // The welcome opens with the keyboard on the view, so the first Tab rings
  // Get started: the service's answer leaves it there.
  SetupWorld setup;
  setup.serve(0);
  auto& scene = setup.show(Step::welcome);
  scene.settle();
  setup.serve(1);
  setup.model().start();
  setup.panes.world.scheduler.advance(2s);
  scene.settle();
  EXPECT_EQ(&scene.root(), scene.focused());
}

// The pairing screens on the keyboard alone: the opening's button, then
// the QR's and the offer's Cancel, each the only button there, holding the
// keyboard with its ring, so Return goes on from each.
TEST(SetupViewTest, ThePairingScreensStartWithTheKeyboardOnTheirOnlyButton) {
  SetupWorld setup;
  setup.serve(0);
  setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
  auto& scene = setup.show(Step::pair);
  scene.settle();
  EXPECT_EQ("open-pairing", focusedName(scene));
  scene.key(Qt::Key_Return);
  ASSERT_EQ(PairingState::Kind::waiting, setup.model().pairing().kind);
  scene.settle();
  EXPECT_EQ("cancel-pairing", focusedName(scene));
  EXPECT_TRUE(scene.find("focus-ring", &scene.find("cancel-pairing")).isVisible());
  scene.keep("setup-pair-scan-keyboard");

  setup.panes.world.service->replies["pair.status"] = {
      {"ok", true}, {"state", "offered"}, {"code", "42"}, {"name", "Kitchen"}};
  setup.model().start();
  setup.panes.world.scheduler.advance(2s);
  ASSERT_EQ(PairingState::Kind::offered, setup.model().pairing().kind);
  scene.settle();
  EXPECT_EQ("cancel-offer", focusedName(scene));
  EXPECT_TRUE(scene.find("focus-ring", &scene.find("cancel-offer")).isVisible());
  scene.keep("setup-pair-tap-keyboard");
  scene.key(Qt::Key_Return);
  EXPECT_EQ(PairingState::idle(), setup.model().pairing());
  EXPECT_EQ(1u, setup.panes.world.service->sent("pair.cancel").size());
  scene.settle();
  EXPECT_EQ("open-pairing", focusedName(scene));
}

// inView is true when the whole of `item` shows in the scene's window.
bool inView(QuickScene& scene, QQuickItem& item) {
  const QRectF box(item.mapToScene(QPointF(0, 0)), item.size());
  return QRectF(QPointF(0, 0), scene.window().size()).contains(box);
}

// A setup window a small screen keeps smaller than 720 x 560 (a laptop at a
// scale of 2 leaves it about 638 x 377): the welcome stands in the room
// there is, "Get started" in view and the film drawn smaller; the later
// steps keep their layout and scroll, to the step's button as its screen
// comes up.
TEST(SetupViewTest, InAWindowASmallScreenKeepsSmallTheMainButtonsShow) {
  SetupWorld setup;
  setup.serve(0);
  setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
  setup.model().setFlow(Onboarding(Step::welcome, Mode::firstRun));
  auto& scene = setup.panes.show("SetupView", {638, 377}, false, "still: true");
  scene.settle();
  EXPECT_FALSE(scene.find("setup-fit").property("interactive").toBool());
  EXPECT_TRUE(inView(scene, scene.find("get-started")));
  EXPECT_TRUE(inView(scene, scene.find("welcome-note")));
  EXPECT_LT(scene.find("welcome-film").scale(), 1.0);
  scene.keep("setup-small-welcome");

  scene.key(Qt::Key_Return);
  ASSERT_EQ(Step::pair, setup.model().flow().step());
  scene.settle();
  EXPECT_TRUE(scene.find("setup-fit").property("interactive").toBool());
  EXPECT_EQ("open-pairing", focusedName(scene));
  EXPECT_TRUE(inView(scene, scene.find("open-pairing")));
  scene.key(Qt::Key_Return);
  scene.settle();
  EXPECT_EQ("cancel-pairing", focusedName(scene));
  EXPECT_TRUE(inView(scene, scene.find("cancel-pairing")));
  scene.keep("setup-small-pair");
}

// A window the service will not open says why in its own words, with no
// offer to try again that would meet the same refusal.
TEST(SetupViewTest, ARefusedWindowSaysTheServicesReason) {
  SetupWorld setup;
  setup.serve(1);
  constexpr const char* kHasItsPhone =
      "This computer already has its phone. Forget it to pair another, or replace it with a recovery code.";
  setup.panes.world.service->replies["pair.open"] = {{"ok", false}, {"error", kHasItsPhone}};
  auto& scene = setup.show(Step::pair);
  scene.click(scene.find("open-pairing"));
  EXPECT_TRUE(setupShown(scene, "pair-ended"));
  EXPECT_EQ(kHasItsPhone, scene.text("pair-ended"));
  scene.keep("setup-pair-refused");
}

TEST(SetupViewTest, TheDotsMarkTheCurrentStepLargerAndThoseReachedBright) {
  SetupWorld setup;
  auto& scene = setup.show(Step::secret);
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    QQuickItem& dot = scene.find("dot-" + QString::number(index));
    EXPECT_EQ(index == 2 ? 7 : 5, dot.width());
    EXPECT_NEAR(index <= 2 ? 0.95 : 0.28, dot.property("color").value<QColor>().alphaF(), 0.01);
  }
}

TEST(SetupViewTest, ThePairScreenOffersAQrOnlyWhileTheServiceRuns) {
  {
    SetupWorld setup;
    setup.serve(0);
    auto& scene = setup.show(Step::pair);
    EXPECT_EQ("Pair your phone", scene.text("pair-title"));
    EXPECT_TRUE(scene.find("open-pairing").isEnabled());
    EXPECT_FALSE(setupShown(scene, "pair-down"));
    EXPECT_FALSE(setupShown(scene, "retry-service"));
    scene.keep("setup-pair-open");
  }
  {
    SetupWorld setup;
    auto& scene = setup.show(Step::pair);
    EXPECT_TRUE(setupShown(scene, "open-pairing"));
    EXPECT_FALSE(scene.find("open-pairing").isEnabled());
    EXPECT_EQ("The service is not answering, so there is nothing to pair to.", scene.text("pair-down"));
    QQuickItem& retry = scene.find("retry-service");
    // Heard by the words it shows; what it acts on is described.
    EXPECT_EQ("Start it", scene.spoken(retry));
    EXPECT_EQ("Starts the service", QAccessible::queryAccessibleInterface(&retry)->text(QAccessible::Description));
    EXPECT_EQ("Start it", scene.text("label", &retry));
    scene.click(retry);
    ASSERT_TRUE(setup.model().starting());
    EXPECT_TRUE(setupShown(scene, "pair-starting"));
    EXPECT_EQ("Starting the service", scene.text("pair-starting-said"));
    for (const char* gone : {"open-pairing", "pair-down", "retry-service"}) {
      EXPECT_FALSE(setupShown(scene, gone)) << gone;
    }
  }
}

TEST(SetupViewTest, ThePairScreenShowsTheLinkAsAQrThenTheCodeToTap) {
  SetupWorld setup;
  setup.serve(0);
  setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
  auto& scene = setup.show(Step::pair);
  scene.click(scene.find("open-pairing"));
  ASSERT_EQ(PairingState::Kind::waiting, setup.model().pairing().kind);
  EXPECT_TRUE(setupShown(scene, "pair-scan"));
  EXPECT_TRUE(scene.find("pair-qr").property("drawn").toBool());
  EXPECT_EQ(208, scene.find("pair-qr").width());
  EXPECT_EQ("Scan this", scene.text("pair-scan-title"));
  scene.keep("setup-pair-scan");

  setup.panes.world.service->replies["pair.status"] = {
      {"ok", true}, {"state", "offered"}, {"code", "42"}, {"name", "Kitchen"}};
  setup.model().start();
  setup.panes.world.scheduler.advance(2s);
  ASSERT_EQ(PairingState::Kind::offered, setup.model().pairing().kind);
  EXPECT_FALSE(setupShown(scene, "pair-scan"));
  EXPECT_EQ("Kitchen is offering its key", scene.text("pair-offering"));
  EXPECT_EQ("42", scene.text("pair-code"));
  EXPECT_EQ("The wrong one starts over. That is what the three are for.", scene.text("pair-warning"));
  scene.keep("setup-pair-tap");
}

// The pair screen follows the model's refresh: when the service goes, the
// code a phone would scan gives way at the next tick to the opening with
// the service down, its sentence and "Try again", without a Cancel.
TEST(SetupViewTest, TheCodeGivesWayWhenTheServiceGoes) {
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "offered" : "waiting");
    SetupWorld setup;
    setup.serve(0);
    setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
    auto& scene = setup.show(Step::pair);
    scene.click(scene.find("open-pairing"));
    setup.model().start();
    if (offered) {
      setup.panes.world.service->replies["pair.status"] = {
          {"ok", true}, {"state", "offered"}, {"code", "42"}, {"name", "Kitchen"}};
      setup.panes.world.scheduler.advance(2s);
      ASSERT_TRUE(setupShown(scene, "pair-tap"));
    } else {
      ASSERT_TRUE(setupShown(scene, "pair-scan"));
      ASSERT_TRUE(scene.find("pair-qr").property("drawn").toBool());
    }

    setup.panes.world.down();
    setup.panes.world.scheduler.advance(2s);
    EXPECT_FALSE(setupShown(scene, "pair-scan"));
    EXPECT_FALSE(setupShown(scene, "pair-tap"));
    EXPECT_TRUE(setupShown(scene, "pair-opening"));
    EXPECT_FALSE(scene.find("open-pairing").isEnabled());
    EXPECT_EQ("The service is not answering, so there is nothing to pair to.", scene.text("pair-down"));
    EXPECT_TRUE(setupShown(scene, "retry-service"));
    EXPECT_TRUE(setup.panes.world.service->sent("pair.cancel").empty());
  }
}

TEST(SetupViewTest, CancelClosesThePairingWindowAndTheOpeningComesBack) {
  SetupWorld setup;
  setup.serve(0);
  setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
  auto& scene = setup.show(Step::pair);
  scene.click(scene.find("open-pairing"));
  scene.click(scene.find("cancel-pairing"));
  EXPECT_EQ(PairingState::Kind::idle, setup.model().pairing().kind);
  EXPECT_TRUE(setupShown(scene, "pair-opening"));
  EXPECT_FALSE(setupShown(scene, "pair-scan"));
}

// A phone that stops after offering its key: the code screen offers a
// Cancel, and a window that expires brings the opening back saying so.
TEST(SetupViewTest, AnOfferCanBeCancelledAndAnExpiredWindowSaysSo) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "expired");
    SetupWorld setup;
    setup.serve(0);
    setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
    auto& scene = setup.show(Step::pair);
    EXPECT_FALSE(setupShown(scene, "pair-ended"));
    scene.click(scene.find("open-pairing"));
    const std::int64_t ends = setup.panes.world.clock.nowSeconds() + 3;
    setup.panes.world.service->replies["pair.status"] = {
        {"ok", true}, {"state", "offered"}, {"code", "42"}, {"name", "Kitchen"}, {"expires_at", ends}};
    setup.model().start();
    setup.panes.world.scheduler.advance(2s);
    ASSERT_TRUE(setupShown(scene, "pair-tap"));
    ASSERT_TRUE(setupShown(scene, "cancel-offer"));
    EXPECT_EQ("Cancel", scene.text("cancel-offer"));
    if (cancelled) {
      scene.click(scene.find("cancel-offer"));
      EXPECT_EQ(1u, setup.panes.world.service->sent("pair.cancel").size());
      EXPECT_TRUE(setupShown(scene, "pair-opening"));
      EXPECT_FALSE(setupShown(scene, "pair-ended"));
      continue;
    }
    setup.panes.world.scheduler.advance(2s);
    setup.panes.world.service->replies["pair.status"] = {{"ok", true}, {"state", "none"}};
    setup.panes.world.scheduler.advance(2s);
    EXPECT_TRUE(setupShown(scene, "pair-opening"));
    EXPECT_TRUE(setupShown(scene, "pair-ended"));
    EXPECT_EQ("The pairing expired before a phone finished it. Put a new QR on the screen to try again.",
              scene.text("pair-ended"));
    EXPECT_TRUE(scene.find("open-pairing").isEnabled());
    scene.keep("setup-pair-expired");
  }
}

TEST(SetupViewTest, TheSecretScreenWaitsThenListsWhatThePhoneAnnounced) {
  SetupWorld setup;
  setup.serve(1);
  auto& scene = setup.show(Step::secret);
  EXPECT_EQ("Put something in the vault", scene.text("secret-title"));
  EXPECT_EQ("Announced here", scene.text("secret-announced-title"));
  EXPECT_TRUE(setupShown(scene, "secret-waiting"));
  EXPECT_EQ("waiting", scene.text("secret-waiting-said"));
  EXPECT_FALSE(setupShown(scene, "secret-names"));
  scene.keep("setup-secret-waiting");

  setup.serve(1, {"gmail", "sheets"});
  EXPECT_FALSE(setupShown(scene, "secret-waiting"));
  EXPECT_TRUE(setupShown(scene, "secret-names"));
  QStringList names;
  for (QQuickItem* item : scene.all("names-name")) {
    names.append(item->property("text").toString());
  }
  EXPECT_EQ(QStringList({"gmail", "sheets"}), names);
}

TEST(SetupViewTest, TheTestScreenAsksOnlyWithAPhoneAndSaysHowItEnded) {
  {
    SetupWorld setup;
    setup.serve(0);
    auto& scene = setup.show(Step::test);
    EXPECT_EQ("Try it", scene.text("trial-title"));
    EXPECT_EQ("Nothing to ask: no phone is paired with this computer yet.", scene.text("trial-said"));
    EXPECT_FALSE(setupShown(scene, "run-trial"));
  }
  SetupWorld setup;
  setup.serve(1, {"demo"});
  auto& scene = setup.show(Step::test);
  EXPECT_EQ("A real request, filed the way an agent files one. Nothing happens when you approve it.",
            scene.text("trial-said"));
  setup.panes.world.service->replies["request"] = {{"ok", false}};
  scene.click(scene.find("run-trial"));
  ASSERT_EQ(Trial::Kind::failed, setup.model().trial().kind);
  EXPECT_TRUE(setupShown(scene, "trial-failed"));
  EXPECT_EQ(setup.model().trial().text, scene.text("trial-why"));
  EXPECT_TRUE(scene.text("trial-why").startsWith("This computer could not file a request. "));
  scene.click(scene.find("retry-trial"));
  EXPECT_EQ(Trial::Kind::idle, setup.model().trial().kind);
  EXPECT_TRUE(setupShown(scene, "trial-ready"));

  setup.panes.world.service->replies["request"] = {
      {"ok", true}, {"request_id", "r1"}, {"expires_at", setup.panes.world.clock.nowSeconds() + 90}};
  setup.panes.world.service->replies["poll"] = {{"ok", true}, {"state", "pending"}};
  scene.click(scene.find("run-trial"));
  ASSERT_EQ(Trial::Kind::waiting, setup.model().trial().kind);
  EXPECT_EQ("Look at your phone", scene.text("trial-look"));
  EXPECT_FALSE(scene.text("trial-left").isEmpty());
  scene.keep("setup-test-waiting");
}

TEST(SetupViewTest, APassedTestSaysHowLongItTook) {
  SetupWorld setup;
  setup.serve(1, {"demo"});
  setup.passTrial();
  auto& scene = setup.show(Step::test);
  const qint64 seconds = setup.model().trial().seconds;
  EXPECT_EQ(
      QStringLiteral("Your phone said yes, and it took %1 second%2 to get here. An agent goes exactly the same way.")
          .arg(seconds)
          .arg(seconds == 1 ? "" : "s"),
      scene.text("trial-took"));
  scene.keep("setup-test-passed");
}

TEST(SetupViewTest, TheDoneScreenNamesWhatWasSkippedInTheFlowsOrder) {
  struct Case {
    std::set<Step> skipped;
    bool tray;
    const char* closing;
  };
  const Case cases[] = {
      {{}, true, "The key stays in the tray. Closing the window stops nothing."},
      {{Step::test},
       true,
       "You skipped the round trip. Both are waiting for you in the app. The key stays in the tray; closing the "
       "window stops nothing."},
      {{Step::test, Step::secret},
       true,
       "You skipped the secret and the round trip. Both are waiting for you in the app. The key stays in the tray; "
       "closing the window stops nothing."},
      // A desktop with no tray is told where the app is found instead.
      {{},
       false,
       "This desktop shows no tray: start Vellacort again to bring it back. Closing the window stops nothing."},
      {{Step::test},
       false,
       "You skipped the round trip. Both are waiting for you in the app. This desktop shows no tray: start "
       "Vellacort again to bring it back; closing the window stops nothing."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.closing, SetupFlow::closingFor(c.skipped, c.tray));
  }
  SetupWorld setup;
  setup.serve(1);
  auto& scene = setup.show(Step::done);
  EXPECT_EQ("You are set", scene.text("done-title"));
  // The off-screen desktop of the tests shows no tray.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_EQ(cases[3].closing, scene.text("done-closing"));
  scene.keep("setup-done");
}

}  // namespace
}  // namespace vellacort::app

namespace vellacort::app {
namespace {

// A window too small for the page (800 x 600 at a scale of 2 leaves it
// about 400 x 300): the pairing page opens with the whole code in view,
// though the Cancel the keyboard lands on sits below it.
TEST(SetupViewTest, ThePairingCodeOpensWholeInViewInAWindowTooSmallForThePage) {
  SetupWorld setup;
  setup.serve(0);
  setup.panes.world.service->replies["pair.open"] = {{"ok", true}, {"url", kLink}};
  setup.panes.model().setFlow(Onboarding(Step::pair, Mode::firstRun));
  auto& scene = setup.panes.show("SetupView", {400, 290}, false, "still: true");
  scene.click(scene.find("open-pairing"));
  ASSERT_EQ(PairingState::Kind::waiting, setup.model().pairing().kind);
  scene.settle();
  QQuickItem& code = scene.find("pair-code-picture");
  QQuickItem& fit = scene.find("setup-fit");
  ASSERT_TRUE(fit.property("cut").toBool());
  const QRectF shown = fit.mapRectToScene(QRectF(0, 0, fit.width(), fit.height()));
  const QRectF drawn = code.mapRectToScene(QRectF(0, 0, code.width(), code.height()));
  EXPECT_TRUE(shown.contains(drawn)) << "the code stands at " << drawn.top() << " to " << drawn.bottom()
                                     << ", the window shows " << shown.top() << " to " << shown.bottom();
  scene.keep("setup-pair-scan-small");
}

}  // namespace
}  // namespace vellacort::app
