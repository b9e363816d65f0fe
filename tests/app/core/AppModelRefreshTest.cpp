/*
 * Checks how the app model turns the service's answers into what it shows, and when it asks for
 * them. A test builds a ModelWorld, sets its replies by op name, then drives the model with
 * refresh(), or with start() and a scheduler moved by hand. The checks read the model's fields and
 * the calls the world recorded. Status is the first op of a round and decides whether the service
 * counts as running; the four list ops each feed one field of their own.
 */
#include <gtest/gtest.h>

#include "app/core/AppModel.hpp"
#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using namespace std::chrono_literals;

// A service with something in every list.
void fillLists(ModelWorld& world) {
  // The inner braces around a single string become a JSON array of one line, not a bare string.
  world.service->replies["journal.tail"] = {{"ok", true}, {"lines", {"2026-01-01 10:00:00 started"}}};
  // json::array spells out that the outer list is an array; the braces inside it hold string-keyed
  // pairs and so become an object.
  world.service->replies["request.pending"] = {{"ok", true},
                                               {"requests", json::array({{{"id", "r1"}, {"credential", "gmail"}}})}};
  world.service->replies["secret.list"] = {{"ok", true},
                                           {"secrets", json::array({{{"name", "shop"}, {"signed_in_at", 10}}})}};
  world.service->replies["clients"] = {{"ok", true}, {"clients", json::array({{{"client", "codex"}, {"live", true}}})}};
}

// Order counts as well as number: status goes first, then the four lists. Two refreshes give ten
// ops but one open, so the second round reuses the first one's connection.
TEST(AppModelRefreshTest, ARoundAsksFiveOpsOverOneKeptConnection) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(1));
  fillLists(world);
  // Nothing in the status reply set here carries this; the installed flag checked below follows
  // the login agent's registration.
  world.agent.registered = true;
  auto& model = world.model();
  model.refresh();
  model.refresh();
  EXPECT_EQ(world.service->opens(), 1);
  EXPECT_EQ(world.service->ops(),
            (std::vector<std::string>{"status", "journal.tail", "request.pending", "secret.list", "clients", "status",
                                      "journal.tail", "request.pending", "secret.list", "clients"}));
  // The whole request is compared, so a changed line count or an added key fails here.
  EXPECT_EQ(world.service->sent("journal.tail").front(), (json{{"op", "journal.tail"}, {"lines", 24}}));
  EXPECT_TRUE(model.status().running);
  EXPECT_TRUE(model.status().installed);
  EXPECT_EQ(model.status().phones.size(), 1);
  EXPECT_EQ(model.journal(), (QStringList{"2026-01-01 10:00:00 started"}));
  ASSERT_EQ(model.pending().size(), 1);
  EXPECT_EQ(model.pending()[0].credential, "gmail");
  EXPECT_EQ(model.sessions().value("shop").signedInAt, 10);
  ASSERT_EQ(model.clients().size(), 1);
  EXPECT_TRUE(model.clients()[0].live);
}

