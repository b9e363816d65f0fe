// The real app on a real desktop (an X server of the test's own, openbox and
// a tray) whose service home lives on a folder that stops answering, as a
// network or FUSE folder does when its server hangs: the app's windows, its
// tray and its quitting must never wait on that folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "XScreen.hpp"
#include "XServer.hpp"
#include "app/core/HomeSight.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "platform/DirCloudStore.hpp"
#include "platform/Processes.hpp"
#include "support/Child.hpp"
#include "support/ChildrenOf.hpp"
#include "support/HeldFolder.hpp"
#include "support/MountSpace.hpp"
#include "support/Poll.hpp"
#include "support/ProcText.hpp"
#include "support/StalledFolder.hpp"
#include "support/StallingFile.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

// kLimit bounds each wait for the app, generous for a sanitized app sharing
// a busy core with its X server and the test.
constexpr auto kLimit = 60s;

bool present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Desk is an X server on a free display with openbox framing its windows and
// the test as its tray, and a service home made by the service's own init,
// listening on the loopback address only.
struct Desk {
  testing::TempDir dir;
  std::string home = (dir.path() / "home").string();
  std::string runtime = (dir.path() / "runtime").string();
  XServer x;
  std::unique_ptr<XScreen> screen;

  void up() {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(x.start("1280x800", true, dir.path()));
    screen = std::make_unique<XScreen>(x.display());
    ASSERT_TRUE(screen->open());
    ASSERT_TRUE(screen->hostTray());

    const auto made = platform::Processes::system().run({.program = testing::serviceBinary(),
                                                         .arguments = {"init", "--quiet"},
                                                         .environment = {{"VELLACORT_HOME", home}}});
    ASSERT_EQ(made.status, 0) << made.err;
    nlohmann::json config = nlohmann::json::parse(std::ifstream(home + "/config.json"));
    config["listen"] = nlohmann::json::array({"127.0.0.1"});
    config["listen_port"] = 0;
    std::ofstream(home + "/config.json", std::ios::trunc) << config.dump(2);
  }

  // traced is where the app writes its output and its trace.
  std::string traced = (dir.path() / "app.trace").string();

  // app starts the app, traced, with its runtime folder `own` (the desk's
  // when empty), as a launch from another session has another. A
  // sanitized app checks for leaks as it ends by stopping every thread,
  // which a thread stuck in a folder that stalls never lets it do: that
  // check is left to the tests whose folders answer.
  std::unique_ptr<e2e::Child> app(const std::string& own = {}, bool stalls = false) {
    return std::make_unique<e2e::Child>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", testing::appBinary(), traced},
        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                           {"VELLACORT_HOME", home},
                                           {"VELLACORT_DEBUG", "1"},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                           {"XDG_RUNTIME_DIR", own.empty() ? runtime : own},
                                           {"ASAN_OPTIONS", stalls ? "detect_leaks=0" : leakCheck()}});
  }

  // leakCheck is this test's own leak-check setting, passed on.
  static std::string leakCheck() {
    const char* own = std::getenv("ASAN_OPTIONS");
    return own != nullptr ? own : "";
  }

  // said is true once the traced app has written a line holding `text`.
  bool said(const std::string& text, std::chrono::milliseconds limit) {
    return testing::pollUntil(
        [&] {
          std::ifstream in(traced);
          std::stringstream all;
          all << in.rdbuf();
          return all.str().find(text) != std::string::npos;
        },
        limit);
  }

  ~Desk() { screen.reset(); }
};

// serving gives the app's child that runs the service's "serve", or nothing.
std::optional<std::string> serving(pid_t app) {
  for (const std::string& child : testing::childrenOf(app)) {
    if (testing::procText("/proc/" + child + "/cmdline").find(std::string("\0serve\0", 7)) != std::string::npos) {
      return child;
    }
  }
  return std::nullopt;
}

// changed is the share of the pixels of `area` that differ between two
// pictures.
double changed(const QImage& before, const QImage& after, const QRect& area) {
  long differ = 0;
  long all = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      ++all;
      differ += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
    }
  }
  return all == 0 ? 0 : static_cast<double>(differ) / static_cast<double>(all);
}

// waits says where each thread of process `pid` is (its state and the
// kernel function it waits in), for a failure's message: a wait that
// outlives its bound shows whether it is in the stalled folder.
std::string waits(const std::string& pid) {
  std::string out = "process " + pid + ":";
  std::error_code gone;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", gone)) {
    const std::string stat = testing::procText((task.path() / "stat").string());
    const std::size_t nameEnd = stat.rfind(')');
    const std::size_t nameStart = stat.find('(');
    if (nameEnd == std::string::npos || nameStart == std::string::npos || stat.size() < nameEnd + 3) {
      continue;
    }
    out += " [" + stat.substr(nameStart + 1, nameEnd - nameStart - 1) + " " + stat[nameEnd + 2] + " " +
           testing::procText((task.path() / "wchan").string()) + "]";
  }
  return gone ? out + " gone" : out;
}

