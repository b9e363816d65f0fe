// What the real app's home page says of its service, on a desk of its own
// (LiveDesk.hpp): a service stopped or killed, another program on its
// socket, its home removed.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LiveApp.hpp"
#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"
#include "platform/UnixSocket.hpp"

namespace vellacort::app::live {
namespace {

// A service that stops answering (a stopped process) holds no key: the main
// window still draws the first Tab's ring at once, as it does with the
// service answering, and its home page says the service is not answering
// within a refresh or two. Let go, the service is shown running again.
TEST(RealServiceStatusTest, AStoppedServiceHoldsNeitherTheKeyboardNorTheStatus) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  auto app = desk.tracedApp();
  ASSERT_TRUE(app->started());
  const std::string service = serviceOf(*app, desk);
  ASSERT_FALSE(service.empty());
  // The window shows at once, before its service has answered it: the
  // service is stopped only once the page has said it answers.
  ASSERT_TRUE(pageSays(desk, kAnswering)) << "the home page never showed the service answering: " << homePage(desk);
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  settled(screen);
  const auto window = screen.window("Vellacort");
  ASSERT_TRUE(window) << "no main window is shown";
  ASSERT_EQ(960, window->width());

  const pid_t stopped = static_cast<pid_t>(std::stol(service));
  ASSERT_EQ(0, ::kill(stopped, SIGSTOP));
  const bool said = pageSays(desk, "The service is not answering", kServiceLimit, false);
  keep(settled(screen).copy(*window), "real-service-stopped.png");
  EXPECT_TRUE(said) << "the home page still shows the stopped service as running: " << homePage(desk);
  tabRingsTheToggle(screen, *window, "real-service-stopped-tab.png");

  ::kill(stopped, SIGCONT);
  EXPECT_TRUE(pageSays(desk, kAnswering)) << "the home page did not show the service running again: " << homePage(desk);
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
  EXPECT_TRUE(until([&] { return processEnded(service); }, kServiceLimit));
}

// A service the app started that is killed outright is reaped within a
// refresh (no zombie waits for the next start), and the home page says it
// ended; "Start it" brings a new one up.
TEST(RealServiceStatusTest, AKilledServiceIsReapedAndSaidToHaveEnded) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  auto app = desk.tracedApp();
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

  ASSERT_EQ(0, ::kill(static_cast<pid_t>(std::stol(service)), SIGKILL));
  EXPECT_TRUE(until([&] { return reaped(service); }, kServiceLimit)) << "the killed service was left a zombie";
  ASSERT_TRUE(pageSays(desk, "The service is not running [Start it]"))
      << "the home page does not say the killed service ended: " << homePage(desk);
  EXPECT_TRUE(testing::childrenOf(app->pid()).empty());

  // "Start it", below the headline and the line under it: the headline of
  // a service that is not running takes one line.
  const std::size_t runs = tracedLines(desk, "first run:");
  const auto pressed =
      pressUnderHeadline(screen, *window, top + 100, top + 225, [&] { return tracedLines(desk, "first run:") > runs; });
  ASSERT_TRUE(pressed) << "no Start it under the headline took";
  keep(pressed->copy(*window), "real-service-killed.png");
  EXPECT_TRUE(pageSays(desk, kAnswering)) << "Start it did not bring the service back: " << homePage(desk);
  keep(settled(screen).copy(*window), "real-service-started-again.png");
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(std::chrono::milliseconds(kServiceLimit)), 0);
}

