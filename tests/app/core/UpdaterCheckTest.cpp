// The updater's check, put-off rule, timer and notification against a local
// https release host.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/Updater.hpp"
#include "app/core/UpdaterWorld.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using test::feedFor;
using test::UpdaterWorld;
using testing::HttpsStandIn;

// Follows one release through each place it must show: the updater's state, the posted notice, the
// stored defaults and the Qt properties.
TEST(UpdaterCheckTest, OffersANewerReleaseAndAnnouncesItOnce) {
  UpdaterWorld world;
  world.serveFeed(feedFor("1.3.0", "/pkg/Vellacort.deb", 1, std::string(64, 'a'), "Faster pairing."));
  world.check();
  Updater& updater = world.updater();
  ASSERT_TRUE(updater.available());
  EXPECT_EQ("1.3.0", updater.available()->version);
  EXPECT_EQ(updater.available(), updater.newest());
  EXPECT_EQ(world.clock.now(), updater.checkedAt());
  EXPECT_EQ(std::nullopt, updater.trouble());
  ASSERT_EQ(1u, world.notifier.posted.size());
  // The id is "update-" followed by the version, and the same id comes back to the responder when
  // a button is pressed.
  EXPECT_EQ((Notice{"update-1.3.0",
                    "Vellacort 1.3.0 is available",
                    "Faster pairing.",
                    "VELLACORT_UPDATE",
                    {{"DOWNLOAD", "Download"}, {"LATER", "Later"}}}),
            world.notifier.posted[0]);
  EXPECT_EQ(nlohmann::json("1.3.0"), world.defaults.values["updates.notified"]);
  // The views read the same state through the object's properties.
  EXPECT_EQ("1.3.0", updater.property("available").value<Release>().version);
  EXPECT_EQ(UpdateStep::idle, updater.property("step").value<UpdateStep>().kind);
  EXPECT_EQ(QString(), updater.property("trouble").toString());
  // The clock counts seconds and Qt milliseconds, so 1'700'000'000 becomes 1'700'000'000'000.
  EXPECT_EQ(1'700'000'000'000, updater.property("checkedAt").toDateTime().toMSecsSinceEpoch());

  world.check();
  world.check();
  EXPECT_EQ(1u, world.notifier.posted.size());
  EXPECT_TRUE(updater.available());
  // Three checks make three reads but one notice: a repeat holds back the announcement, not the
  // check.
  EXPECT_EQ(3, world.feedReads());
}

// A build without a release key tells of a newer release but offers no
// download that could only refuse: the notice has Later alone, and the
// views read why nothing installs in place of the button.
TEST(UpdaterCheckTest, ABuildThatCannotInstallOffersNoDownload) {
  UpdaterWorld world;
  world.settings.releaseKey = "";
  world.serveFeed(feedFor("1.3.0", "/pkg/Vellacort.deb", 1, std::string(64, 'a'), "Faster pairing."));
  world.check();
  Updater& updater = world.updater();
  ASSERT_TRUE(updater.available());
  ASSERT_EQ(1u, world.notifier.posted.size());
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"LATER", "Later"}}), world.notifier.posted[0].actions);
  EXPECT_FALSE(updater.property("installs").toBool());
  EXPECT_EQ("This build has no release key to check a package with, so it installs no updates.",
            updater.property("refused").toString());

  // A second world with its settings left alone shows that the refusal above comes from the empty
  // key and is not a fixed answer.
  UpdaterWorld installing;
  EXPECT_TRUE(installing.updater().property("installs").toBool());
  EXPECT_EQ(QString(), installing.updater().property("refused").toString());
}

TEST(UpdaterCheckTest, GivesEmptyNotesTheQuietBody) {
  UpdaterWorld world;
  world.serveFeed(feedFor("1.3.0"));
  world.check();
  ASSERT_EQ(1u, world.notifier.posted.size());
  // Without notes there is nothing to quote, so a fixed sentence fills the body instead of leaving
  // it blank.
  EXPECT_EQ("Download it when it suits you. Nothing installs until you say so.", world.notifier.posted[0].body);
}

