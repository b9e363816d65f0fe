// The service the real app started ends with the app, on a desk of its own
// (LiveDesk.hpp): however the app ends, answering or stopped, and under a
// launcher that is a subreaper, with or without the app's keeper.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LiveApp.hpp"
#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"

namespace vellacort::app::live {
namespace {

// Settings' "Quit Vellacort", clicked in the real window, ends the app and
// the service it started, as the menu's Quit does.
TEST(RealServiceEndTest, SettingsQuitEndsTheAppAndTheServiceItStarted) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  // The app finds no service running, so it starts its own.
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  std::vector<std::string> children;
  ASSERT_TRUE(until(
      [&] {
        children = testing::childrenOf(app->pid());
        return !children.empty();
      },
      20s))
      << "the app started no service";
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  const QImage home = settled(screen);
  ASSERT_EQ(960, drawnBox(home).width());

  // The sidebar's Settings, then the settings' "Quit Vellacort".
  const QPoint settings = viewPoint(home, 71, 614);
  screen.click(settings.x(), settings.y());
  QImage pane;
  ASSERT_TRUE(until(
      [&] {
        pane = settled(screen);
        return sameShare(pane, home) < 0.9;
      },
      10s))
      << "Settings did not open";
  keep(pane, "real-settings.png");
  const QPoint quit = viewPoint(home, 269, 618);
  screen.click(quit.x(), quit.y());

  EXPECT_EQ(app->finish(15000ms), 0) << "the app did not end";
  for (const std::string& child : children) {
    EXPECT_TRUE(until([&] { return processEnded(child); }, 15s))
        << "the app's service " << child << " is still running";
  }
}

// The service the app started ends with the app however the app ends: a
// kill that leaves the app no say, a hangup as a closed terminal sends, the
// desktop's terminate. Each time the service stops cleanly, with "stopped"
// its journal's last word and its socket file gone.
TEST(RealServiceEndTest, TheServiceTheAppStartedEndsWithTheAppHoweverTheAppEnds) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  for (const int signal : {SIGKILL, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    auto app = desk.app();
    ASSERT_TRUE(app->started());
    const std::string service = serviceOf(*app, desk);
    ASSERT_FALSE(service.empty());
    app->signal(signal);
    const int status = app->finish(15000ms);
    if (signal != SIGKILL) {
      EXPECT_EQ(status, 0) << "the app did not quit";
    }
    EXPECT_TRUE(until([&] { return processEnded(service); }, kServiceLimit))
        << "the app's service " << service << " outlived the app";
    EXPECT_TRUE(until([&] { return lastEvent(desk.home) == "stopped"; }, kServiceLimit)) << lastEvent(desk.home);
    EXPECT_FALSE(exists(desk.home + "/vellacort.sock"));
  }
}

// A service the app started that was stopped (kill -STOP) still ends with
// the app, whichever way the app ends: Settings' Quit and a terminate or a
// hangup continue it as they ask it to end, and a kill of the app leaves it
// an orphaned group, which the system continues and hangs up. Each time
// its journal's last word is "stopped" and its socket file is gone.
TEST(RealServiceEndTest, AStoppedServiceEndsWithTheAppHoweverTheAppEnds) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  // 0 stands for Settings' "Quit Vellacort", clicked.
  for (const int signal : {0, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal == 0 ? "Quit" : ::strsignal(signal));
    auto app = desk.tracedApp();
    ASSERT_TRUE(app->started());
    const std::string service = serviceOf(*app, desk);
    ASSERT_FALSE(service.empty());
    ASSERT_TRUE(pageSays(desk, kAnswering)) << "the home page never showed the service answering: " << homePage(desk);
    XScreen screen(desk.display);
    ASSERT_TRUE(screen.open());
    const QImage home = settled(screen);
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(std::stol(service)), SIGSTOP));
    if (signal == 0) {
      const QPoint settings = viewPoint(home, 71, 614);
      screen.click(settings.x(), settings.y());
      ASSERT_TRUE(until([&] { return sameShare(settled(screen), home) < 0.9; }, kKeyboardLimit))
          << "Settings did not open";
      const QPoint quit = viewPoint(home, 269, 618);
      screen.click(quit.x(), quit.y());
    } else {
      app->signal(signal);
    }
    // Quitting waits out the service's grace at most.
    const int status = app->finish(std::chrono::milliseconds(kServiceLimit));
    if (signal != SIGKILL) {
      EXPECT_EQ(status, 0) << "the app did not quit";
    }
    EXPECT_TRUE(until([&] { return processEnded(service); }, kServiceLimit))
        << "the stopped service " << service << " outlived the app";
    EXPECT_TRUE(until([&] { return lastEvent(desk.home) == "stopped"; }, kServiceLimit)) << lastEvent(desk.home);
    EXPECT_TRUE(until([&] { return !exists(desk.home + "/vellacort.sock"); }, kServiceLimit));
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

