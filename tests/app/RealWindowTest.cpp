// The app in a real window: an X server of its own (Xvfb), a real service
// with a phone paired, and the real `vellacort` program, which opens its main
// window at home. The test reads the screen back as a person would see it,
// keeps the picture under the build folder (renders/real-main-window.png),
// then asks the app to quit as the desktop does and expects it to end
// cleanly.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "XScreen.hpp"
#include "platform/Processes.hpp"
#include "service/client/Admin.hpp"
#include "support/Child.hpp"
#include "support/KitPhone.hpp"
#include "support/LoopbackPort.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// until looks again every 50 ms until `done` holds or `limit` has passed.
template <typename Done>
bool until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// drawnShare is the share of the screen that is not the server's black.
double drawnShare(const QImage& image) {
  if (image.isNull()) {
    return 0;
  }
  long drawn = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      drawn += (image.pixel(x, y) & 0xffffffu) != 0 ? 1 : 0;
    }
  }
  return static_cast<double>(drawn) / ((image.width() / 4.0) * (image.height() / 4.0));
}

// coloursIn counts the distinct colours in the middle of the screen, where
// the window's views are: text, marks and tints give many, a window whose
// views were not drawn one flat colour.
std::size_t coloursIn(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = image.height() / 5; y < image.height() * 9 / 10; y += 2) {
    for (int x = image.width() / 5; x < image.width() * 4 / 5; x += 2) {
      colours.insert(image.pixel(x, y));
    }
  }
  return colours.size();
}

TEST(RealWindowTest, TheMainWindowOpensOnARealServiceAndTheAppEndsCleanly) {
  const auto xvfb = platform::Processes::find("Xvfb", "/usr/bin:/bin");
  ASSERT_TRUE(xvfb) << "Xvfb is not installed (scripts/setup installs it)";
  testing::TempDir dir;
  const std::string home = (dir.path() / "home").string();

  // An X server on a display number no other server holds.
  int number = 90 + static_cast<int>(::getpid() % 800);
  while (exists("/tmp/.X11-unix/X" + std::to_string(number)) || exists("/tmp/.X" + std::to_string(number) + "-lock")) {
    ++number;
  }
  const std::string display = ":" + std::to_string(number);
  auto server = platform::Processes::system().start(
      {.program = *xvfb, .arguments = {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}});
  ASSERT_TRUE(until([&] { return exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 20s));
  struct StopServer {
    platform::Child& child;
    ~StopServer() { child.interrupt(); }
  } stopServer{*server};

  // A service on the loopback address with one phone paired.
  auto& processes = platform::Processes::system();
  const std::vector<std::pair<std::string, std::optional<std::string>>> ownHome = {{"VELLACORT_HOME", home}};
  ASSERT_EQ(
      processes.run({.program = testing::serviceBinary(), .arguments = {"init", "--quiet"}, .environment = ownHome})
          .status,
      0);
  nlohmann::json config = nlohmann::json::parse(std::ifstream(home + "/config.json"));
  config["listen"] = nlohmann::json::array({"127.0.0.1"});
  config["listen_port"] = testing::loopbackPort();
  std::ofstream(home + "/config.json", std::ios::trunc) << config.dump(2);
  auto service =
      processes.start({.program = testing::serviceBinary(), .arguments = {"serve", "--quiet"}, .environment = ownHome});
  struct StopService {
    platform::Child& child;
    ~StopService() {
      child.interrupt();
      until([&] { return !child.running(); }, 10s);
    }
  } stopService{*service};
  ASSERT_TRUE(until([&] { return exists(home + "/vellacort.sock"); }, 20s));
  std::optional<service::Admin> admin;
  ASSERT_TRUE(until(
      [&] {
        try {
          admin.emplace(home + "/vellacort.sock", std::nullopt, "admin");
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20s));
  const auto opened = admin->call({{"op", "pair.open"}});
  ASSERT_TRUE(opened.contains("url")) << opened.dump();
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_EQ(phone.offer(opened["url"].get<std::string>()).size(), 3u);
  nlohmann::json offered;
  ASSERT_TRUE(until(
      [&] {
        offered = admin->call({{"op", "pair.status"}});
        return offered.value("state", "") == "offered";
      },
      10s));
  phone.confirm(offered["code"].get<std::string>());
  ASSERT_TRUE(until([&] { return admin->call({{"op", "status"}})["devices"].size() == 1; }, 10s));

  // The app, as a person starts it on that desktop.
  e2e::Child app({testing::appBinary()}, {{"DISPLAY", display},
                                          {"VELLACORT_HOME", home},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                          {"XDG_RUNTIME_DIR", dir.path().string()}});
  ASSERT_TRUE(app.started());
  XScreen screen(display);
  ASSERT_TRUE(screen.open());
  // The window is drawn once the screen holds it and two looks agree.
  QImage shot;
  ASSERT_TRUE(until(
      [&] {
        const QImage now = screen.grab();
        const bool settled = drawnShare(now) > 0.4 && now == shot;
        shot = now;
        return settled;
      },
      30s))
      << "no window was drawn";
  testing::qtApp();
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
  QDir().mkpath(folder);
  EXPECT_TRUE(shot.save(folder + QStringLiteral("/real-main-window.png")));
  // A window whose views were drawn: one whose views failed to load is one
  // flat colour under its menu.
  EXPECT_GT(coloursIn(shot), 40u) << "the window holds no drawn views";

  app.signal(SIGTERM);
  EXPECT_EQ(app.finish(15000ms), 0);
  // The service was not the app's own child: it is still serving.
  EXPECT_TRUE(service->running());
}

}  // namespace
}  // namespace vellacort::app