TEST(UpdaterCheckTest, OffersOnlyWhatIsNewerThanTheApp) {
  const struct {
    const char* app;
    const char* feed;
    bool offered;
  } kCases[] = {
      {"1.2", "1.2.0", false}, {"1.9", "1.10", true},   {"1.99.99", "2", true},
      {"1.3", "1.2.9", false}, {"1.2.x", "9.9", false},  // an app version that does not read: nothing is newer
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.feed) + " against " + c.app);
    UpdaterWorld world(c.app);
    world.serveFeed(feedFor(c.feed));
    world.check();
    EXPECT_EQ(c.offered, world.updater().available().has_value());
    EXPECT_EQ(c.offered, world.updater().newest().has_value());
    // A list that reads counts as a good check even when it offers nothing.
    EXPECT_TRUE(world.updater().checkedAt());
  }
}

TEST(UpdaterCheckTest, SaysWhyACheckFailedAndKeepsWhatItHad) {
  UpdaterWorld world;
  world.serveFeed(feedFor("1.3.0"));
  world.check();
  const auto checkedAt = world.updater().checkedAt();
  // Two hours pass so that a failed check which wrongly stamped its own time would differ from the
  // saved checkedAt.
  world.clock.advance(7200);

  // This feed is newer and well formed apart from its plain http address, so the address alone can
  // be why it is refused.
  nlohmann::json plain = nlohmann::json::parse(feedFor("1.4.0"));
  plain["pkg"]["url"] = "http://releases.test/p.deb";
  // The trouble separates two failures. An answer that came but holds no usable list "did not
  // read"; bytes that are not HTTP count as not reaching the host. The 500 reply carries a good
  // feed in its body, so the status alone is enough to refuse it.
  const struct {
    const char* why;
    HttpsStandIn::Reply reply;
    const char* trouble;
  } kCases[] = {
      {"a server error", HttpsStandIn::reply(500, {}, feedFor("1.4.0")), "The release list did not read."},
      {"a portal's sign-in page", HttpsStandIn::reply(200, {}, "<html>sign in</html>"),
       "The release list did not read."},
      {"a list", HttpsStandIn::reply(200, {}, "[]"), "The release list did not read."},
      {"a plain http package", HttpsStandIn::reply(200, {}, plain.dump()), "The release list did not read."},
      {"a broken answer", HttpsStandIn::Reply{"nonsense\r\n\r\n", false}, "Could not reach releases.test."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    world.serve("/releases/linux.json", c.reply);
    world.check();
    EXPECT_EQ(c.trouble, world.updater().trouble());
    ASSERT_TRUE(world.updater().available());
    EXPECT_EQ("1.3.0", world.updater().available()->version);
    EXPECT_EQ(checkedAt, world.updater().checkedAt());
  }

  // A good check replaces the old result outright: it clears the trouble, withdraws 1.3.0 because
  // the list no longer names it, and moves checkedAt on.
  world.serveFeed(feedFor("1.2.0"));
  world.check();
  EXPECT_EQ(std::nullopt, world.updater().trouble());
  EXPECT_FALSE(world.updater().available());
  EXPECT_FALSE(world.updater().newest());
  EXPECT_EQ(world.clock.now(), world.updater().checkedAt());
}

// A host that begins its answer and sends the rest too slowly for the
// check's bound was reached: its list is said not to read.
TEST(UpdaterCheckTest, SaysAFeedThatTricklesPastItsBoundDidNotRead) {
  // Hands the sink the start of a JSON object and then fails, so the updater has seen part of an
  // answer by the time the error arrives. It is declared before the updater that uses it, and so
  // is destroyed after it.
  struct Trickling : ReleaseFetcher {
    Fetched get(const std::string&, std::uint64_t, const Sink& sink, std::chrono::milliseconds) override {
      const std::string piece = R"({"version": )";
      sink({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
      throw FetchError("Timeout was reached", true);
    }
  } trickling;
  UpdaterWorld world;
  // Built by hand because the fetcher is passed in through Outside; the other parts are borrowed
  // from the world, apart from a repeater of its own.
  Updater updater(world.settings, Updater::Outside{trickling, world.defaults, world.clock, world.processes,
                                                   world.notifier, std::make_unique<test::HandRepeater>()});
  bool finished = false;
  // Connected before check() is called, so the finish cannot slip by unheard.
  QObject::connect(&updater, &Updater::checkFinished, [&] { finished = true; });
  updater.check();
  ASSERT_TRUE(testing::waitFor([&] { return finished; }));
  EXPECT_EQ("The release list did not read.", updater.trouble());
  EXPECT_FALSE(updater.checkedAt());
}

TEST(UpdaterCheckTest, SaysTheHostWasNotReachedWhenNothingAnswers) {
  UpdaterWorld world;
  world.settings.host = "localhost:1";  // a port nothing listens on
  world.check();
  EXPECT_EQ("Could not reach localhost:1.", world.updater().trouble());
  EXPECT_FALSE(world.updater().checkedAt());
}

TEST(UpdaterCheckTest, LaterPutsAVersionOffForADay) {
  UpdaterWorld world;
  world.serveFeed(feedFor("1.3.0"));
  world.check();
  Updater& updater = world.updater();
  updater.later();
  EXPECT_FALSE(updater.available());
  EXPECT_EQ(UpdateStep{}, updater.step());
  // The record holds both version and time, because the put-off applies to this version alone and
  // runs out.
  EXPECT_EQ((nlohmann::json{{"version", "1.3.0"}, {"at", world.clock.now()}}), world.defaults.values["updates.later"]);

  // One second short of a day, the offer is still held back while newest keeps the release. The
  // next second makes 86400, and the offer returns.
  world.clock.advance(86399);
  world.check();
  EXPECT_FALSE(updater.available());
  EXPECT_TRUE(updater.newest());

  world.clock.advance(1);
  world.check();
  ASSERT_TRUE(updater.available());
  EXPECT_EQ("1.3.0", updater.available()->version);

  // Putting off one version never holds back the next.
  updater.later();
  world.serveFeed(feedFor("1.4.0"));
  world.check();
  ASSERT_TRUE(updater.available());
  EXPECT_EQ("1.4.0", updater.available()->version);
}

// Whole and fractional seconds both count as a time. A record with a missing or mistyped part is
// treated as no put-off at all, so damaged defaults cannot hide a release. At exactly 86400
// seconds old, a good record has expired too.
TEST(UpdaterCheckTest, ReadsOnlyAWellFormedPutOff) {
  const struct {
    const char* why;
    nlohmann::json later;
    bool putOff;
  } kCases[] = {
      {"this version, an hour ago", {{"version", "1.3.0"}, {"at", 1'700'000'000 - 3600.5}}, true},
      {"a whole number of seconds", {{"version", "1.3.0"}, {"at", 1'700'000'000 - 3600}}, true},
      {"another version", {{"version", "1.2.9"}, {"at", 1'700'000'000}}, false},
      {"a day ago", {{"version", "1.3.0"}, {"at", 1'700'000'000 - 86400}}, false},
      {"no time", {{"version", "1.3.0"}}, false},
      {"a time as text", {{"version", "1.3.0"}, {"at", "1700000000"}}, false},
      {"a version as a number", {{"version", 1.3}, {"at", 1'700'000'000}}, false},
      {"not a dictionary", "1.3.0", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    UpdaterWorld world;
    world.clock.set(1'700'000'000);
    // Planted directly in the defaults, as if an earlier run had left it there.
    world.defaults.values["updates.later"] = c.later;
    world.serveFeed(feedFor("1.3.0"));
    world.check();
    EXPECT_EQ(c.putOff, !world.updater().available());
    // Proves that the feed was read, so a missing offer is due to the put-off and not to a failed
    // check.
    EXPECT_TRUE(world.updater().newest());
  }
}

TEST(UpdaterCheckTest, AsksForNotificationsAgainWhileTheyAreDeclined) {
  UpdaterWorld world;
  world.notifier.allowed = false;
  world.serveFeed(feedFor("1.3.0"));
  world.check();
  world.check();
  EXPECT_EQ(2, world.notifier.asked);
  EXPECT_TRUE(world.notifier.posted.empty());
  // The version is not marked as notified while nothing could be posted, so it can still be
  // announced once notices are allowed.
  EXPECT_EQ(0u, world.defaults.values.count("updates.notified"));
  EXPECT_TRUE(world.updater().available());
}

TEST(UpdaterCheckTest, ChecksAtStartThenWhenTheLastGoodCheckIsADayOld) {
  UpdaterWorld world;
  // The first answers are unreadable on purpose, to see how the timer behaves before any check has
  // succeeded.
  world.serveFeed("not json");
  Updater& updater = world.updater();
  updater.start();
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return world.checks == 1; }));
  ASSERT_NE(nullptr, world.repeater);
  EXPECT_EQ(std::chrono::seconds(3600), world.repeater->interval);
  updater.start();  // once only
  // Still one read after the second start(), which must not begin another check.
  EXPECT_EQ(1, world.feedReads());

  // A failed check leaves no time behind, so every hour tries again.
  const auto tick = [&] {
    // Counted before the task runs, so that the wait ends on a check this tick caused and not on
    // an earlier one.
    const int before = world.checks;
    world.clock.advance(3600);
    world.repeater->task();
    return vellacort::testing::waitFor([&] { return world.checks > before; }, std::chrono::seconds(5));
  };
  ASSERT_TRUE(tick());
  EXPECT_EQ(2, world.feedReads());
  world.serveFeed(feedFor("1.3.0"));
  ASSERT_TRUE(tick());
  EXPECT_EQ(3, world.feedReads());
  ASSERT_TRUE(updater.checkedAt());

  // Within a day of a good check the hourly look does nothing.
  for (int hour = 1; hour < 24; ++hour) {
    world.clock.advance(3600);
    world.repeater->task();
  }
  // The loop covers 23 hours, or 82800 seconds, and reads nothing. The tick after it brings the
  // age to 86400, and the feed is read again.
  EXPECT_EQ(3, world.feedReads());
  ASSERT_TRUE(tick());
  EXPECT_EQ(4, world.feedReads());
}

TEST(UpdaterCheckTest, StaysOffWithoutAVersionOrWithAHomeOfItsOwn) {
  {
    UpdaterWorld world;
    world.settings.ownHome = true;
    world.serveFeed(feedFor("1.3.0"));
    world.updater().start();
    // start() gave the repeater no task and, on the next line, the notifier no responder, so
    // nothing runs unasked.
    EXPECT_FALSE(world.repeater->task);
    EXPECT_FALSE(world.notifier.responder);
    world.check();  // "Check now" still reads the feed
    EXPECT_EQ(1, world.feedReads());
    EXPECT_TRUE(world.updater().available());
  }
  {
    // With no app version at all, even a check by hand reads nothing. That differs from a version
    // that does not parse, such as "1.2.x", where the feed is still read and the time kept.
    UpdaterWorld world(std::nullopt);
    world.serveFeed(feedFor("1.3.0"));
    world.updater().start();
    EXPECT_FALSE(world.repeater->task);
    world.check();
    EXPECT_EQ(0, world.feedReads());
    EXPECT_FALSE(world.updater().checkedAt());
  }
}

// A localised desktop names its Downloads folder in the person's
// user-dirs.dirs; the package is kept there.
TEST(UpdaterCheckTest, KeepsThePackageInTheDownloadsFolderTheDesktopNames) {
  const vellacort::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "config");
  // $HOME is written as plain text, so the code that reads the file has to expand it.
  std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  ::unsetenv("XDG_DOWNLOAD_DIR");
  // The home folder is never created here, so builtIn() must name the Downloads path without
  // needing it to exist.
  EXPECT_EQ(Updater::builtIn().downloads, (dir.path() / "home" / "Descargas").string());
}

TEST(UpdaterCheckTest, AnswersTheNotificationsButtons) {
  UpdaterWorld world;
  world.serveFeed(feedFor("1.3.0"));
  Updater& updater = world.updater();
  updater.start();
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return updater.available().has_value(); }));
  // In a normal world start() also installs the responder; the calls below stand for the person's
  // clicks.
  ASSERT_TRUE(world.notifier.responder);
  int visits = 0;
  QObject::connect(&updater, &Updater::visitRequested, [&] { ++visits; });

  // An empty action is a click on the notice itself: it asks for a visit and leaves the offer in
  // place. LATER does the reverse, storing the put-off without a visit, so the count stays at 1.
  world.notifier.responder("update-1.3.0", "");
  EXPECT_EQ(1, visits);
  world.notifier.responder("update-1.3.0", "LATER");
  EXPECT_FALSE(updater.available());
  EXPECT_EQ("1.3.0", world.defaults.values["updates.later"]["version"]);
  EXPECT_EQ(1, visits);
}

}  // namespace
}  // namespace vellacort::app
