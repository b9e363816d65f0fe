// The app's sight of the service's home: every look runs off the main
// thread, one of each kind at a time, and a look that does not land within
// a tick says the folder does not answer; over a file layer that blocks, the
// model's event loop keeps turning, it says so, and it can be ended while
// the looks still wait.
#include "app/core/HomeSight.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/setup/SetupViews.hpp"
#include "support/FakeScheduler.hpp"
#include "support/ModelWorld.hpp"
#include "support/QtApp.hpp"
#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;
using testing::ModelWorld;

// HeldOffThread runs nothing until the test lands what it holds, as a
// folder that does not answer holds every look until it does.
class HeldOffThread final : public OffThread {
 public:
  explicit HeldOffThread(std::vector<Job>& held) : held_(held) {}
  void carry(Job job) override { held_.push_back(std::move(job)); }

 private:
  std::vector<Job>& held_;
};

// landAll lets every held look run and land, in order.
void landAll(std::vector<OffThread::Job>& held) {
  auto now = std::exchange(held, {});
  for (auto& job : now) {
    if (auto landing = job()) {
      landing();
    }
  }
}

// ScriptedFiles is a file layer that answers from fields, counting asks.
struct ScriptedFiles final : HomeFiles {
  Folder folder() override {
    ++looks;
    return there;
  }
  bool socketThere() override { return socket; }
  std::optional<qsizetype> phones() override { return 1; }
  std::vector<std::string> endedRows() override { return {}; }
  bool saveEndedRows(const std::vector<std::string>& rows, std::string& why) override {
    saved.push_back(rows);
    why = refusal;
    return refusal.empty();
  }
  std::atomic<int> looks{0};
  Folder there = Folder::there;
  bool socket = true;
  std::string refusal;
  std::vector<std::vector<std::string>> saved;
};

struct HeldSight {
  HeldSight() {
    testing::qtApp();
    auto scripted = std::make_shared<ScriptedFiles>();
    files = scripted.get();
    sight = std::make_unique<HomeSight>(HomeSight::Outside{.home = "/mnt/share/Vellacort",
                                                           .files = std::move(scripted),
                                                           .offThread = std::make_unique<HeldOffThread>(held),
                                                           .scheduler = &scheduler});
  }
  std::vector<OffThread::Job> held;
  testing::FakeScheduler scheduler;
  ScriptedFiles* files = nullptr;
  std::unique_ptr<HomeSight> sight;
};

TEST(HomeSightTest, ALookAskedWhileOneIsOutJoinsIt) {
  HeldSight world;
  int landed = 0;
  world.sight->look([&] { ++landed; });
  world.sight->look([&] { ++landed; });
  EXPECT_EQ(world.held.size(), 1u);
  EXPECT_FALSE(world.sight->looked());
  landAll(world.held);
  EXPECT_EQ(world.files->looks, 1);
  EXPECT_EQ(landed, 2);
  EXPECT_TRUE(world.sight->looked());
  EXPECT_EQ(world.sight->folder(), HomeFiles::Folder::there);
  EXPECT_TRUE(world.sight->socketThere());
  EXPECT_TRUE(world.sight->seenThere());
  // Gone later: seen there before, so it was removed.
  world.files->there = HomeFiles::Folder::absent;
  world.sight->look();
  landAll(world.held);
  EXPECT_EQ(world.sight->folder(), HomeFiles::Folder::absent);
  EXPECT_FALSE(world.sight->socketThere());
  EXPECT_TRUE(world.sight->seenThere());
}

TEST(HomeSightTest, ALookOutForATickMakesItSlowUntilItLands) {
  HeldSight world;
  int changes = 0;
  QObject::connect(world.sight.get(), &HomeSight::slowChanged, [&] { ++changes; });
  world.sight->look();
  world.scheduler.advance(HomeSight::kAnswerWait - 1ms);
  EXPECT_FALSE(world.sight->slow());
  world.scheduler.advance(1ms);
  EXPECT_TRUE(world.sight->slow());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(world.sight->slowSentence(),
            "The service's folder /mnt/share/Vellacort does not answer: the drive or network folder it is on may "
            "have stalled. This app keeps looking, and Quit still works.");
  // More looks meanwhile join the one out: nothing piles up.
  for (int tick = 0; tick < 5; ++tick) {
    world.sight->look();
    world.sight->phones({});
    world.scheduler.advance(HomeSight::kAnswerWait);
  }
  EXPECT_EQ(world.held.size(), 2u);
  EXPECT_EQ(changes, 1);
  landAll(world.held);
  EXPECT_FALSE(world.sight->slow());
  EXPECT_EQ(changes, 2);
}

TEST(HomeSightTest, AProgramThatTakesItsTimeIsNotAFolderThatStalls) {
  HeldSight world;
  world.sight->run<int>("init", false, [] { return 0; }, {});
  world.scheduler.advance(10 * HomeSight::kAnswerWait);
  EXPECT_FALSE(world.sight->slow());
}

