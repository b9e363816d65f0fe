// What the app says matches what is so: a home removed offers only what makes
// a new one, in every place that offers a button, and says what the new one
// resets; a socket file removed under the app's running child is not a
// service that does not run; a journal the service cannot write, and an
// ending the app could not keep, are said.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QDateTime>

#include "app/setup/SetupViews.hpp"
#include "support/PaneWorld.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;

constexpr QSize kServicePage{900, 640};
constexpr QSize kSetupSize{720, 560};

// Gone is a model whose service answered on a home that was then removed
// under it, with the service gone with it.
struct Gone {
  explicit Gone(json status = ModelWorld::statusReply(1)) : panes(options(home.path() / "home")) {
    std::filesystem::create_directories(home.path() / "home");
    panes.serve(std::move(status));
    panes.model().start();
    std::filesystem::remove_all(home.path() / "home");
    panes.world.down();
    panes.model().refresh();
  }
  static ModelWorld::Options options(const std::filesystem::path& home) {
    ModelWorld::Options made;
    made.home = home;
    made.modelSeesHome = true;
    return made;
  }
  testing::TempDir home;
  PaneWorld panes;
};

TEST(WhatIsSoTest, AHomeRemovedOffersOnlyANewFolderWhereverAButtonIsOffered) {
  Gone gone;
  AppModel& model = gone.panes.model();
  ASSERT_TRUE(model.homeGone());
  ASSERT_TRUE(model.lastError().has_value());
  // Settings' background service section: the same button as the home page.
  model.visit(Spot::Pane::settings, Spot::Section::service);
  auto& settings = gone.panes.show("SettingsPane", kServicePage);
  EXPECT_EQ("Make a new folder", settings.text("label", &settings.find("service-start")));
  EXPECT_EQ(*model.lastError(), settings.text("service-error"));
  // The pair screen's button.
  SetupViews::registerTypes();
  model.setFlow(Onboarding(Onboarding::Step::pair, Onboarding::Mode::firstRun));
  auto& setup = gone.panes.show("SetupView", kSetupSize, false, "still: true");
  QQuickItem& retry = setup.find("retry-service");
  EXPECT_EQ("Make a new folder", setup.text("label", &retry));
  // Pressed, it makes the new home (init), as the home page's does.
  EXPECT_TRUE(gone.panes.world.processes.runs.empty());
  setup.click(retry);
  ASSERT_EQ(gone.panes.world.processes.runs.size(), 1u);
  EXPECT_EQ(gone.panes.world.processes.runs.front().arguments, (std::vector<std::string>{"init", "--quiet"}));
}

// Phones must pair again only where there were some: a home the service
// said had none is told of the new identity alone.
TEST(WhatIsSoTest, AHomeRemovedThatHadNoPhoneIsNotToldPhonesMustPairAgain) {
  for (const int phones : {0, 1, 2}) {
    SCOPED_TRACE(phones);
    json status = ModelWorld::statusReply(phones);
    status["max_phones"] = 3;
    Gone gone(status);
    ASSERT_TRUE(gone.panes.model().homeGone());
    const QString said = gone.panes.model().lastError().value_or("");
    EXPECT_TRUE(said.contains("A new folder gives this computer a new identity")) << said.toStdString();
    EXPECT_EQ(phones > 0, said.contains("pair again")) << said.toStdString();
    EXPECT_EQ(phones > 0, said.contains("no paired phone")) << said.toStdString();
  }
}

