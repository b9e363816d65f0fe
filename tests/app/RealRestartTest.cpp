// "Restart it" on the real app's home page, on a desk of its own
// (LiveDesk.hpp): a service of the app's own that stopped answering, and a
// stopped stray of the home in each way one can be there.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "LiveApp.hpp"
#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"
#include "app/core/AdminLink.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "support/FullQueue.hpp"

namespace vellacort::app::live {
namespace {

// A service the app started that stops answering (kill -STOP): "Start it"
// waits out the bring-up's bound, then the home page says the service is
// not answering and offers "Restart it", which ends the stopped service
// (gone, reaped: no zombie) and brings up a new one that answers. Nothing
// ends the stopped service before the press of "Restart it".
TEST(RealRestartTest, AStoppedServiceIsEndedAndStartedAfreshByRestartIt) {
  static_assert(kServiceLimit >= 2 * (app::ServiceSupervisor::kBringUpWait + app::AdminConnector::kReplyWait));
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  // What is shown is the bring-up giving up, not how long it waited: a
  // shorter bound than a person's spares the test most of the wait.
  auto app = desk.tracedApp({{ServiceSupervisor::kBringUpWaitKey, "6000"}});
  ASSERT_TRUE(app->started());
  const std::string service = serviceOf(*app, desk);
  ASSERT_FALSE(service.empty());
  ASSERT_TRUE(pageSays(desk, kAnswering)) << "the home page never showed the service answering: " << homePage(desk);
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  settled(screen);
  const auto window = screen.window("Vellacort");
  ASSERT_TRUE(window) << "no main window is shown";
  const int top = window->bottom() + 1 - 640;
  // "Start it" and "Restart it" stand below the headline and the line under
  // it, which grows as the page says more, short of the phone drawn below.
  const int from = top + 150;
  const int to = top + 225;

  ASSERT_EQ(0, ::kill(static_cast<pid_t>(std::stol(service)), SIGSTOP));
  ASSERT_TRUE(pageSays(desk, "The service is not answering [Start it]"))
      << "the home page does not offer to start the stopped service: " << homePage(desk);
  const std::size_t runs = tracedLines(desk, "first run:");
  ASSERT_TRUE(pressUnderHeadline(screen, *window, from, to, [&] { return tracedLines(desk, "first run:") > runs; }))
      << "no Start it under the headline took";
  // The bring-up gives up at its bound, its looks each held up to the reply
  // wait by the stopped service.
  const bool offered = pageSays(desk, "The service is not answering [Restart it]");
  keep(settled(screen).copy(*window), "real-service-not-answering-restart.png");
  ASSERT_TRUE(offered) << "the home page did not offer Restart it past the bring-up's bound: " << homePage(desk);
  ASSERT_TRUE(exists("/proc/" + service)) << "the stopped service was ended before Restart it";

  ASSERT_TRUE(pressUnderHeadline(screen, *window, from, to, [&] {
    return tracedLines(desk, "restarting a service that does not answer") > 0;
  })) << "no Restart it under the headline took";
  EXPECT_TRUE(until([&] { return reaped(service); }, kServiceLimit))
      << "the stopped service " << service << " was not ended, or was left a zombie";
  const std::string fresh = serviceOf(*app, desk);
  EXPECT_FALSE(fresh.empty());
  EXPECT_NE(fresh, service);
  EXPECT_TRUE(pageSays(desk, kAnswering)) << "Restart it did not bring a service up that answers: " << homePage(desk);
  keep(settled(screen).copy(*window), "real-service-restarted.png");
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(std::chrono::milliseconds(kServiceLimit)), 0);
  if (!fresh.empty()) {
    EXPECT_TRUE(until([&] { return processEnded(fresh); }, kServiceLimit));
  }
}

// Stray is how a service of the desk's home that the app does not start
// comes to be there, stopped, when the app starts.
enum class Stray {
  // the test's own service, stopped; "Restart it" pressed once offered
  atOnce,
  // the same, its queue filled by connects it never takes before the press,
  // as a stray stopped for half a minute has from the app's own looks
  queueFull,
  // started by the shell that then became the app: the app's child,
  // though not started by it
  shellsChild,
};

// A service of this home that the app did not start, stopped, in each way
// it can be there (each way a suite of its own, so the three run side by
// side): the home page offers "Restart it", and the press ends that one
// (reaped, when it was the app's child: no zombie) and brings up a service
// of the app's own that answers.
struct StrayCase {
  const char* why;
  Stray stray;
};

struct RealStrayTest : ::testing::TestWithParam<StrayCase> {};

TEST_P(RealStrayTest, AStoppedStrayOfThisHomeIsReplacedByRestartIt) {
  const StrayCase& c = GetParam();
  SCOPED_TRACE(c.why);
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  const std::string socket = desk.home + "/vellacort.sock";
  std::unique_ptr<e2e::Child> app;
  pid_t stray = -1;
  if (c.stray == Stray::shellsChild) {
    ASSERT_NO_FATAL_FAILURE(desk.stopService());
    // The shell starts the service, says its id, and waits for the word
    // to become the app, which the test gives once the service answers
    // and is stopped.
    const std::string told = (desk.dir.path() / "stray.pid").string();
    const std::string go = (desk.dir.path() / "go").string();
    ASSERT_EQ(0, ::mkfifo(go.c_str(), 0600));
    std::error_code none;
    desk.traceFrom = std::filesystem::exists(desk.traced, none) ? std::filesystem::file_size(desk.traced, none) : 0;
    auto environment = desk.appEnvironment();
    environment["VELLACORT_DEBUG"] = "1";
    app = std::make_unique<e2e::Child>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "\"$2\" serve --quiet & echo $! >\"$3\"; read word <\"$4\"; exec \"$0\" >>\"$1\" 2>&1",
                                 testing::appBinary(), desk.traced, testing::serviceBinary(), told, go},
        environment);
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(until([&] { return !testing::procText(told).empty(); }, kServiceLimit));
    stray = static_cast<pid_t>(std::stol(testing::procText(told)));
    ASSERT_TRUE(until(
        [&] {
          try {
            service::Admin(socket, std::nullopt, "admin").call({{"op", "ping"}});
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        kServiceLimit))
        << "the shell's service does not answer";
    ASSERT_EQ(0, ::kill(stray, SIGSTOP));
    std::ofstream(go) << "go\n";
  } else {
    const auto holder = platform::Processes::system().holder(socket);
    ASSERT_TRUE(holder);
    stray = holder->pid;
    desk.admin.reset();
    ASSERT_EQ(0, ::kill(stray, SIGSTOP));
    app = desk.tracedApp();
    ASSERT_TRUE(app->started());
  }
  ASSERT_TRUE(pageSays(desk, "The service is not answering [Restart it]"))
      << "the home page did not offer to restart the stray: " << homePage(desk);
  std::optional<testing::FullQueue> queue;
  if (c.stray == Stray::queueFull) {
    queue.emplace(socket);
    ASSERT_TRUE(queue->full()) << "the stray's queue never filled";
  }
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  settled(screen);
  const auto window = screen.window("Vellacort");
  ASSERT_TRUE(window) << "no main window is shown";
  const int top = window->bottom() + 1 - 640;
  ASSERT_TRUE(pressUnderHeadline(screen, *window, top + 150, top + 225, [&] {
    return tracedLines(desk, "restarting a service that does not answer") > 0;
  })) << "no Restart it under the headline took (or it found nothing to end)";
  queue.reset();
  if (c.stray == Stray::shellsChild) {
    EXPECT_TRUE(until([&] { return reaped(std::to_string(stray)); }, kServiceLimit))
        << "the stray " << stray << " was not ended, or was left a zombie";
  } else {
    EXPECT_TRUE(until([&] { return !desk.service->running(); }, kServiceLimit))
        << "the stray " << stray << " was not ended";
  }
  const std::string fresh = serviceOf(*app, desk);
  EXPECT_FALSE(fresh.empty());
  EXPECT_NE(fresh, std::to_string(stray));
  EXPECT_TRUE(pageSays(desk, kAnswering)) << "Restart it did not bring a service up that answers: " << homePage(desk);
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(std::chrono::milliseconds(kServiceLimit)), 0);
  if (::testing::Test::HasFailure()) {
    ::kill(stray, SIGCONT);
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(AtOnce, RealStrayTest, ::testing::Values(StrayCase{"pressed once offered", Stray::atOnce}));
INSTANTIATE_TEST_SUITE_P(QueueFull, RealStrayTest,
                         ::testing::Values(StrayCase{"its queue full at the press", Stray::queueFull}));
INSTANTIATE_TEST_SUITE_P(ShellsChild, RealStrayTest,
                         ::testing::Values(StrayCase{"the app's child, started by the shell that became the app",
                                                     Stray::shellsChild}));

}  // namespace
}  // namespace vellacort::app::live