TEST(HomeSightTest, RowsAskedToBeSavedWhileASaveRunsAreSavedNextTheNewestOnly) {
  HeldSight world;
  std::vector<std::pair<bool, std::string>> told;
  const auto tell = [&](bool kept, const std::string& why) { told.emplace_back(kept, why); };
  world.sight->saveEndedRows({"a"}, tell);
  world.sight->saveEndedRows({"a", "b"}, tell);
  world.sight->saveEndedRows({"a", "b", "c"}, tell);
  landAll(world.held);
  landAll(world.held);
  EXPECT_TRUE(world.held.empty());
  EXPECT_EQ(world.files->saved, (std::vector<std::vector<std::string>>{{"a"}, {"a", "b", "c"}}));
  EXPECT_EQ(told.size(), 3u);
  world.files->refusal = "No space left on device";
  world.sight->saveEndedRows({"d"}, tell);
  landAll(world.held);
  EXPECT_EQ(told.back(), std::make_pair(false, std::string("No space left on device")));
}

// BlockingFiles is a file layer every call of which blocks, as a call into a
// folder whose server stopped answering does, until the test opens it.
class BlockingFiles final : public HomeFiles {
 public:
  Folder folder() override {
    wait();
    return Folder::there;
  }
  bool socketThere() override {
    wait();
    return true;
  }
  std::optional<qsizetype> phones() override {
    wait();
    return 1;
  }
  std::vector<std::string> endedRows() override {
    wait();
    return {};
  }
  bool saveEndedRows(const std::vector<std::string>&, std::string&) override {
    wait();
    return true;
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int waiting() const { return waiting_; }

 private:
  void wait() {
    ++waiting_;
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::atomic<int> waiting_{0};
};

// The model on a home whose file layer blocks, its looks on threads of
// their own and its waits on Qt's timers, as in the app: the event loop
// keeps turning, the model says within a tick or two that the folder does
// not answer, the status of a service that answers still lands, and the
// model, its supervisor and its sight are ended (as Quit ends them) at once
// while every look still waits.
TEST(HomeSightTest, AHomeThatBlocksHoldsNeitherTheEventLoopNorTheEnd) {
  testing::qtApp();
  auto files = std::make_shared<BlockingFiles>();
  auto sight = std::make_unique<HomeSight>(HomeSight::Outside{.home = "/mnt/share/Vellacort",
                                                              .files = files,
                                                              .offThread = OffThread::detached(),
                                                              .scheduler = &Scheduler::qt()});
  auto world = std::make_unique<ModelWorld>(ModelWorld::Options{.modelSeesHome = true, .sight = sight.get()});
  world->up(ModelWorld::statusReply(1));
  AppModel& model = world->model();
  bool read = false;
  model.afterHomeRead(500ms, [&] { read = true; });
  model.start();
  // The model's own ticks run on the fake scheduler; the sight's wait on Qt's.
  int turns = 0;
  QTimer turning;
  QObject::connect(&turning, &QTimer::timeout, [&] {
    ++turns;
    world->scheduler.advance(AppModel::kTickInterval / 4);
  });
  turning.start(50);
  EXPECT_TRUE(testing::waitFor([&] { return model.homeSlow(); }, 10s)) << "the model never said the folder stalls";
  EXPECT_GT(turns, 10);
  EXPECT_TRUE(read) << "launch would have waited on the folder for ever";
  EXPECT_GE(files->waiting(), 1);
  EXPECT_TRUE(model.status().running);
  EXPECT_EQ(model.detail(), sight->slowSentence());
  // The headline agrees with the sentence under it, and so do the tray's
  // popover and the sidebar: no green dot, no "Running".
  EXPECT_EQ(model.headline(), "The service's folder does not answer");
  {
    SetupViews::registerTypes();
    testing::SceneOptions options;
    options.size = QSize(300, 420);
    options.objects = {{"world", &model}};
    testing::QuickScene popover("import QtQuick\nPopoverView { width: 300; height: 420; app: world }", options);
    EXPECT_EQ("The service's folder does not answer", popover.text("popover-headline"));
    EXPECT_EQ(sight->slowSentence(), popover.text("popover-detail"));
    EXPECT_EQ(popover.brand().waiting().rgba(), popover.color("popover-dot").rgba());
    testing::QuickScene sidebar("import QtQuick\nSidebar { width: 212; height: 600; model: world }", options);
    EXPECT_EQ("Folder not answering", sidebar.text("sidebar-state-text"));
    EXPECT_EQ(sidebar.brand().waiting().rgba(), sidebar.color("sidebar-state-dot").rgba());
  }

  const auto ending = std::chrono::steady_clock::now();
  turning.stop();
  world.reset();
  sight.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
  EXPECT_GE(files->waiting(), 1);
  // The folder answers at last: the threads end with nothing to land on.
  files->open();
  EXPECT_TRUE(testing::waitFor([&] { return files->waiting() == 0; }, 10s));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace vellacort::app
