// Which window launch shows, for each way the home's service can be found
// and each home with a phone or none: the window is chosen by the home's
// own files and shows at once, before the service has said anything;
// pairing is offered only to a home known to have no phone; and what the
// bring-up then says names what is on the socket. The service, the
// processes and the socket's holder are faked; the home is a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/AppDelegate.hpp"
#include "app/window/Windows.hpp"
#include "support/HeldCourier.hpp"
#include "support/ModelWorld.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using testing::HeldCourier;
using testing::ModelWorld;
using namespace std::chrono_literals;

enum class Found { answering, ownChildStopped, otherServiceStopped, otherProgram, brokenConfig };

const char* nameOf(Found found) {
  switch (found) {
    case Found::answering:
      return "the service answers";
    case Found::ownChildStopped:
      return "the app's own child is stopped";
    case Found::otherServiceStopped:
      return "another service of the home is stopped";
    case Found::otherProgram:
      return "another program holds the socket";
    case Found::brokenConfig:
      return "config.json is cut short";
  }
  return "?";
}

TEST(LaunchChoiceTest, TheWindowIsChosenByTheHomesFilesAndShowsAtOnce) {
  const std::string kRecord = R"({"deviceID":"d0","name":"Kitchen phone"})";
  for (const Found found : {Found::answering, Found::ownChildStopped, Found::otherServiceStopped, Found::otherProgram,
                            Found::brokenConfig}) {
    for (const bool paired : {true, false}) {
      SCOPED_TRACE(std::string(nameOf(found)) + (paired ? ", a phone paired" : ", no phone"));
      testing::TempDir dir;
      const auto home = dir.path() / "home";
      std::filesystem::create_directories(home);
      std::ofstream(home / "devices.json") << (paired ? "[" + kRecord + "]" : "[]");
      ModelWorld world({.ownHome = found == Found::ownChildStopped, .home = home, .modelSeesHome = true});
      auto hold = std::make_shared<HeldCourier::Hold>();
      hold->service.reachable = false;
      hold->holding = true;
      const bool silent =
          found == Found::ownChildStopped || found == Found::otherServiceStopped || found == Found::otherProgram;
      if (found == Found::answering) {
        world.up(ModelWorld::statusReply(paired ? 1 : 0));
      } else if (silent) {
        world.carryWith(std::make_unique<HeldCourier>(hold));
      }
      if (found == Found::otherServiceStopped) {
        world.processes.holding = platform::Processes::Holder{.pid = 77, .name = "vellacort-servi"};
        world.processes.stray = world.processes.scriptedChild(std::make_shared<testing::ScriptedProcesses::Told>());
      } else if (found == Found::otherProgram) {
        world.processes.holding = platform::Processes::Holder{.pid = 4242, .name = "sleep"};
      } else if (found == Found::brokenConfig) {
        world.processes.finished = {1, false, {}, "vellacort-service: config.json is not valid JSON\n"};
      }
      Windows windows(world.model(), true);
      AppDelegate delegate({"vellacort"}, windows, world.model(), world.supervisor());
      delegate.didFinishLaunching();

      // At once: no time has passed for the bring-up, a silent service's
      // look is still held.
      QWidget* shown = paired ? windows.existingMain() : windows.existingSetup();
      ASSERT_NE(shown, nullptr);
      EXPECT_TRUE(testing::waitFor([&] { return shown->isVisible(); }));
      EXPECT_EQ(hold->held.size(), silent ? 1u : 0u);
      EXPECT_EQ(paired ? windows.existingSetup() : windows.existingMain(), nullptr);
      if (!paired) {
        EXPECT_EQ(world.model().flow().step(), Onboarding::Step::welcome);
      }
      // The popover's "Pair a phone…" and the main window's "Pair a device".
      EXPECT_EQ(world.model().canPairAnother(), !paired);

      // The silent service's look gives up, as the connection's own wait
      // makes it; the bring-up then runs to its end.
      world.scheduler.advance(AppModel::kAnswerWait);
      EXPECT_EQ(world.model().canPairAnother(), !paired);
      hold->holding = false;
      hold->land();
      world.scheduler.advance(ServiceSupervisor::kBringUpWait + 1s);
      EXPECT_EQ(world.model().canPairAnother(), !paired);
      const QString said = world.model().lastError().value_or("");
      switch (found) {
        case Found::answering:
          EXPECT_EQ(said, "");
          EXPECT_EQ(world.model().headline(), paired ? "Nothing to approve" : "No phone yet");
          break;
        case Found::ownChildStopped:
          EXPECT_TRUE(world.model().serviceStuck());
          EXPECT_TRUE(said.contains("Restart it")) << said.toStdString();
          break;
        case Found::otherServiceStopped:
          EXPECT_FALSE(said.contains("Another program")) << said.toStdString();
          break;
        case Found::otherProgram:
          EXPECT_TRUE(said.startsWith("Another program, sleep (process 4242), is listening on this service's socket"))
              << said.toStdString();
          EXPECT_TRUE(world.processes.starts.empty());
          break;
        case Found::brokenConfig:
          EXPECT_EQ(said, "The service could not start: config.json is not valid JSON.");
          break;
      }
      EXPECT_FALSE(said.contains("vellacort-service:")) << said.toStdString();
      EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);
    }
  }
}

// A devices.json that cannot be read leaves the count unknown: the main
// window shows, saying the service is not answering, and pairing is not
// offered; the Devices list waits for the service too.
TEST(LaunchChoiceTest, ABrokenDevicesFileIsUnknownNotNone) {
  for (const char* text : {"[{\"deviceID\":\"d0\"", "garbage"}) {
    SCOPED_TRACE(text);
    testing::TempDir dir;
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(home);
    std::ofstream(home / "devices.json") << text;
    ModelWorld world({.home = home, .modelSeesHome = true});
    Windows windows(world.model(), true);
    AppDelegate delegate({"vellacort"}, windows, world.model(), world.supervisor());
    delegate.didFinishLaunching();
    ASSERT_NE(windows.existingMain(), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return windows.existingMain()->isVisible(); }));
    EXPECT_EQ(windows.existingSetup(), nullptr);
    EXPECT_FALSE(world.model().canPairAnother());
    EXPECT_EQ(world.model().phoneLimitSentence(), "Pairing waits for the service, which has not answered yet.");
    EXPECT_EQ(world.model().knownPhones(), std::nullopt);
    // Nothing listens in the home.
    EXPECT_EQ(world.model().headline(), "The service is not running");
    // Asked to pair all the same (a later launch's ask), it shows Devices.
    windows.pairAnother();
    EXPECT_EQ(windows.existingSetup(), nullptr);
    EXPECT_EQ(world.model().section(), Spot::Section::devices);
  }
}

}  // namespace
}  // namespace vellacort::app
