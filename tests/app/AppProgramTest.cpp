// The app program itself, run as a person's shell would run it, off
// screen: its one-shot modes end on their own with the status they promise.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/Processes.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

platform::Finished runApp(const testing::TempDir& dir, std::vector<std::string> arguments,
                          std::optional<std::string> dump = std::nullopt) {
  platform::Command command{.program = VELLACORT_APP_BINARY,
                            .arguments = std::move(arguments),
                            .environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                            {"VELLACORT_HOME", (dir.path() / "home").string()},
                                            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                            {"VELLACORT_HOLD_DUMP", dump},
                                            {"VELLACORT_DEBUG", std::nullopt}},
                            .timeout = 120s};
  return platform::Processes::system().run(command);
}

TEST(AppProgramTest, HoldingTheWindowOffScreenEndsWithZero) {
  testing::TempDir dir;
  const platform::Finished held = runApp(dir, {"--window-hold", "0"}, "1");
  EXPECT_FALSE(held.timedOut);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "window (1000.0, 743.0) bar=66.0\n");
  // The hold never starts the service or makes its home.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
}

TEST(AppProgramTest, TheScreenshotModeSaysItIsNotBuiltYet) {
  testing::TempDir dir;
  const platform::Finished shots = runApp(dir, {"--window-hold", "3", "--shots", (dir.path() / "out").string()});
  EXPECT_EQ(shots.status, 1);
  EXPECT_EQ(shots.err, "vellacort: the screenshot mode is not built yet\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

}  // namespace
}  // namespace vellacort::app