// A program that is not the service accepts on the home's socket and never
// answers (this test program, holding a listening socket there): the app
// opens its main window at once for the home's phone, names that program by
// its name and pid as another program within a few seconds, says what to
// do, starts no service beside it and never signals it. Once the program
// lets go and the file is gone, "Start it" brings the service up.
TEST(RealServiceStatusTest, AnotherProgramOnTheSocketIsNamedAndLeftAlone) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  const std::string socketPath = desk.home + "/vellacort.sock";
  ::unlink(socketPath.c_str());
  const auto address = platform::UnixSocket::address(socketPath);
  ASSERT_TRUE(address);
  int holder = platform::UnixSocket::open();
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<const sockaddr*>(&address->address), address->length));
  ASSERT_EQ(0, ::listen(holder, 64));
  std::string name = testing::procText("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }

  auto app = desk.tracedApp();
  ASSERT_TRUE(app->started());
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  // The window is there before the service could have said anything.
  EXPECT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, kKeyboardLimit))
      << "no main window is shown";
  EXPECT_FALSE(screen.window("Set up Vellacort").has_value()) << "a paired home was shown the first run";
  const auto said = heard(desk.traced, "said: Another program", kServiceLimit);
  ASSERT_TRUE(said) << "the app did not name the program on the socket";
  EXPECT_NE(said->find("Another program, " + name + " (process " + std::to_string(::getpid()) + ")"), std::string::npos)
      << *said;
  EXPECT_NE(said->find("End that program or remove the file, then press Start it."), std::string::npos) << *said;
  EXPECT_EQ(said->find("vellacort-service:"), std::string::npos) << *said;
  const auto window = screen.window("Vellacort");
  ASSERT_TRUE(window);
  keep(settled(screen).copy(*window), "real-another-program-on-the-socket.png");
  std::vector<std::string> children = testing::childrenOf(app->pid());
  std::erase_if(children, [](const std::string& child) { return !serves(child); });
  EXPECT_TRUE(children.empty()) << "a service was started beside the program on the socket";

  // It lets go; "Start it" brings the service up.
  ::close(holder);
  ::unlink(socketPath.c_str());
  const int top = window->bottom() + 1 - 640;
  // The page may still be settling as the program lets go (a refresh can
  // move the button between the look and the press), so the button is
  // pressed again until the app starts a service; a press while a
  // bring-up runs starts nothing more.
  EXPECT_TRUE(pressUnderHeadline(screen, *window, top + 150, top + 300, [&] {
    std::vector<std::string> serving = testing::childrenOf(app->pid());
    std::erase_if(serving, [](const std::string& child) { return !serves(child); });
    return !serving.empty();
  })) << "no Start it under the headline brought a service up";
  const std::string service = serviceOf(*app, desk);
  EXPECT_FALSE(service.empty());
  EXPECT_TRUE(pageSays(desk, kAnswering)) << "the home page did not show the service started: " << homePage(desk);
  keep(settled(screen).copy(*window), "real-another-program-gone-started.png");
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(std::chrono::milliseconds(kServiceLimit)), 0);
}

// The home removed under the app's running service: the child serving it
// ends at once, the home page says the folder is gone and what a new one
// means, and no new home is made until the person asks ("Make a new
// folder"); then the new service has a new identity and no phone.
TEST(RealServiceStatusTest, ARemovedHomeEndsItsServiceAndIsMadeAnewOnlyWhenAsked) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  const std::string identity = desk.admin->call({{"op", "status"}}).value("daemon_id", "");
  ASSERT_FALSE(identity.empty());
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  auto app = desk.tracedApp();
  ASSERT_TRUE(app->started());
  const std::string service = serviceOf(*app, desk);
  ASSERT_FALSE(service.empty());
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  settled(screen);
  const auto window = screen.window("Vellacort");
  ASSERT_TRUE(window) << "no main window is shown";
  const int top = window->bottom() + 1 - 640;

  std::filesystem::remove_all(desk.home);
  const auto said = heard(desk.traced, "said: The service's folder", kServiceLimit);
  ASSERT_TRUE(said) << "the app did not say the folder is gone";
  EXPECT_NE(said->find("A new folder gives this computer a new identity and no paired phone"), std::string::npos)
      << *said;
  EXPECT_TRUE(until([&] { return reaped(service); }, kServiceLimit))
      << "the service of the removed home " << service << " was kept, or left a zombie";
  const QImage gone = settled(screen);
  keep(gone.copy(*window), "real-home-gone.png");
  EXPECT_FALSE(exists(desk.home)) << "a new home was made unasked";

  // "Make a new folder", under the headline and the sentence, which may say
  // what a new folder resets in as many as three lines more.
  const auto rows = buttonRows(gone, window->left() + 245, top + 150, top + 400);
  ASSERT_TRUE(rows) << "no button under the headline";
  screen.click(window->left() + 275, (rows->first + rows->second) / 2);
  const std::string fresh = serviceOf(*app, desk);
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh, service);
  const nlohmann::json status =
      service::Admin(desk.home + "/vellacort.sock", std::nullopt, "admin").call({{"op", "status"}});
  EXPECT_NE(status.value("daemon_id", ""), identity);
  EXPECT_TRUE(status["devices"].empty());
  EXPECT_TRUE(pageSays(desk, "No phone yet"))
      << "the home page did not show the new service running: " << homePage(desk);
  keep(settled(screen).copy(*window), "real-home-made-anew.png");
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(std::chrono::milliseconds(kServiceLimit)), 0);
}

}  // namespace
}  // namespace vellacort::app::live