// iconOpensPopover presses the tray icon the desk shows at its top-left
// corner and waits for the popover to be drawn under it.
bool iconOpensPopover(Desk& desk) {
  const QRect popover(0, 30, 260, 180);
  const QImage before = desk.screen->grab();
  desk.screen->click(11, 11);
  return testing::pollUntil([&] { return changed(before, desk.screen->grab(), popover) > 0.2; }, kLimit);
}

// The home's folder stops answering under the app and its running service
// (every look into it waits in the kernel, as on a network folder whose
// server hangs): within a few ticks the app says the folder does not
// answer, its tray icon still opens the popover, and the desktop's
// terminate still ends it, with its service, while every look at the
// folder is still waiting. Whatever the app held open in the home stalls
// too, as it does on such a folder (an "app.lock" there answers until the
// stall, then never): the app ends all the same, within the service's
// grace, the folder still stalling.
TEST(LiveHomeTest, AFolderThatStallsHoldsNeitherTheWindowsNorTheTrayNorQuit) {
  Desk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  testing::StallingFile held(desk.home + "/app.lock");
  if (!held.served()) {
    GTEST_SKIP() << "a file in the home cannot be made to stall here: " << held.reason();
  }
  auto app = desk.app({}, true);
  // A process waiting on the file cannot be reaped until the file is let
  // go: that goes first, whatever the test found.
  struct LetGo {
    testing::StallingFile& file;
    ~LetGo() { file.release(); }
  } letGo{held};
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(desk.screen->dockIcon(kLimit)) << "the app gave the tray no icon";
  ASSERT_TRUE(desk.said("service running=true", kLimit)) << "the app's service did not come up";
  const auto service = serving(app->pid());
  ASSERT_TRUE(service) << "the app started no service";
  ASSERT_TRUE(testing::pollUntil([&] { return desk.screen->window("Set up Vellacort").has_value(); }, kLimit))
      << "no window is shown";

  testing::StalledFolder stall(desk.home);
  if (!stall.stalled()) {
    app->signal(SIGTERM);
    app->finish(kLimit);
    GTEST_SKIP() << "the home's folder cannot be made to stall here: " << stall.reason();
  }
  held.stall();
  // seen is what the test saw of the app and its service, for a wait that
  // fails: every wait here is bounded, and says where they were.
  const auto seen = [&] {
    return "\n" + waits(std::to_string(app->pid())) + "\n" + waits(*service) +
           "\nrequests to the stalled file: " + std::to_string(held.asked());
  };
  EXPECT_TRUE(desk.said("the service's home does not answer", kLimit))
      << "the app did not say its home's folder does not answer" << seen();

  // The tray still opens the popover under its icon.
  EXPECT_TRUE(iconOpensPopover(desk)) << "the tray icon opened no popover while the home stalls" << seen();

  // Quit as the desktop asks it ends the app, the looks at the folder
  // still waiting; the service it started ends with it.
  const auto asked = std::chrono::steady_clock::now();
  app->signal(SIGTERM);
  const int quit = app->finish(kLimit);
  EXPECT_EQ(quit, 0) << "the app did not quit while its home stalls" << (quit == -1 ? seen() : "");
  const auto took = std::chrono::steady_clock::now() - asked;
  ::testing::Test::RecordProperty(
      "quit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // The service, stuck in the folder as it stops, is killed after its
  // grace; nothing else may hold the app up.
  EXPECT_LT(took, ServiceSupervisor::kEndGrace + platform::Child::kKillWait + 20s);
  EXPECT_TRUE(stall.stalled());
  EXPECT_TRUE(testing::pollUntil([&] { return !present("/proc/" + *service); }, kLimit))
      << "the app's service " << *service << " outlived the app\n"
      << waits(*service);
  stall.release();
}

// The service's cloud folder is on a drive whose server takes the
// service's look and never answers (sshfs with its server gone): no signal
// ends the thread held there, so the service, once stopped, lingers as a
// process until the drive answers. The app's Quit does not wait on it: the
// service has stopped and let go of its home, and the app is gone within
// a second or two, the service's process still held; once the drive
// answers, it ends.
TEST(LiveHomeTest, AQuitWhileTheServicesCloudDriveHoldsALookEndsTheAppAtOnce) {
  Desk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  nlohmann::json config = nlohmann::json::parse(std::ifstream(desk.home + "/config.json"));
  config["cloud"]["enabled"] = true;
  std::ofstream(desk.home + "/config.json", std::ios::trunc) << config.dump(2);
  const std::string cloud = (desk.dir.path() / "cloud").string();
  std::filesystem::create_directory(cloud);
  // The app, and the service it starts, find the folder as a person's
  // setting names it.
  struct Named {
    explicit Named(const std::string& folder) { ::setenv(platform::DirCloudStore::kEnvironmentKey, folder.c_str(), 1); }
    ~Named() { ::unsetenv(platform::DirCloudStore::kEnvironmentKey); }
  } named(cloud);
  // The drive is mounted where only this test and what it starts see it.
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  std::unique_ptr<e2e::Child> app;  // before the drive, which lets go first, so every process can end
  testing::HeldFolder drive(cloud);
  if (!drive.held()) {
    GTEST_SKIP() << "no drive that holds its requests can be mounted here: " << drive.reason();
  }
  app = desk.app({}, true);
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(desk.said("service running=true", kLimit)) << "the app's service did not come up";
  const auto service = serving(app->pid());
  ASSERT_TRUE(service) << "the app started no service";
  ASSERT_TRUE(testing::pollUntil([&] { return drive.taken() > 0; }, kLimit))
      << "the service never reached into the drive";

  const auto asked = std::chrono::steady_clock::now();
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(kLimit), 0) << "the app did not quit while its service's drive hangs";
  const auto took = std::chrono::steady_clock::now() - asked;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  ::testing::Test::RecordProperty("quit_ms", static_cast<int>(ms));
  std::cout << "[ figures  ] the app's Quit with its service held in the drive: " << ms << " ms\n";
  // Far less than the grace a service that does not stop is given.
  EXPECT_LT(took, ServiceSupervisor::kEndGrace);
  EXPECT_TRUE(present("/proc/" + *service)) << "nothing was held in the drive after all";
  drive.release();
  EXPECT_TRUE(testing::pollUntil([&] { return !present("/proc/" + *service); }, kLimit))
      << "the app's service " << *service << " outlived the drive's hang";
}

