// The app program itself, run as a person's shell would run it, off
// screen: its one-shot modes end on their own with the status they promise.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UnservedDisplay.hpp"
#include "platform/Processes.hpp"
#include "platform/UnixSocket.hpp"
#include "support/Child.hpp"
#include "support/ChildrenOf.hpp"
#include "support/Poll.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

platform::Finished runApp(const testing::TempDir& dir, std::vector<std::string> arguments,
                          std::optional<std::string> dump = std::nullopt) {
  platform::Command command{.program = testing::appBinary(),
                            .arguments = std::move(arguments),
                            .environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                            {"VELLACORT_HOME", (dir.path() / "home").string()},
                                            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                            {"VELLACORT_HOLD_DUMP", dump},
                                            {"VELLACORT_DEBUG", std::nullopt}},
                            // Only a bound on a hang: a sanitized app drawing
                            // every screen on a busy core takes minutes.
                            .timeout = 420s};
  return platform::Processes::system().run(command);
}

// Where there is no desktop session (no display, no off-screen platform),
// the program still answers its command line, and otherwise says in one
// sentence what it needs, without starting Qt.
TEST(AppProgramTest, WithoutADisplayItAnswersItsCommandLineAndSaysWhatItNeeds) {
  testing::TempDir dir;
  const auto run = [&](std::vector<std::string> arguments) {
    return platform::Processes::system().run({.program = testing::appBinary(),
                                              .arguments = std::move(arguments),
                                              .environment = {{"QT_QPA_PLATFORM", std::nullopt},
                                                              {"DISPLAY", std::nullopt},
                                                              {"WAYLAND_DISPLAY", std::nullopt},
                                                              {"VELLACORT_HOME", (dir.path() / "home").string()},
                                                              {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                                              .timeout = 60s});
  };
  const platform::Finished help = run({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("usage: vellacort ")) << help.out;
  EXPECT_EQ(help.err, "");
  const platform::Finished version = run({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("vellacort ")) << version.out;
  const platform::Finished misuse = run({"--bogus"});
  EXPECT_EQ(misuse.status, 2);
  EXPECT_EQ(misuse.out, "");
  EXPECT_EQ(misuse.err, help.out);
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--window-hold", "1"}}) {
    const platform::Finished plain = run(arguments);
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(plain.err,
              "vellacort: the app needs a desktop session to show its windows, and none was found; on a machine with "
              "only a terminal, vellacort-service serves on its own.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
}

// A display left in the environment with no X server behind it (a session
// that has ended) ends the program as no display does: the one sentence
// and 1, never Qt's abort with its list of platforms.
TEST(AppProgramTest, ADisplayWithNoServerBehindItEndsAsNoDisplayDoes) {
  testing::TempDir dir;
  const UnservedDisplay unserved;
  ASSERT_FALSE(unserved.name().empty()) << "no display number could be held unserved";
  for (const std::optional<std::string>& named : {std::optional<std::string>(), std::optional<std::string>("xcb")}) {
    SCOPED_TRACE(named.value_or("no platform named"));
    const platform::Finished run =
        platform::Processes::system().run({.program = testing::appBinary(),
                                           .environment = {{"QT_QPA_PLATFORM", named},
                                                           {"DISPLAY", unserved.name()},
                                                           {"WAYLAND_DISPLAY", std::nullopt},
                                                           {"VELLACORT_HOME", (dir.path() / "home").string()},
                                                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                                           .timeout = 60s});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vellacort: the app needs a desktop session to show its windows, and none was found; on a machine with "
              "only a terminal, vellacort-service serves on its own.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
  }
}

// A Wayland display left in the environment with no compositor behind it
// (no socket file, or one nobody listens on any more), alone or beside an X
// display with no server, ends the program as no display does.
TEST(AppProgramTest, AWaylandDisplayWithNoCompositorEndsAsNoDisplayDoes) {
  testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  {
    // A socket file whose listener has gone, as a compositor that crashed
    // leaves it.
    const auto address = platform::UnixSocket::address((runtime / "wayland-8").string());
    const int fd = platform::UnixSocket::open();
    ASSERT_TRUE(address && fd >= 0);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length));
    ::close(fd);
  }
  const UnservedDisplay unserved;
  ASSERT_FALSE(unserved.name().empty()) << "no display number could be held unserved";
  const struct {
    const char* why;
    std::optional<std::string> wayland;
    std::optional<std::string> display;
  } kCases[] = {
      {"no socket", "wayland-9", std::nullopt},
      {"no socket, and an X display with no server", "wayland-9", unserved.name()},
      {"a socket nobody listens on", "wayland-8", std::nullopt},
      {"a path nobody listens on", (runtime / "wayland-8").string(), unserved.name()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const platform::Finished run =
        platform::Processes::system().run({.program = testing::appBinary(),
                                           .environment = {{"QT_QPA_PLATFORM", std::nullopt},
                                                           {"DISPLAY", c.display},
                                                           {"WAYLAND_DISPLAY", c.wayland},
                                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                                           {"VELLACORT_HOME", (dir.path() / "home").string()},
                                                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                                           .timeout = 60s});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err,
              "vellacort: the app needs a desktop session to show its windows, and none was found; on a machine with "
              "only a terminal, vellacort-service serves on its own.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
  }
}

// A Wayland compositor that offers no input seat (a headless one): Qt's
// Wayland input method would crash the app as it lays out its first text;
// the app says in one line that it goes on without that input method, runs
// (its service answers), and quits cleanly when asked.
TEST(AppProgramTest, AWaylandCompositorWithNoInputSeatRunsTheApp) {
  const auto program = platform::Processes::find("weston", "/usr/bin:/bin");
  if (!program) {
    GTEST_SKIP() << "weston is not installed (scripts/setup installs it)";
  }
  testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Each program ends with the test, whichever way it ends.
  struct Ended {
    std::unique_ptr<platform::Child> child;
    ~Ended() {
      if (child) {
        child->end(10s);
      }
    }
  };
  Ended weston{platform::Processes::system().start(
      {.program = *program,
       .arguments = {"--backend=headless-backend.so", "--socket=wayland-app"},
       .environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", std::nullopt}},
       .endsWithCaller = true})};
  platform::Child* compositor = weston.child.get();
  const auto answers = [](const std::filesystem::path& path) {
    const auto address = platform::UnixSocket::address(path.string());
    const int fd = platform::UnixSocket::open();
    const bool answered = address && fd >= 0 && platform::UnixSocket::connect(fd, *address);
    if (fd >= 0) {
      ::close(fd);
    }
    return answered;
  };
  ASSERT_TRUE(testing::pollUntil([&] { return answers(runtime / "wayland-app") || !compositor->running(); }, 30s));
  ASSERT_TRUE(compositor->running()) << "weston did not start";

  const std::filesystem::path home = dir.path() / "home";
  Ended started{
      platform::Processes::system().start({.program = testing::appBinary(),
                                           .environment = {{"QT_QPA_PLATFORM", std::nullopt},
                                                           {"DISPLAY", std::nullopt},
                                                           {"WAYLAND_DISPLAY", "wayland-app"},
                                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                                           {"VELLACORT_HOME", home.string()},
                                                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                           {"VELLACORT_DEBUG", std::nullopt},
                                                           // What Mesa keeps is left reachable at exit.
                                                           {"LD_PRELOAD", testing::testPath("keep-loaded")}},
                                           .endsWithCaller = true,
                                           .keepsErrors = true})};
  platform::Child* app = started.child.get();
  // The app starts its service once its tray and popover are built.
  EXPECT_TRUE(testing::pollUntil([&] { return answers(home / "vellacort.sock") || !app->running(); }, 120s));
  ASSERT_TRUE(app->running()) << "the app ended: signal " << app->ending()->signal.value_or(0) << ", "
                              << app->ending()->errors;
  app->end(60s);
  ASSERT_FALSE(app->running());
  EXPECT_EQ(app->ending()->status, 0) << app->ending()->errors;
  EXPECT_NE(app->ending()->errors.find("vellacort: this Wayland desktop offers no input seat (no keyboard or "
                                       "pointer), so the app goes on without its input method\n"),
            std::string::npos)
      << app->ending()->errors;
}

TEST(AppProgramTest, HoldingTheWindowOffScreenEndsWithZero) {
  testing::TempDir dir;
  const platform::Finished held = runApp(dir, {"--window-hold", "0"}, "1");
  EXPECT_FALSE(held.timedOut);
  EXPECT_EQ(held.status, 0) << held.err;
  // The dump opens with the window and its bar, then each scroll view the
  // MCP section holds, with its chain of ancestors.
  EXPECT_TRUE(held.out.starts_with("window (1000.0, 743.0) bar=66.0\nscroll ")) << held.out;
  // The hold never starts the service or makes its home.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
}

// A "--shots" given last names no folder, so the app runs as a tray item
// only: it listens for no later launch, starts no service and makes no home,
// and ends cleanly when the desktop asks.
TEST(AppProgramTest, AShotsSwitchGivenLastStartsNothing) {
  testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // The trace read from the app's output: its word of the launch comes
  // where the launch work would have begun, with the app's answer to the
  // desktop's signals in place.
  e2e::Child app({"/bin/sh", "-c", "exec \"$0\" --shots 2>&1", testing::appBinary()},
                 {{"QT_QPA_PLATFORM", "offscreen"},
                  {"VELLACORT_DEBUG", "1"},
                  {"VELLACORT_HOME", (dir.path() / "home").string()},
                  {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                  {"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_TRUE(app.started());
  std::string launch;
  while (const auto line = app.line(60s)) {
    if (line->find("vellacort-app: launched") != std::string::npos) {
      launch = *line;
      break;
    }
  }
  EXPECT_NE(launch.find("launched as a tray item only"), std::string::npos) << "the launch said: \"" << launch << "\"";
  ASSERT_FALSE(app.ended(0ms)) << "the app ended on its own";
  EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "a socket was made in the runtime folder";
  EXPECT_EQ(testing::childrenOf(app.pid()), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.finish(15000ms), 0);
}

// luminance is the mean grey level of `image`, 0 to 255.
double luminance(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  double sum = 0;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) {
      sum += row[x];
    }
  }
  return sum / (double(grey.width()) * grey.height());
}

// The screenshot mode draws every screen in one run, most of the app
// program's tests' time: a suite of its own, it runs beside the rest.
TEST(AppShotsTest, TheScreenshotModeDrawsEveryScreenLightAndDarkIntoTheBuildFolder) {
  testing::TempDir dir;
  const std::filesystem::path out = std::filesystem::current_path() / "shots";
  std::filesystem::remove_all(out);
  const platform::Finished shots = runApp(dir, {"--window-hold", "3", "--shots", out.string()});
  EXPECT_FALSE(shots.timedOut);
  ASSERT_EQ(shots.status, 0) << shots.out << shots.err;
  EXPECT_EQ(shots.out, "wrote 52 images (every screen light and dark) to " + out.string() + "\n");
  // The run neither starts the service nor makes its home or settings.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));

  struct Screen {
    const char* name;
    QSize size;  // height 0: as tall as the view draws itself
  };
  std::vector<Screen> screens = {{"menubar-idle", {600, 0}}, {"menubar-waiting", {600, 0}}};
  for (const char* name :
       {"window-home", "window-waiting", "window-home-concise", "window-home-list", "window-secrets",
        "window-settings-devices", "window-settings-mcp", "window-settings-customization", "window-settings-service",
        "window-settings-mcp-unwired", "window-settings-mcp-copy", "window-folded"}) {
    screens.push_back({name, {1920, 1280}});
  }
  screens.push_back({"window-settings-mcp-small", {1640, 1120}});
  for (const char* name : {"setup-1-welcome", "setup-2-pair-open", "setup-3-pair-scan", "setup-4-pair-tap",
                           "setup-5-secret-waiting", "setup-6-secret-arrived", "setup-7-test-ready",
                           "setup-8-test-waiting", "setup-9-test-passed", "setup-10-done", "setup-11-done-skipped"}) {
    screens.push_back({name, {1440, 1120}});
  }
  ASSERT_EQ(26u, screens.size());
  EXPECT_EQ(52, std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()));

  std::map<QByteArray, std::string> seen;
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    const QImage light(QString::fromStdString((out / (std::string(screen.name) + ".png")).string()));
    const QImage dark(QString::fromStdString((out / (std::string(screen.name) + "-dark.png")).string()));
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    for (const QImage* image : {&light, &dark}) {
      EXPECT_EQ(screen.size.width(), image->width());
      if (screen.size.height() > 0) {
        EXPECT_EQ(screen.size.height(), image->height());
      }
    }
    // The welcome screen is its green panel and black film in both.
    if (std::string_view(screen.name) != "setup-1-welcome") {
      EXPECT_GT(luminance(light), luminance(dark) + 20);
    }
    for (const QImage* image : {&light, &dark}) {
      const QImage flat = image->convertToFormat(QImage::Format_ARGB32);
      const QByteArray pixels(reinterpret_cast<const char*>(flat.constBits()), flat.sizeInBytes());
      const auto [at, added] = seen.emplace(pixels, screen.name);
      EXPECT_TRUE(added || at->second == screen.name) << "the same picture as " << at->second;
    }
  }
}

}  // namespace
}  // namespace vellacort::app
