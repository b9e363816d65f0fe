/*
 * Follows the model's dealings with a phone over time: the pairing window, the test request,
 * forgetting a phone, asking it for a secret, the passing notes and the setup steps. A test gives
 * the fake service a reply for each op it cares about, calls the model, then advances a fake
 * scheduler so that ticks run without real waiting. Where a test follows something tick by tick,
 * it calls start() before it advances. Replies changed between two advances play the part of a
 * service whose state moves on.
 */
#include <gtest/gtest.h>

#include "app/core/AppModel.hpp"
#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using namespace std::chrono_literals;

constexpr const char* kClosed = "The pairing window closed before a phone finished it.";
constexpr const char* kHasItsPhone =
    "This computer already has its phone. Forget it to pair another, or replace it with a recovery code.";
// The tests carry this link through unchanged, from the service's reply to the expected state, so
// its parts do not matter here.
constexpr const char* kUrl = "vellacort://pair?v=1&d=vellacort-0011aabb&h=10.0.0.2&p=8645&t=abc&f=1a2b";

// A model whose service answers, with `phones` paired, after one refresh.
struct Paired {
  // The refresh lets the model learn its phones before the test begins. Forgetting the calls comes
  // last, so that checks on what was sent see nothing of this setup.
  explicit Paired(int phones = 1) {
    world.up(ModelWorld::statusReply(phones));
    world.model().refresh();
    world.service->forget();
  }
  AppModel& model() { return world.model(); }
  ModelWorld world;
};

TEST(AppModelPhoneTest, OpeningAPairingWindowShowsItsLinkOrSaysItCouldNot) {
  Paired paired(0);
  auto& model = paired.model();
  paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
  model.openPairing();
  EXPECT_EQ(model.pairing(), PairingState::waiting(kUrl));
  EXPECT_FALSE(model.lastError().has_value());

  constexpr const char* kRefused = "could not open a pairing window";
  constexpr const char* kNoAnswer = "could not open a pairing window: the service is not answering";
  const struct {
    const char* why;
    std::function<void(ModelWorld&)> setUp;
    const char* said;
    // Idle unless the row says otherwise: just a refusal that brings a usable reason leaves the
    // refused state behind, while the other failures show in lastError alone.
    PairingState pairing = PairingState::idle();
  } kFailures[] = {
      {"refused with the service's sentence",
       [](ModelWorld& w) {
         w.service->replies["pair.open"] = {{"ok", false}, {"error", kHasItsPhone}};
       },
       kHasItsPhone, PairingState::refusedBecause(kHasItsPhone)},
      {"refused with a lower-case reason",
       [](ModelWorld& w) {
         // A bare reason is made into a sentence, with a capital first letter and a full stop. The
         // row above already is one and comes through as it was.
         w.service->replies["pair.open"] = {{"ok", false}, {"error", "the window could not open"}};
       },
       "The window could not open.", PairingState::refusedBecause("The window could not open.")},
      {"refused without a reason",
       [](ModelWorld& w) {
         // A reason of blanks counts as none, so the general text is used and the pairing stays
         // idle.
         w.service->replies["pair.open"] = {{"ok", false}, {"error", " "}};
       },
       kRefused},
      {"no url",
       [](ModelWorld& w) {
         w.service->replies["pair.open"] = {{"ok", true}};
       },
       kRefused},
      {"url not text",
       [](ModelWorld& w) {
         // An ok reply is not enough to open a window: a url that is absent or not text is treated
         // as a refusal without a reason.
         w.service->replies["pair.open"] = {{"ok", true}, {"url", 5}};
       },
       kRefused},
      {"the call failed", [](ModelWorld& w) { w.service->failing.insert("pair.open"); }, kNoAnswer},
      {"the service is down", [](ModelWorld& w) { w.down(); }, kNoAnswer},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.why);
    // Each row needs a fresh world, because a failing op or a service taken down would carry over
    // into the next.
    Paired other(0);
    c.setUp(other.world);
    other.model().openPairing();
    EXPECT_EQ(other.model().lastError(), QString(c.said));
    EXPECT_EQ(other.model().pairing(), c.pairing);
  }
}