TEST(WhatIsSoTest, TheSentenceOfAHomeRemovedSaysWhatANewOneResets) {
  // As the service answers: its "listen" setting, and the addresses a
  // phone can reach, which leave out those only this computer reaches.
  const struct {
    const char* why;
    json listen;
    json addresses;
    bool resets;
  } kCases[] = {
      {"on this computer alone", json{"127.0.0.1"}, json::array(), true},
      {"on this computer alone, by IPv6", json{"::1"}, json::array(), true},
      {"on this computer alone, at both", json{"127.0.0.1", "::1"}, json::array(), true},
      {"on the local network too", json{"127.0.0.1", "192.168.1.20"}, json{"192.168.1.20:8645"}, false},
      {"as a new one does", json{"auto"}, json{"192.168.1.20:8645"}, false},
      {"as a new one does, with no network up", json{"auto"}, json::array(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json status = ModelWorld::statusReply(1);
    status["listen"] = c.listen;
    status["addresses"] = c.addresses;
    Gone gone(status);
    const QString said = gone.panes.model().lastError().value_or("");
    EXPECT_TRUE(said.contains("every phone must pair again")) << said.toStdString();
    EXPECT_EQ(said.contains("listened on this computer alone, a new one listens on the local network as well"),
              c.resets)
        << said.toStdString();
  }
}

// The socket file removed under the app's own child, which still runs: the
// service is not answering, not "not running"; with no child of the app's
// running, nothing listening in the home is a service that does not run.
TEST(WhatIsSoTest, ASocketFileRemovedUnderARunningChildIsNotAServiceThatDoesNotRun) {
  for (const bool child : {true, false}) {
    SCOPED_TRACE(child ? "the app's child runs" : "no child of the app's");
    testing::TempDir home;
    ModelWorld world({.home = home.path(), .modelSeesHome = true});
    if (child) {
      world.supervisor().runForThisSession();
    }
    world.up(ModelWorld::statusReply(1));
    world.model().start();
    ASSERT_TRUE(world.model().status().running);
    // The home holds no socket file (removed), and the service stops answering.
    world.down();
    world.model().refresh();
    EXPECT_FALSE(world.model().status().running);
    EXPECT_EQ(world.model().headline(), child ? "The service is not answering" : "The service is not running");
    EXPECT_EQ(world.model().serviceEnded(), !child);
  }
}

TEST(WhatIsSoTest, AJournalTheServiceCannotWriteIsSaidWithItsReason) {
  json status = ModelWorld::statusReply(1);
  status["secrets"] = {"github"};
  status["journal"] = {{"writing", false},
                       {"failing_since", QDateTime(QDate(2026, 12, 16), QTime(14, 3)).toSecsSinceEpoch()},
                       {"reason", "No space left on device"},
                       {"lines_lost", 12}};
  PaneWorld panes;
  panes.world.service->replies["journal.tail"] = {{"ok", true}, {"lines", json::array()}};
  panes.serve(status);
  const QString sentence =
      "The service cannot write its journal: No space left on device (since 14:03, 12 lines lost). The log shows "
      "nothing new until it can.";
  EXPECT_EQ(panes.model().status().journalSentence(), sentence);
  EXPECT_EQ(panes.model().detail(), sentence);
  auto& log = panes.show("LogPane", {560, 600});
  EXPECT_TRUE(log.find("log-trouble").isVisible());
  EXPECT_EQ(sentence, log.text("log-trouble"));
  EXPECT_FALSE(log.find("log-empty").isVisible()) << "a log that cannot be written said there is nothing yet";
  log.keep("log-journal-failing");

  // Writing again, it says nothing of it.
  status["journal"] = {{"writing", true}};
  panes.serve(status);
  EXPECT_EQ(panes.model().status().journalSentence(), "");
  EXPECT_EQ(panes.model().detail(), "Nothing held here.");
  auto& again = panes.show("LogPane", {560, 600});
  EXPECT_FALSE(again.find("log-trouble").isVisible());
  EXPECT_TRUE(again.find("log-empty").isVisible());
}

// The service's word on its journal, whatever shape it takes: only a
// journal that says it is not writing is said to fail, and its reason is
// shown fit to show.
TEST(WhatIsSoTest, TheJournalsWordIsReadWhateverItsShape) {
  const struct {
    const char* why;
    json journal;
    QString trouble;
  } kCases[] = {
      {"writing", json{{"writing", true}}, ""},
      {"no word", json::object(), ""},
      {"not an object", json("full"), ""},
      {"failing without a reason", json{{"writing", false}}, "it cannot be written"},
      {"a reason over two lines", json{{"writing", false}, {"reason", "Input/output error\nNo space left on device"}},
       "No space left on device"},
      {"a reason with controls", json{{"writing", false}, {"reason", "No space\x1b[31m left"}}, "No space [31m left"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json reply = ModelWorld::statusReply(1);
    reply["journal"] = c.journal;
    EXPECT_EQ(Status::from(reply).journalTrouble, c.trouble);
  }
}

// An ending of the app's child that the home cannot keep (a full disk) is
// shown in this run, and the sentence that tells of it says it was not kept.
TEST(WhatIsSoTest, AnEndingThatCouldNotBeKeptIsSaidToBe) {
  testing::TempDir home;
  ModelWorld world({.ownHome = true, .home = home.path(), .modelSeesHome = true});
  world.model().start();
  world.supervisor().runForThisSession();
  // The file's temporary name taken by a folder: every write of it fails.
  std::filesystem::create_directories(home.path() / "service-endings.log.tmp" / "x");
  world.processes.told->ending = platform::Ending{.status = 1, .signal = {}, .errors = "disk full\n"};
  world.processes.told->ended = true;
  const auto rows = world.model().journal().size();
  world.supervisor().checkChild();
  EXPECT_EQ(world.model().journal().size(), rows + 1);
  const QString said = world.model().lastError().value_or("");
  EXPECT_TRUE(said.startsWith("The service ended with exit status 1.")) << said.toStdString();
  EXPECT_TRUE(said.contains("This app could not keep that in the service's folder (")) << said.toStdString();
  EXPECT_TRUE(said.endsWith("so the log shows it only until Quit.")) << said.toStdString();
}

}  // namespace
}  // namespace vellacort::app