// SubreaperLaunch starts the app as a launcher that is a subreaper
// (PR_SET_CHILD_SUBREAPER) does, from a process in the test's session: what
// the app leaves when it ends becomes the launcher's, in the same session,
// so the service's process group is never orphaned and the system neither
// continues nor hangs up a stopped service. The launcher reaps all it is
// left and ends with the last of it.
class SubreaperLaunch {
 public:
  explicit SubreaperLaunch(const std::map<std::string, std::string>& environment) {
    const e2e::ExecPlan plan({testing::appBinary()}, environment);
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
      return;
    }
    const pid_t test = ::getpid();
    launcher_ = ::fork();
    if (launcher_ == 0) {
      e2e::endsWithParent(test);
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
      const pid_t launcher = ::getpid();
      const pid_t app = ::fork();
      if (app == 0) {
        e2e::endsWithParent(launcher);
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        plan.exec();
      }
      [[maybe_unused]] const auto written = ::write(told[1], &app, sizeof app);
      while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(told[1]);
    if (launcher_ > 0 && ::read(told[0], &app_, sizeof app_) != static_cast<ssize_t>(sizeof app_)) {
      app_ = -1;
    }
    ::close(told[0]);
  }
  ~SubreaperLaunch() {
    if (launcher_ > 0 && !ended(20s)) {
      // What outlived the app (a service left stopped) goes first, so the
      // launcher may end.
      for (const std::string& child : testing::childrenOf(launcher_)) {
        ::kill(static_cast<pid_t>(std::stol(child)), SIGKILL);
      }
      ::kill(launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
  }
  SubreaperLaunch(const SubreaperLaunch&) = delete;
  SubreaperLaunch& operator=(const SubreaperLaunch&) = delete;

  pid_t app() const { return app_; }

  // ended is true once the launcher has reaped everything it was left and
  // ended, within `limit`.
  bool ended(std::chrono::milliseconds limit) {
    if (reaped_) {
      return true;
    }
    reaped_ = until([&] { return ::waitpid(launcher_, nullptr, WNOHANG) == launcher_; }, limit);
    return reaped_;
  }

 private:
  pid_t launcher_ = -1;
  pid_t app_ = -1;
  bool reaped_ = false;
};

// stopped is true while the process `pid` is stopped.
bool stopped(const std::string& pid) {
  const std::string text = testing::procText("/proc/" + pid + "/stat");
  const auto name = text.rfind(')');
  return name != std::string::npos && text.size() > name + 2 && text[name + 2] == 'T';
}

// A service the app started that was stopped still ends when the app is
// killed from under a launcher that is a subreaper in the same session,
// where the system does nothing for it: it stops cleanly ("stopped" the
// journal's last word, its socket file gone) and nothing of the app's is
// left behind.
TEST(RealServiceEndTest, AStoppedServiceEndsWithAKilledAppUnderASubreaperLauncher) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  SubreaperLaunch launch(desk.appEnvironment());
  ASSERT_GT(launch.app(), 0);
  const std::string service = serviceOf(launch.app(), desk);
  ASSERT_FALSE(service.empty());
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(std::stol(service)), SIGSTOP));
  ASSERT_TRUE(until([&] { return stopped(service); }, kServiceLimit));
  ASSERT_EQ(0, ::kill(launch.app(), SIGKILL));
  EXPECT_TRUE(until([&] { return processEnded(service); }, kServiceLimit))
      << "the stopped service " << service << " outlived the app";
  EXPECT_TRUE(until([&] { return lastEvent(desk.home) == "stopped"; }, kServiceLimit)) << lastEvent(desk.home);
  EXPECT_FALSE(exists(desk.home + "/vellacort.sock"));
  EXPECT_TRUE(launch.ended(kServiceLimit)) << "something of the app's outlived it";
}

// keepersUnder gives the app's keepers that the launcher `launcher` was
// left (a keeper's parent is the nearest subreaper once its forker ends).
std::vector<std::string> keepersUnder(pid_t launcher) {
  std::vector<std::string> keepers = testing::childrenOf(launcher);
  std::erase_if(keepers, [](const std::string& pid) {
    return testing::procText("/proc/" + pid + "/comm") != "vellacort-keep\n" || processEnded(pid);
  });
  return keepers;
}

// The app's keeper killed on its own, with the service stopped: the app
// starts a new keeper at once and hands it the service again, so when the
// app too is killed under the subreaper launcher the stopped service still
// stops cleanly, as it does with the first keeper.
TEST(RealServiceEndTest, AKeeperKilledOnItsOwnIsReplacedAndStillEndsTheStoppedService) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  SubreaperLaunch launch(desk.appEnvironment());
  ASSERT_GT(launch.app(), 0);
  const std::string service = serviceOf(launch.app(), desk);
  ASSERT_FALSE(service.empty());
  const pid_t launcher = static_cast<pid_t>(parentOf(launch.app()));
  ASSERT_GT(launcher, 0);
  std::vector<std::string> first;
  ASSERT_TRUE(until(
      [&] {
        first = keepersUnder(launcher);
        return first.size() == 1;
      },
      kServiceLimit))
      << "the app has no keeper";
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(std::stol(service)), SIGSTOP));
  ASSERT_TRUE(until([&] { return stopped(service); }, kServiceLimit));
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(std::stol(first.front())), SIGKILL));
  EXPECT_TRUE(until(
      [&] {
        const auto now = keepersUnder(launcher);
        return now.size() == 1 && now.front() != first.front();
      },
      kServiceLimit))
      << "no new keeper was started";
  ASSERT_EQ(0, ::kill(launch.app(), SIGKILL));
  EXPECT_TRUE(until([&] { return processEnded(service); }, kServiceLimit))
      << "the stopped service " << service << " outlived the app and its killed keeper";
  EXPECT_TRUE(until([&] { return lastEvent(desk.home) == "stopped"; }, kServiceLimit)) << lastEvent(desk.home);
  EXPECT_FALSE(exists(desk.home + "/vellacort.sock"));
  EXPECT_TRUE(launch.ended(kServiceLimit)) << "something of the app's outlived it";
}

}  // namespace
}  // namespace vellacort::app::live