TEST(AppModelPhoneTest, TheTickFollowsAnOpenWindowUntilItCloses) {
  const struct {
    const char* why;
    json reply;
    // The number of phones the status lists at the tick. When the window is gone this decides the
    // outcome: 1 against the 0 at the opening means done, and 0 means closed.
    int phones;
    PairingState expected;
  } kCases[] = {
      {"an offer with its code and name",
       {{"state", "offered"}, {"code", "42"}, {"name", "Ann's phone"}},
       0,
       PairingState::offered(kUrl, "42", "Ann's phone")},
      {"a nameless offer", {{"state", "offered"}}, 0, PairingState::offered(kUrl, "", "a phone")},
      {"still open", {{"state", "open"}}, 0, PairingState::waiting(kUrl)},
      {"closed with a phone paired", {{"state", "none"}}, 1, PairingState::done()},
      {"closed with none paired", {{"state", "none"}}, 0, PairingState::closed(kClosed)},
      {"failed here, in the service's words",
       {{"state", "none"},
        {"ended", "failed"},
        {"why",
         "could not save the paired phones — devices.json could not "
         "be written"}},
       0,
       PairingState::closed("Could not save the paired phones — devices.json could not be written.")},
      {"failed here, with no word why",
       {{"state", "none"}, {"ended", "failed"}},
       0,
       PairingState::closed("The phone picked the right number, but this computer could not finish the pairing.")},
      {"a wrong number tapped",
       {{"state", "none"}, {"ended", "wrong code"}},
       0,
       PairingState::closed("The phone picked another number, so nothing was paired.")},
      {"state missing", {{"ok", true}}, 0, PairingState::closed(kClosed)},
      {"state not text", {{"state", 1}}, 1, PairingState::done()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Paired paired(0);
    auto& model = paired.model();
    paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
    model.openPairing();
    model.start();
    // The new count arrives after the window was opened with no phone, so the tick can see the
    // list grow. Set any earlier, the phone would count as one the home already had.
    paired.world.up(ModelWorld::statusReply(c.phones));
    // A state that is missing or not text is taken as none, so those two rows end as closed with
    // no phone and as done with one.
    paired.world.service->replies["pair.status"] = c.reply;
    paired.world.scheduler.advance(2s);
    EXPECT_EQ(model.pairing(), c.expected);
  }
}

TEST(AppModelPhoneTest, AnOfferThatReopensWaitsAgainAndAClosedWindowIsNoLongerAskedAfter) {
  Paired paired(0);
  auto& model = paired.model();
  paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
  model.openPairing();
  model.start();
  paired.world.service->replies["pair.status"] = {{"state", "offered"}, {"code", "07"}, {"name", "x"}};
  paired.world.scheduler.advance(2s);
  paired.world.service->replies["pair.status"] = {{"state", "open"}};
  paired.world.scheduler.advance(2s);
  // The code and name of the offer are gone, but the link is the one from the opening, since this
  // reply carries none.
  EXPECT_EQ(model.pairing(), PairingState::waiting(kUrl));
  // A lost connection changes nothing.
  paired.world.service->failing.insert("pair.status");
  paired.world.scheduler.advance(2s);
  EXPECT_EQ(model.pairing(), PairingState::waiting(kUrl));
  // Until the op is let through again the model cannot learn that the window has closed, and would
  // go on waiting.
  paired.world.service->failing.clear();
  paired.world.service->replies["pair.status"] = {{"state", "none"}};
  paired.world.scheduler.advance(2s);
  EXPECT_EQ(model.pairing(), PairingState::closed(kClosed));
  // Counted after the window is known to be closed. Ten more seconds hold several ticks, and none
  // of them may ask again.
  const auto asked = paired.world.service->sent("pair.status").size();
  paired.world.scheduler.advance(10s);
  EXPECT_EQ(paired.world.service->sent("pair.status").size(), asked);
}

// A phone that stops after offering its key leaves the window open until
// it expires: the pairing then says so, and the next window starts afresh.
TEST(AppModelPhoneTest, AWindowThatExpiresWithNoPhoneSaysSo) {
  Paired paired(0);
  auto& model = paired.model();
  paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
  model.openPairing();
  model.start();
  // Traced from the start: the tick at 2 seconds learns of the expiry at 5, the clock then passes
  // it at 6 with the phone still on offer, and the closing is seen at 8.
  const std::int64_t ends = paired.world.clock.nowSeconds() + 5;
  paired.world.service->replies["pair.status"] = {
      {"state", "offered"}, {"code", "07"}, {"name", "x"}, {"expires_at", ends}};
  paired.world.scheduler.advance(2s);
  ASSERT_EQ(model.pairing(), PairingState::offered(kUrl, "07", "x"));
  paired.world.scheduler.advance(4s);
  // This reply gives no cause, so the expiry remembered from the offer is what makes the sentence
  // say expired and not closed.
  paired.world.service->replies["pair.status"] = {{"state", "none"}};
  paired.world.scheduler.advance(2s);
  EXPECT_EQ(model.pairing(), PairingState::closed("The pairing expired before a phone finished it."));

  // The old expiry and offer must not cling to the next window, which is waiting again as soon as
  // it opens.
  model.openPairing();
  EXPECT_EQ(model.pairing(), PairingState::waiting(kUrl));
}

// Pairing another phone while the service is down: the sentence says why;
// it goes once the service answers again; "Try again" brings the service
// up and opens the window, and the flow waits there for the new phone
// rather than counting the phone the home already had.
TEST(AppModelPhoneTest, APairingAskedOfADeadServiceSaysWhyAndTryAgainOpensIt) {
  for (const bool retried : {false, true}) {
    SCOPED_TRACE(retried ? "Try again" : "the service came back by itself");
    Paired paired(1);
    auto& model = paired.model();
    // This flow starts with one phone already paired, so the flow has to look for a new one and
    // not merely for any.
    model.setFlow(Onboarding::forAnotherPhone());
    paired.world.down();
    model.openPairing();
    model.start();
    paired.world.scheduler.advance(2s);
    EXPECT_EQ(model.lastError(), QString("could not open a pairing window: the service is not answering"));

    paired.world.up(ModelWorld::statusReply(1));
    paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
    paired.world.service->replies["pair.status"] = {{"state", "open"}};
    if (retried) {
      model.retryService();
      // No time is advanced between the retry and this check, so the retry itself has to open the
      // window and not leave it to a later tick.
      EXPECT_EQ(model.pairing(), PairingState::waiting(kUrl));
    } else {
      paired.world.scheduler.advance(2s);
      // A service that returns by itself takes the error away but does not open the window that
      // was asked for earlier.
      EXPECT_EQ(model.pairing(), PairingState::idle());
    }
    EXPECT_FALSE(model.lastError().has_value());
    paired.world.scheduler.advance(4s);
    // Two more ticks have seen the one phone that was there before, and the flow must not take it
    // for the new one.
    EXPECT_EQ(model.flow(), Onboarding::forAnotherPhone());
    if (!retried) {
      // No window was opened in this round, so there is no pairing to bring to its end.
      continue;
    }
    // The list grows from one phone to two while the window closes, and that growth is what
    // finishes both the pairing and the flow.
    paired.world.up(ModelWorld::statusReply(2));
    paired.world.service->replies["pair.status"] = {{"state", "none"}};
    paired.world.scheduler.advance(2s);
    EXPECT_EQ(model.pairing(), PairingState::done());
    EXPECT_EQ(model.flow().step(), Onboarding::Step::done);
  }
}

// An error that is not about the service being away stays after the
// service answers.
TEST(AppModelPhoneTest, ARefusedPairingKeepsItsSentenceWhileTheServiceRuns) {
  Paired paired(1);
  auto& model = paired.model();
  // A refusal without a reason gives an error that says nothing of the service not answering, so
  // the ticks that find it running must leave the error in place.
  paired.world.service->replies["pair.open"] = {{"ok", false}};
  model.openPairing();
  model.start();
  paired.world.scheduler.advance(4s);
  EXPECT_EQ(model.lastError(), QString("could not open a pairing window"));
}

// A pairing window lives in the service: the refresh that finds the service
// gone closes the window the app followed, waiting or offered, so no code
// stays up for a phone to scan; a service that comes back is not asked
// after it. Any refresh does, the supervisor's too, not only the tick's.
TEST(AppModelPhoneTest, AWindowGoesWithItsServiceAtTheNextRefresh) {
  const struct {
    const char* why;
    json offer;  // the pair.status the window was followed to, or none
    std::function<void(ModelWorld&)> gone;
    // False calls refresh() directly, which shows that the closing belongs to the refresh and not
    // to the tick around it.
    bool ticked;
  } kCases[] = {
      {"waiting, the service gone", nullptr, [](ModelWorld& w) { w.down(); }, true},
      {"offered, the service gone",
       {{"state", "offered"}, {"code", "42"}, {"name", "x"}},
       [](ModelWorld& w) { w.down(); },
       true},
      {"waiting, its status failed", nullptr, [](ModelWorld& w) { w.service->failing.insert("status"); }, true},
      {"waiting, its status refused", nullptr,
       [](ModelWorld& w) {
         w.service->replies["status"] = {{"ok", false}};
       },
       true},
      {"waiting, a refresh outside the tick", nullptr, [](ModelWorld& w) { w.down(); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Paired paired(0);
    auto& model = paired.model();
    paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
    model.openPairing();
    model.start();
    if (!c.offer.is_null()) {
      // The model has to have seen the offer before the service goes, or this row would test a
      // waiting window a second time.
      paired.world.service->replies["pair.status"] = c.offer;
      paired.world.scheduler.advance(2s);
      ASSERT_EQ(model.pairing().kind, PairingState::Kind::offered);
    }
    // In the rows where just the status fails, the window itself would still be reported open, so
    // going idle has to come from the status.
    paired.world.service->replies["pair.status"] = {{"state", "open"}};
    c.gone(paired.world);
    if (c.ticked) {
      paired.world.scheduler.advance(2s);
    } else {
      model.refresh();
    }
    EXPECT_FALSE(model.status().running);
    EXPECT_EQ(model.pairing(), PairingState::idle());

    // This also has to undo a status that fails or is refused, or the check that the service runs
    // again would not hold.
    paired.world.up(ModelWorld::statusReply(0));
    // Taken once the window has been let go, so that a single question after it in the next 4
    // seconds would show.
    const auto asked = paired.world.service->sent("pair.status").size();
    paired.world.scheduler.advance(4s);
    EXPECT_TRUE(model.status().running);
    EXPECT_EQ(model.pairing(), PairingState::idle());
    EXPECT_EQ(paired.world.service->sent("pair.status").size(), asked);
  }
}

TEST(AppModelPhoneTest, CancellingAWindowGoesIdleEvenWithTheServiceDown) {
  Paired paired;
  auto& model = paired.model();
  paired.world.service->replies["pair.open"] = {{"ok", true}, {"url", kUrl}};
  model.openPairing();
  model.cancelPairing();
  EXPECT_EQ(paired.world.service->sent("pair.cancel").size(), 1u);
  EXPECT_EQ(model.pairing(), PairingState::idle());
  model.openPairing();
  // This time the cancel cannot reach the service. The window is dropped on this side all the
  // same, and no error is left for the reader.
  paired.world.down();
  model.cancelPairing();
  EXPECT_EQ(model.pairing(), PairingState::idle());
  EXPECT_FALSE(model.lastError().has_value());
}

TEST(AppModelPhoneTest, ATrialWithNoPhoneNeverReachesTheService) {
  Paired paired(0);
  paired.model().runTrial();
  EXPECT_EQ(paired.model().trial(), Trial::failed("There is no phone to ask yet."));
  // The model decides from the phones it already knows, before it makes a call. The check relies
  // on Paired having cleared the calls of its own refresh.
  EXPECT_TRUE(paired.world.service->calls().empty());
}

TEST(AppModelPhoneTest, ATrialIsFiledWithTheTestRequest) {
  Paired paired;
  auto& model = paired.model();
  const std::int64_t now = paired.world.clock.nowSeconds();
  // The expiry is 170 seconds away and not the 180 the request asks for, so the test can tell that
  // the service's answer is the one kept.
  paired.world.service->replies["request"] = {{"ok", true}, {"request_id", "r00aa"}, {"expires_at", now + 170}};
  model.runTrial();
  EXPECT_EQ(model.trial(), Trial::waiting("r00aa", now, now + 170));
  EXPECT_EQ(paired.world.service->sent("request").front(),
            (json{{"op", "request"},
                  {"operation", "vellacort.test"},
                  {"fields", {{"reason", "proving the round trip, from setup"}}},
                  {"ttl_s", 180}}));
  // Without an expiry the model assumes 180 s.
  paired.world.service->replies["request"] = {{"ok", true}, {"request_id", "r00bb"}};
  model.runTrial();
  EXPECT_EQ(model.trial(), Trial::waiting("r00bb", now, now + 180));
}

TEST(AppModelPhoneTest, ATrialThatIsNotFiledSaysWhy) {
  const struct {
    const char* why;
    std::function<void(ModelWorld&)> setUp;
    QString text;
  } kCases[] = {
      {"the service's refusal, not a stale error",
       [](ModelWorld& w) {
         w.service->replies["request"] = {{"ok", false}, {"error", "no phone is paired with this computer"}};
       },
       "This computer could not file a request. no phone is paired with this computer"},
      {"a refusal without a sentence, an earlier error being stale",
       [](ModelWorld& w) {
         w.service->replies["request"] = {{"ok", false}};
       },
       "This computer could not file a request. The service refused it."},
      {"ok without an id",
       [](ModelWorld& w) {
         w.service->replies["request"] = {{"ok", true}};
       },
       "This computer could not file a request. The service refused it."},
      {"the service is down, with the reason known", [](ModelWorld& w) { w.down(); },
       "This computer could not file a request. could not open a pairing window"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Paired paired;
    paired.world.service->replies["pair.open"] = {{"ok", false}};
    // The opening fails before the row's own setup, so its error is already old when the trial
    // runs. A refusal must not borrow it: with a sentence it uses that, without one it says the
    // service refused. With no answer at all, the old error is the reason given.
    paired.model().openPairing();  // leaves a lastError behind
    c.setUp(paired.world);
    paired.model().runTrial();
    EXPECT_EQ(paired.model().trial(), Trial::failed(c.text));
  }
}

// Trialled is a paired model with a test request waiting, filed at `asked`.
struct Trialled : Paired {
  Trialled() {
    // Read before the filing, and the clock stands still until the first advance, so it is also
    // the second the model notes for the trial.
    asked = world.clock.nowSeconds();
    world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", asked + 180}};
    model().runTrial();
    model().start();
    // What is left to check afterwards are the calls made from here on, not the setup or the
    // filing.
    world.service->forget();
  }
  std::int64_t asked = 0;
};

TEST(AppModelPhoneTest, TheTickFollowsTheTrialToItsEnd) {
  const struct {
    const char* why;
    json poll;
    std::function<void(ModelWorld&)> setUp;
    Trial expected;
  } kCases[] = {
      {"approved and redeemed", {{"state", "approved"}}, [](ModelWorld&) {}, Trial::passed(2)},
      {"approved but already spent",
       {{"state", "approved"}},
       [](ModelWorld& w) {
         // An approval passes the trial only once it has been redeemed. A refused redeem and one
         // whose call fails end in the same sentence.
         w.service->replies["redeem"] = {{"ok", false}, {"error", "already taken"}};
       },
       Trial::failed("It was approved, but the approval was already spent.")},
      {"approved but the redeem failed",
       {{"state", "approved"}},
       [](ModelWorld& w) { w.service->failing.insert("redeem"); },
       Trial::failed("It was approved, but the approval was already spent.")},
      {"denied",
       {{"state", "denied"}},
       [](ModelWorld&) {},
       Trial::failed("The phone said no. That is the button working.")},
      {"expired", {{"state", "expired"}}, [](ModelWorld&) {}, Trial::failed("The request was expired.")},
      {"cancelled", {{"state", "cancelled"}}, [](ModelWorld&) {}, Trial::failed("The request was cancelled.")},
      {"still pending", {{"state", "pending"}}, [](ModelWorld&) {}, Trial::waiting("r1", 0, 0)},
      {"no state", {{"ok", true}}, [](ModelWorld&) {}, Trial::waiting("r1", 0, 0)},
      {"the poll failed",
       {{"state", "denied"}},
       [](ModelWorld& w) { w.service->failing.insert("poll"); },
       Trial::waiting("r1", 0, 0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Trialled trialled;
    trialled.world.service->replies["poll"] = c.poll;
    c.setUp(trialled.world);
    // The trial was filed at asked and this tick comes two seconds later, hence passed(2) in the
    // first row.
    trialled.world.scheduler.advance(2s);
    Trial expected = c.expected;
    // The table cannot know the world's clock, so its waiting rows hold zeros, which are replaced
    // here by the real filing time and expiry.
    if (expected.kind == Trial::Kind::waiting) {
      expected = Trial::waiting("r1", trialled.asked, trialled.asked + 180);
    }
    EXPECT_EQ(trialled.model().trial(), expected);
    // The front of an empty list must not be read, so a row that recorded no poll skips the check.
    if (!trialled.world.service->sent("poll").empty()) {
      EXPECT_EQ(trialled.world.service->sent("poll").front(), (json{{"op", "poll"}, {"id", "r1"}}));
    }
  }
}

TEST(AppModelPhoneTest, ATrialAnsweredInTheSameSecondPassesWithNoSeconds) {
  Paired paired;
  paired.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}};
  paired.world.service->replies["poll"] = {{"state", "approved"}};
  paired.model().runTrial();
  paired.model().start();
  paired.world.clock.advance(-2.0);  // the tick lands in the second the trial was filed
  // The clock was put back by 2 and this moves it on by 2, which gives an age of 0. Such a pass
  // must still count as proof.
  paired.world.scheduler.advance(2s);
  EXPECT_EQ(paired.model().trial(), Trial::passed(0));
  EXPECT_TRUE(paired.model().facts().proved);
}

TEST(AppModelPhoneTest, APendingTrialFailsOnlyAfterItsExpirySecond) {
  Trialled trialled;
  trialled.world.service->replies["poll"] = {{"state", "pending"}};
  // Sets the clock to 178 seconds after the filing. The next tick is at 180, the expiry itself,
  // and still waits; the one after is at 182 and fails.
  trialled.world.clock.set(static_cast<double>(trialled.asked + 180) - 2.0);
  trialled.world.scheduler.advance(2s);  // exactly at the expiry second
  EXPECT_EQ(trialled.model().trial().kind, Trial::Kind::waiting);
  trialled.world.scheduler.advance(2s);
  EXPECT_EQ(trialled.model().trial(), Trial::failed("Nobody answered before it expired."));
  // A poll without a state leaves it waiting even past the expiry.
  Trialled other;
  other.world.service->replies["poll"] = {{"ok", true}};
  // Far beyond the 180 seconds, yet a reply with no state is not the same as pending and does not
  // run the trial out.
  other.world.clock.advance(1000.0);
  other.world.scheduler.advance(2s);
  EXPECT_EQ(other.model().trial().kind, Trial::Kind::waiting);
}

TEST(AppModelPhoneTest, ForgettingAPhoneAsksTheServiceAndRefreshes) {
  Paired paired;
  paired.model().forget(paired.model().status().phones.front());
  // The exact list in order: the forget goes first, so that the refresh after it reads the list as
  // the service then has it. A call added to the refresh has to be added here too.
  EXPECT_EQ(paired.world.service->ops(), (std::vector<std::string>{"device.forget", "status", "journal.tail",
                                                                   "request.pending", "secret.list", "clients"}));
  EXPECT_EQ(paired.world.service->sent("device.forget").front(), (json{{"op", "device.forget"}, {"id", "d0"}}));
  // A forget whose call fails leaves no error behind, unlike one the service refuses with a
  // reason.
  paired.world.service->failing.insert("device.forget");
  paired.model().forget(QString("d0"));
  EXPECT_FALSE(paired.model().lastError().has_value());
}

TEST(AppModelPhoneTest, AForgetTheServiceRefusesSaysWhyAndKeepsThePhone) {
  Paired paired;
  const std::string sentence =
      "could not save the paired phones \u2014 devices.json could not be written (No space left on device)";
  paired.world.service->replies["device.forget"] = {{"ok", false}, {"error", sentence}};
  paired.model().forget(paired.model().status().phones.front());
  ASSERT_TRUE(paired.model().lastError().has_value());
  // Looks for the opening words alone, with their capital, so the rest of the sentence is free to
  // vary. The index is -1 where the words are absent.
  EXPECT_NE(-1, paired.model().lastError()->indexOf(QStringLiteral("Could not save the paired phones")))
      << paired.model().lastError()->toStdString();
  ASSERT_EQ(1, paired.model().status().phones.size());
  EXPECT_EQ(QStringLiteral("d0"), paired.model().status().phones.front().id);
}

TEST(AppModelPhoneTest, AskingThePhoneForASecretSaysHowItWent) {
  const struct {
    const char* why;
    std::function<void(ModelWorld&)> setUp;
    QString note;
  } kCases[] = {
      {"pushed through the cloud folder",
       [](ModelWorld& w) {
         w.service->replies["nudge.raise"] = {{"ok", true}, {"push", true}};
       },
       "Asked your phone through the cloud folder. It should buzz."},
      {"asked without a push",
       [](ModelWorld& w) {
         w.service->replies["nudge.raise"] = {{"ok", true}};
       },
       "Asked your phone. Open Vellacort on it and it lands on Secrets."},
      {"push not a flag",
       [](ModelWorld& w) {
         // The push flag must be a true boolean; text in its place reads as no push.
         w.service->replies["nudge.raise"] = {{"ok", true}, {"push", "yes"}};
       },
       "Asked your phone. Open Vellacort on it and it lands on Secrets."},
      {"refused",
       [](ModelWorld& w) {
         // The service's own reason is not shown here: a refusal and a service that is down give
         // the same note.
         w.service->replies["nudge.raise"] = {{"ok", false}, {"error", "no phone is paired with this computer"}};
       },
       "This computer could not reach your phone."},
      {"the service is down", [](ModelWorld& w) { w.down(); }, "This computer could not reach your phone."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Paired paired;
    c.setUp(paired.world);
    paired.model().nudgePhoneForSecret();
    EXPECT_EQ(paired.model().note(), c.note);
  }
}

TEST(AppModelPhoneTest, OnlyTheNewestNoteClearsItselfTwelveSecondsAfterItWasSaid) {
  ModelWorld world;
  auto& model = world.model();
  model.say("first");
  world.scheduler.advance(5s);
  model.say("second");
  EXPECT_EQ(model.note(), QString("second"));
  world.scheduler.advance(7s);  // the first note's time is up
  EXPECT_EQ(model.note(), QString("second"));
  // Brings the time to 16.999 seconds. The second note was said at 5, so it has one millisecond
  // left, although the first one's clearing came due at 12.
  world.scheduler.advance(5s - 1ms);
  EXPECT_EQ(model.note(), QString("second"));
  world.scheduler.advance(1ms);  // 17 s after the first
  EXPECT_FALSE(model.note().has_value());
  // Two notes said in the same instant: the first one's clearing does not
  // take the second.
  model.say("a");
  model.say("b");
  world.scheduler.advance(12s);
  EXPECT_FALSE(model.note().has_value());
}

TEST(AppModelPhoneTest, ANoteOutlivedByItsModelClearsNothing) {
  ModelWorld world;
  world.model().say("bye");
  // The note's clearing is still due when the model goes, so it runs below without a model and
  // must not touch one.
  world.dropModel();
  world.scheduler.advance(12s);
  EXPECT_EQ(world.scheduler.waiting(), 0u);
}

TEST(AppModelPhoneTest, SetupMovesFollowTheFacts) {
  Paired paired(1);
  auto& model = paired.model();
  model.advanceSetup();
  EXPECT_EQ(model.flow().step(), Onboarding::Step::pair);
  // The pair step is passed because a phone is already paired; the secret step below has no such
  // fact behind it and holds until it is skipped.
  model.advanceSetup();
  EXPECT_EQ(model.flow().step(), Onboarding::Step::secret);
  model.advanceSetup();  // no secret announced
  EXPECT_EQ(model.flow().step(), Onboarding::Step::secret);
  model.skipSetupStep();
  EXPECT_EQ(model.flow().step(), Onboarding::Step::test);
  EXPECT_EQ(model.flow().skipped(), (std::set<Onboarding::Step>{Onboarding::Step::secret}));
  // The test step needs a trial that passed, so one is filed, approved and followed by a tick
  // before the last move. The skipped secret does not stand in the way of done.
  paired.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}};
  paired.world.service->replies["poll"] = {{"state", "approved"}};
  model.runTrial();
  model.start();
  paired.world.scheduler.advance(2s);
  model.advanceSetup();
  EXPECT_EQ(model.flow().step(), Onboarding::Step::done);
}

}  // namespace
}  // namespace vellacort::app