// The app started on a home whose folder already stalls (its network
// folder hung before the person logged in): a window shows within a
// second or two of the guard's and the home's bounds, the tray takes its
// icon and opens the popover, the app says the folder does not answer and
// starts no service there, and the popover's Quit, reached with the
// keyboard, ends it at once.
TEST(LiveHomeTest, AnAppStartedOnAFolderThatStallsShowsAWindowAndQuitsFromThePopover) {
  Desk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  testing::StalledFolder stall(desk.home);
  if (!stall.stalled()) {
    GTEST_SKIP() << "the home's folder cannot be made to stall here: " << stall.reason();
  }
  auto app = desk.app({}, true);
  ASSERT_TRUE(app->started());
  EXPECT_TRUE(testing::pollUntil([&] { return desk.screen->window("Vellacort").has_value(); }, kLimit))
      << "no window is shown for a home that stalls";
  ASSERT_TRUE(desk.screen->dockIcon(kLimit)) << "the app gave the tray no icon";
  EXPECT_TRUE(desk.said("the service's home does not answer", kLimit))
      << "the app did not say its home's folder does not answer";
  ASSERT_TRUE(iconOpensPopover(desk)) << "the tray icon opened no popover while the home stalls";
  EXPECT_FALSE(serving(app->pid()).has_value()) << "a service was started on a home that does not answer";
  // Its buttons: Open Vellacort, then Quit (no pairing is offered for a
  // home whose phones are not known).
  const QPoint inside(130, 100);
  ASSERT_TRUE(testing::pollUntil([&] { return desk.screen->keyboardAt(inside); }, kLimit))
      << "the popover never took the keyboard: X has it on " << desk.screen->keyboardHolder();
  const auto asked = std::chrono::steady_clock::now();
  desk.screen->key("Tab");
  desk.screen->key("Tab");
  desk.screen->key("Return");
  EXPECT_EQ(app->finish(kLimit), 0) << "the popover's Quit did not end the app while its home stalls";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  stall.release();
}

// A second launch on the same home from another session (another runtime
// folder, as an ssh login has) does not run beside the first: it asks the
// first to show its window, which comes back, and ends; no second service
// is started and the first app runs on.
TEST(LiveHomeTest, ASecondLaunchFromAnotherSessionShowsTheFirstAppInsteadOfRunningBesideIt) {
  Desk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  auto first = desk.app();
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(desk.said("service running=true", kLimit)) << "the app's service did not come up";
  ASSERT_TRUE(testing::pollUntil([&] { return desk.screen->window("Set up Vellacort").has_value(); }, kLimit));
  ASSERT_TRUE(desk.screen->close("Set up Vellacort"));
  ASSERT_TRUE(testing::pollUntil([&] { return !desk.screen->window("Set up Vellacort").has_value(); }, kLimit));

  const std::string other = (desk.dir.path() / "other-session").string();
  std::filesystem::create_directories(other);
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  auto second = desk.app(other);
  ASSERT_TRUE(second->started());
  EXPECT_EQ(second->finish(kLimit), 0) << "a second app ran beside the first on one home";
  EXPECT_TRUE(testing::pollUntil([&] { return desk.screen->window("Set up Vellacort").has_value(); }, kLimit))
      << "the first app was not asked to show its window";
  EXPECT_TRUE(testing::childrenOf(second->pid()).empty());
  EXPECT_TRUE(first->started() && serving(first->pid()).has_value());
  first->signal(SIGTERM);
  EXPECT_EQ(first->finish(kLimit), 0);
}

}  // namespace
}  // namespace vellacort::app