// A round whose status fails resets the status alone. The lists keep what the round before read,
// and no error is raised, since a service that is away is an ordinary state for a periodic
// refresh.
TEST(AppModelRefreshTest, AFailedStatusDropsTheConnectionAndKeepsTheLists) {
  const struct {
    const char* why;
    std::function<void(ModelWorld&)> breakIt;
  } kCases[] = {
      {"the service went away", [](ModelWorld& w) { w.down(); }},
      {"the call failed", [](ModelWorld& w) { w.service->failing.insert("status"); }},
      {"ok false",
       [](ModelWorld& w) {
         w.service->replies["status"] = {{"ok", false}, {"error", "no"}};
       }},
      {"ok missing",
       [](ModelWorld& w) {
         w.service->replies["status"] = {{"daemon_id", "x"}};
       }},
      {"ok as text",
       [](ModelWorld& w) {
         // Only the JSON boolean true counts as success; the text "true" is treated like a missing
         // or false ok.
         w.service->replies["status"] = {{"ok", "true"}};
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world;
    world.up(ModelWorld::statusReply(1));
    fillLists(world);
    auto& model = world.model();
    // A good round comes first, so the lists hold one entry each and keeping them can be told from
    // never having filled them.
    model.refresh();
    ASSERT_TRUE(model.status().running);
    c.breakIt(world);
    model.refresh();
    EXPECT_EQ(model.status(), Status::unknown());
    EXPECT_EQ(model.journal().size(), 1);
    EXPECT_EQ(model.pending().size(), 1);
    EXPECT_EQ(model.clients().size(), 1);
    EXPECT_EQ(model.sessions().size(), 1);
    EXPECT_FALSE(model.lastError().has_value());
    // The next round opens a new connection.
    world.up(ModelWorld::statusReply(1));
    model.refresh();
    EXPECT_TRUE(model.status().running);
    // Two opens in all: one for the first round and one for the recovery. A count of 1 would mean
    // the connection that failed was still in use.
    EXPECT_EQ(world.service->opens(), 2);
  }
}

// Status answers from a service of another version, or one that answers in
// part, for a home with a phone paired: only the answer read whole may say
// there is no phone or nothing to approve; any other is said to be one this
// app does not read, on the home page, in the log and in the devices'
// place, a newer service named by the version it answers in.
TEST(AppModelRefreshTest, OnlyAStatusReadWholeSaysWhatThePhonesAre) {
  // The base for the rows below: every key has the type the model expects, so a row that changes
  // one thing shows the effect of that thing alone.
  const json whole = {{"ok", true},
                      {"version", 1},
                      {"host", "desk"},
                      {"daemon_id", "vellacort-0011aabb"},
                      {"devices", json::array({{{"device_id", "d0"}, {"name", "Kitchen phone"}}})},
                      {"secrets", json::array({"github"})},
                      {"pending", 0},
                      {"credentials_held", 0},
                      {"max_phones", 1},
                      {"listen_port", 7878},
                      {"build", 7}};
  // Works on a copy, so whole stays intact for the rows built after it. A key that whole lacks,
  // such as cloud or journal, is added.
  const auto with = [&](const char* key, json value) {
    json reply = whole;
    reply[key] = std::move(value);
    return reply;
  };
  // Leaving the key out, setting it to null and giving an empty array are three different cases:
  // only the empty array says that no phone is paired.
  json unlisted = whole;
  unlisted.erase("devices");
  json asText = whole;
  for (const char* key : {"pending", "credentials_held", "max_phones", "listen_port", "build"}) {
    // Keeps the value and changes only the type, for example 7878 to "7878", so the row fails on
    // type and not on range.
    asText[key] = std::to_string(asText[key].get<int>());
  }
  const QString unread = "The service answered in a form this app does not read";
  const struct {
    const char* why;
    json reply;
    // Compared only in rows that are read whole; in the unread rows the number has no effect.
    int phones;  // in the reply read whole
    QString headline;
    QString detailHas;
  } kCases[] = {
      {"whole", whole, 1, "Nothing to approve", "Nothing held here."},
      {"whole, no phone paired", with("devices", json::array()), 0, "No phone yet",
       "Nothing can be approved until one is paired."},
      {"without devices", unlisted, 0, unread, "Update the app."},
      {"devices null", with("devices", nullptr), 0, unread, "Update the app."},
      {"devices not objects", with("devices", json::array({"d0"})), 0, unread, "Update the app."},
      {"numbers as text", asText, 1, unread, "Update the app."},
      {"a higher version", with("version", 2), 1, unread, "its answers are version 2, this app reads version 1"},
      // The keys read inside cloud, journal and each phone are checked as
      // the top level's are.
      {"whole, cloud and journal as they are",
       with("cloud", {{"enabled", true}, {"connected", false}, {"error", "no answer"}, {"folder", nullptr}}), 1,
       "Nothing to approve", "Nothing held here."},
      {"cloud flags as text", with("cloud", {{"enabled", "true"}, {"connected", "true"}}), 1, unread,
       "Update the app."},
      {"cloud error as a number", with("cloud", {{"enabled", true}, {"error", 5}}), 1, unread, "Update the app."},
      {"journal error as text", with("journal", {{"writing", "false"}, {"reason", "disk full"}}), 1, unread,
       "Update the app."},
      {"journal lines lost as text", with("journal", {{"writing", false}, {"lines_lost", "3"}}), 1, unread,
       "Update the app."},
      {"a phone's flags as text",
       with("devices",
            json::array({{{"device_id", "d0"}, {"name", "Kitchen phone"}, {"sealed", "true"}, {"cloud", "true"}}})),
       1, unread, "Update the app."},
      {"a phone's name as a number", with("devices", json::array({{{"device_id", "d0"}, {"name", 7}}})), 1, unread,
       "Update the app."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world;
    world.up(c.reply);
    auto& model = world.model();
    model.refresh();
    // Here ok is true in each row, so the service counts as running even when the rest cannot be
    // read. That differs from a status that fails, which resets to Status::unknown().
    ASSERT_TRUE(model.status().running);
    EXPECT_EQ(model.headline(), c.headline);
    EXPECT_TRUE(model.detail().contains(c.detailHas)) << model.detail().toStdString();
    // The expected headline doubles as the marker of an unread row, so such a row has to use the
    // shared unread text.
    const bool read = c.headline != unread;
    EXPECT_EQ(model.status().unread, !read);
    if (read) {
      EXPECT_EQ(model.status().phones.size(), c.phones);
      EXPECT_TRUE(model.status().unreadSentence().isEmpty());
      continue;
    }
    // These three sentences could each claim something about phones or approvals, which an answer
    // not read whole cannot support.
    for (const QString& said : {model.headline(), model.detail(), model.phoneLimitSentence()}) {
      EXPECT_FALSE(said.contains("No phone") || said.contains("Nothing to approve") || said.contains("Nothing can"))
          << said.toStdString();
    }
    // No pairing is offered over phones that are not known; the log and the
    // devices' place say the answer was not read, and what to do.
    EXPECT_FALSE(model.canPairAnother());
    EXPECT_TRUE(model.status().unreadSentence().endsWith("— update the app.")) << c.why;
    EXPECT_EQ(model.phoneLimitSentence(), model.status().unreadSentence());
    if (c.reply.value("version", 1) > 1) {
      EXPECT_TRUE(model.status().unreadSentence().contains("(version 2)"));
    }
  }
}

// Unlike a failed status, a failed list op clears its list, while the service still counts as
// running and the other three lists stay filled.
TEST(AppModelRefreshTest, AFailedListOpEmptiesItsOwnListOnly) {
  for (const std::string failing : {"journal.tail", "request.pending", "secret.list", "clients"}) {
    SCOPED_TRACE(failing);
    ModelWorld world;
    world.up(ModelWorld::statusReply(1));
    fillLists(world);
    auto& model = world.model();
    model.refresh();
    // Marked after a good round, so an empty list below was emptied and not merely never filled.
    world.service->failing.insert(failing);
    model.refresh();
    EXPECT_TRUE(model.status().running);
    // Each line checks both directions. With "clients" failing, the clients list must be empty
    // (true == true) and the journal must not be (false == false).
    EXPECT_EQ(model.journal().isEmpty(), failing == "journal.tail");
    EXPECT_EQ(model.pending().isEmpty(), failing == "request.pending");
    EXPECT_EQ(model.sessions().isEmpty(), failing == "secret.list");
    EXPECT_EQ(model.clients().isEmpty(), failing == "clients");
  }
}

// Status needs ok to be true, but a list reply is used for the list it carries: ok is false here
// and the line "a" still arrives.
TEST(AppModelRefreshTest, ListRepliesAreReadWithoutLookingAtOk) {
  ModelWorld world;
  world.up();
  world.service->replies["journal.tail"] = {{"ok", false}, {"lines", {"a"}}};
  auto& model = world.model();
  model.refresh();
  EXPECT_EQ(model.journal(), (QStringList{"a"}));
}

TEST(AppModelRefreshTest, StartRefreshesAndTicksEveryTwoSecondsAndOnlyOnce) {
  ModelWorld world;
  auto& model = world.model();
  model.start();
  // A second start() must not add a second timer; the count of status calls after the first tick
  // shows it.
  model.start();
  EXPECT_EQ(model.status(), Status::unknown());
  EXPECT_EQ(model.status().maxPhones, 1);
  EXPECT_TRUE(model.journal().isEmpty());
  // Taken after start() has done its own refresh, so the comparison below sees only what the timer
  // adds.
  const int before = world.service->opens();
  world.scheduler.advance(1999ms);
  EXPECT_EQ(world.service->opens(), before);
  // A service that is down is dialled once a tick, and a service that comes
  // back is found by the next tick without anything asked of the person.
  world.up();
  // 1999 ms and this 1 ms make the full 2000 ms, which puts the first tick exactly here. Two
  // timers would have sent status twice.
  world.scheduler.advance(1ms);
  EXPECT_TRUE(model.status().running);
  EXPECT_EQ(world.service->sent("status").size(), 1u);
  world.scheduler.advance(2000ms);
  EXPECT_EQ(world.service->sent("status").size(), 2u);
  world.down();
  world.scheduler.advance(2000ms);
  EXPECT_FALSE(model.status().running);
}

// Twenty seconds are ten ticks with the service down. None may run a program, start one or enroll
// the login agent, because starting the service is left to an explicit request.
TEST(AppModelRefreshTest, TheTickNeverStartsTheService) {
  ModelWorld world;
  auto& model = world.model();
  model.start();
  world.scheduler.advance(20s);
  EXPECT_TRUE(world.processes.runs.empty());
  EXPECT_TRUE(world.processes.starts.empty());
  EXPECT_EQ(world.agent.enrolls, 0);
  EXPECT_FALSE(model.starting());
}

TEST(AppModelRefreshTest, TheSetupFlowLeavesItsPairStepOnTheFirstTickThatSeesAPhone) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(0));
  auto& model = world.model();
  model.setFlow(Onboarding(Onboarding::Step::pair, Onboarding::Mode::firstRun));
  model.start();
  // This tick sees a status with no phones, so the flow has to stay on the pair step.
  world.scheduler.advance(2s);
  EXPECT_EQ(model.flow().step(), Onboarding::Step::pair);
  world.up(ModelWorld::statusReply(1));
  // A refresh alone does not move it; the tick does.
  model.refresh();
  EXPECT_EQ(model.flow().step(), Onboarding::Step::pair);
  world.scheduler.advance(2s);
  EXPECT_EQ(model.flow().step(), Onboarding::Step::secret);
}

// With the app's own home, the stored defaults are neither read nor written, and the flags live in
// the model alone. Otherwise they are read from the defaults and saved there.
TEST(AppModelRefreshTest, DisplayFlagsComeFromUserDefaultsUnlessTheAppHasItsOwnHome) {
  {
    ModelWorld world;
    world.defaults.values["log.plainEnglish"] = false;
    world.defaults.values["home.phonePreview"] = "no";  // not a flag: the fallback
    auto& model = world.model();
    EXPECT_FALSE(model.plainLog());
    EXPECT_TRUE(model.phonePreview());
    // Counts phonePreviewChanged only. The change from true to false raises it once, and setting
    // the plain log flag must not raise it.
    int changed = 0;
    QObject::connect(&model, &AppModel::phonePreviewChanged, [&] { ++changed; });
    model.setPhonePreview(false);
    model.setPlainLog(true);
    EXPECT_EQ(world.defaults.values["home.phonePreview"], json(false));
    EXPECT_EQ(world.defaults.values["log.plainEnglish"], json(true));
    EXPECT_EQ(changed, 1);
  }
  {
    ModelWorld world({.ownHome = true});
    world.defaults.values["log.plainEnglish"] = false;
    world.defaults.values["home.phonePreview"] = false;
    auto& model = world.model();
    // Both stored values are false, so reading true shows that the defaults were passed over for
    // the fallback.
    EXPECT_TRUE(model.plainLog());
    EXPECT_TRUE(model.phonePreview());
    model.setPlainLog(false);
    model.setPhonePreview(false);
    EXPECT_FALSE(model.plainLog());
    // The values set above equal the stored ones, so the stored value alone could not reveal a
    // write; the write count does.
    EXPECT_EQ(world.defaults.writes, 0);
    EXPECT_EQ(world.defaults.values["log.plainEnglish"], json(false));
  }
}

TEST(AppModelRefreshTest, TheModelStartsWithItsInitialFields) {
  ModelWorld world;
  auto& model = world.model();
  EXPECT_EQ(model.pairing(), PairingState::idle());
  EXPECT_EQ(model.trial(), Trial::idle());
  EXPECT_EQ(model.flow(), Onboarding(Onboarding::Step::welcome, Onboarding::Mode::firstRun));
  EXPECT_EQ(model.pane(), Spot::Pane::home);
  EXPECT_EQ(model.section(), Spot::Section::devices);
  // The trail begins with one default Spot rather than empty.
  EXPECT_EQ(model.trail(), (QList<Spot>{Spot{}}));
  EXPECT_EQ(model.step(), 0);
  EXPECT_TRUE(model.sidebarOpen());
  EXPECT_EQ(model.bar(), (Chrome::Bar{66.0, 20.0}));
  EXPECT_FALSE(model.note().has_value());
  EXPECT_FALSE(model.starting());
  EXPECT_FALSE(model.showCopy());
  // Making the model contacts nothing; the service is first dialled by refresh() or start().
  EXPECT_EQ(world.service->opens(), 0);
}

}  // namespace
}  // namespace vellacort::app
