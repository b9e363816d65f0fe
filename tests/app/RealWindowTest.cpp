// The app in a real window: an X server of its own (Xvfb), a real service
// with a phone paired, and the real `vellacort` program, which opens its main
// window at home. The test reads the screen back as a person would see it,
// keeps the picture under the build folder (renders/real-main-window.png),
// then asks the app to quit as the desktop does and expects it to end
// cleanly.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "XScreen.hpp"
#include "app/core/AdminLink.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "platform/Processes.hpp"
#include "platform/UnixSocket.hpp"
#include "service/client/Admin.hpp"
#include "support/Child.hpp"
#include "support/ChildrenOf.hpp"
#include "support/FullQueue.hpp"
#include "support/KitPhone.hpp"
#include "support/ProcText.hpp"
#include "support/QrReader.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

// kFoldedToggle is where the sidebar toggle stands, from the window's
// leading edge, with the sidebar folded.
constexpr int kFoldedToggle = 20;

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

// parentOf is the id of the process `pid`'s parent, or 0 when it cannot be
// read.
long parentOf(long pid) {
  const std::string line = testing::procText("/proc/" + std::to_string(pid) + "/stat");
  // The parent's id is the second field after the name, which ends at the
  // last parenthesis.
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return 0;
  }
  std::istringstream rest(line.substr(nameEnd + 1));
  std::string state;
  long parent = 0;
  return rest >> state >> parent ? parent : 0;
}

// serverOfOurs is true when the X server holding display `number`'s lock
// is a child of this test program.
bool serverOfOurs(int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = 0;
  if (!(lock >> pid) || pid <= 0) {
    return false;
  }
  return parentOf(pid) == static_cast<long>(::getpid());
}

// ownRuntime makes `path` a folder only its owner may enter and gives it.
std::string ownRuntime(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// A desktop of the test's own: an X server on a display number no other
// server holds, and a service on the loopback address under its own home,
// with its admin link.
struct LiveDesk {
  testing::TempDir dir;
  std::string home = (dir.path() / "home").string();
  // runtime is the desk's own runtime folder (owner only, as Qt requires),
  // so no run shares the one Qt falls back to without it.
  std::string runtime = ownRuntime(dir.path() / "runtime");
  std::string display;
  std::unique_ptr<platform::Child> server;
  // managed starts a window manager (openbox) on the server, which then
  // frames the app's windows and arbitrates their focus as a person's
  // desktop does; without one, nothing does.
  bool managed = false;
  std::unique_ptr<platform::Child> manager;
  std::unique_ptr<platform::Child> service;
  std::optional<service::Admin> admin;
  // maxPhones is how many phones the service lets pair.
  std::int64_t maxPhones = 1;

  // up starts both, or fails the test.
  void up() {
    const auto xvfb = platform::Processes::find("Xvfb", "/usr/bin:/bin");
    ASSERT_TRUE(xvfb) << "Xvfb is not installed (scripts/setup installs it)";
    // Another test program (another clone's, say) may pick the same free
    // number at the same moment: the server whose lock names a child of
    // ours is ours, and a server that lost the race is tried again on the
    // next number.
    int number = 90 + static_cast<int>(::getpid() % 800);
    for (int tries = 0;; ++tries, ++number) {
      ASSERT_LT(tries, 40) << "no display number was free for an X server";
      if (exists("/tmp/.X11-unix/X" + std::to_string(number)) || exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      display = ":" + std::to_string(number);
      server = platform::Processes::system().start(
          {.program = *xvfb, .arguments = {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}});
      const auto ours = [&] { return exists("/tmp/.X11-unix/X" + std::to_string(number)) && serverOfOurs(number); };
      ASSERT_TRUE(until([&] { return ours() || !server->running(); }, 20s)) << "Xvfb did not start on " << display;
      if (ours()) {
        break;
      }
      server.reset();
    }
    if (managed) {
      const auto openbox = platform::Processes::find("openbox", "/usr/bin:/bin");
      ASSERT_TRUE(openbox) << "openbox is not installed (scripts/setup installs it)";
      manager =
          platform::Processes::system().start({.program = *openbox,
                                               .arguments = {"--sm-disable"},
                                               .environment = {{"DISPLAY", display},
                                                               {"HOME", dir.path().string()},
                                                               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                               {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                                                               {"XDG_RUNTIME_DIR", runtime}}});
      XScreen watch(display);
      ASSERT_TRUE(watch.open());
      ASSERT_TRUE(until([&] { return watch.managed(); }, 20s)) << "openbox took no hold of the screen";
    }

    auto& processes = platform::Processes::system();
    const std::vector<std::pair<std::string, std::optional<std::string>>> ownHome = {{"VELLACORT_HOME", home},
                                                                                     {"XDG_RUNTIME_DIR", runtime}};
    ASSERT_EQ(
        processes.run({.program = testing::serviceBinary(), .arguments = {"init", "--quiet"}, .environment = ownHome})
            .status,
        0);
    nlohmann::json config = nlohmann::json::parse(std::ifstream(home + "/config.json"));
    config["listen"] = nlohmann::json::array({"127.0.0.1"});
    config["listen_port"] = 0;  // the system's pick as it binds; the pairing link names it
    config["max_phones"] = maxPhones;
    std::ofstream(home + "/config.json", std::ios::trunc) << config.dump(2);
    service = processes.start(
        {.program = testing::serviceBinary(), .arguments = {"serve", "--quiet"}, .environment = ownHome});
    ASSERT_TRUE(until([&] { return exists(home + "/vellacort.sock"); }, 20s));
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
  }

  // pair confirms `phone` on the pairing the service has open at `url`.
  void pair(e2e::KitPhone& phone, const std::string& url) {
    ASSERT_EQ(phone.offer(url).size(), 3u);
    nlohmann::json offered;
    ASSERT_TRUE(until(
        [&] {
          offered = admin->call({{"op", "pair.status"}});
          return offered.value("state", "") == "offered";
        },
        10s));
    phone.confirm(offered["code"].get<std::string>());
    ASSERT_TRUE(until([&] { return admin->call({{"op", "status"}})["devices"].size() == 1; }, 10s));
  }

  // pairOpened opens a pairing on the service and confirms `phone` on it,
  // so the app opens its main window.
  void pairOpened(e2e::KitPhone& phone) {
    const auto opened = admin->call({{"op", "pair.open"}});
    ASSERT_TRUE(opened.contains("url")) << opened.dump();
    pair(phone, opened["url"].get<std::string>());
  }

  // app starts the app as a person starts it on this desktop, with `more`
  // in its environment.
  std::unique_ptr<e2e::Child> app(const std::map<std::string, std::string>& more = {}) {
    return std::make_unique<e2e::Child>(std::vector<std::string>{testing::appBinary()}, appEnvironment(more));
  }

  // appEnvironment is what the app is started with on this desktop, `more`
  // set over it.
  std::map<std::string, std::string> appEnvironment(const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> environment{{"DISPLAY", display},
                                                   {"VELLACORT_HOME", home},
                                                   {"QT_QPA_PLATFORM", "xcb"},
                                                   {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                   {"XDG_RUNTIME_DIR", runtime}};
    environment.insert(more.begin(), more.end());
    return environment;
  }

  // traced is the file a traced app writes its output and its trace to: a
  // file, not a pipe, so an app the test does not read never waits on it.
  std::string traced = (dir.path() / "app.trace").string();

  // traceFrom is where in `traced` the app started last begins its lines:
  // what an app started before it said is not its word.
  std::uintmax_t traceFrom = 0;

  // tracedApp is `app` with its trace on, appended to `traced`.
  std::unique_ptr<e2e::Child> tracedApp(const std::map<std::string, std::string>& more = {}) {
    std::error_code none;
    traceFrom = std::filesystem::exists(traced, none) ? std::filesystem::file_size(traced, none) : 0;
    auto environment = appEnvironment(more);
    environment["VELLACORT_DEBUG"] = "1";
    return std::make_unique<e2e::Child>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", testing::appBinary(), traced},
        environment);
  }

  // stopService ends the service the desk started, so the app the test
  // starts next starts its own.
  void stopService() {
    admin.reset();
    service->interrupt();
    ASSERT_TRUE(until([&] { return !service->running(); }, 10s));
    service.reset();
  }

  // holdManager stops the window manager (`held`) or lets it go on, as a
  // window manager too busy to answer for a while is; false when the desk
  // runs none.
  bool holdManager(bool held) {
    for (const std::string& child : testing::childrenOf(::getpid())) {
      if (testing::procText("/proc/" + child + "/comm") == "openbox\n") {
        return ::kill(static_cast<pid_t>(std::stol(child)), held ? SIGSTOP : SIGCONT) == 0;
      }
    }
    return false;
  }

  ~LiveDesk() {
    if (service) {
      service->interrupt();
      until([&] { return !service->running(); }, 10s);
    }
    if (manager) {
      holdManager(false);
      manager->interrupt();
      until([&] { return !manager->running(); }, 10s);
    }
    if (server) {
      server->interrupt();
    }
  }
};

// The desktops a keyboard test runs on: a bare X server, where nothing
// arbitrates the focus; the same with the focus settled late on the outer
// window, as a window manager does after mapping it (the test does it
// itself, at a moment of its choosing); and a real window manager.
enum class Desktop { bare, lateFocus, openbox };

std::string desktopName(const ::testing::TestParamInfo<Desktop>& info) {
  switch (info.param) {
    case Desktop::bare:
      return "Bare";
    case Desktop::lateFocus:
      return "LateFocus";
    case Desktop::openbox:
      return "Openbox";
  }
  return "Unknown";
}

const auto kDesktops = ::testing::Values(Desktop::bare, Desktop::lateFocus, Desktop::openbox);

// kKeyboardLimit bounds each wait for the app to act on the keyboard: the
// keyboard reaching a window just shown, a key's mark drawn. Generous, for
// a sanitized app sharing one busy core with its X server and the test.
constexpr auto kKeyboardLimit = 30s;
// How long a sanitized app on a busy core may take to start, stop or
// answer for its service.
constexpr auto kServiceLimit = 60s;

// settled waits until the screen holds a drawn window and two looks agree,
// and gives that picture.
QImage settled(XScreen& screen) {
  QImage shot;
  until(
      [&] {
        const QImage now = screen.grab();
        const bool same = drawnShare(now) > 0.2 && now == shot;
        shot = now;
        return same;
      },
      30s);
  return shot;
}

// keep saves `shot` under the build folder's renders, for a person to look at.
void keep(const QImage& shot, const char* name) {
  testing::qtApp();
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
  QDir().mkpath(folder);
  EXPECT_TRUE(shot.save(folder + QStringLiteral("/") + QString::fromLatin1(name)));
}

// screenCode reads the pairing QR a person's phone would scan off the screen:
// the dark modules in the left column of the setup window at `window`, sampled at each
// module's centre, for the first version whose reading makes sense.
std::optional<std::string> screenCode(const QImage& shot, const QRect& window) {
  int left = shot.width();
  int top = shot.height();
  int right = -1;
  int bottom = -1;
  // The code stands at the setup window's left.
  const int windowLeft = window.left();
  for (int y = window.top(); y <= window.bottom(); ++y) {
    // Only the rows of the window's white page, below its banner.
    if (qGray(shot.pixel(windowLeft + 5, y)) < 200) {
      continue;
    }
    for (int x = windowLeft + 40; x < windowLeft + 300; ++x) {
      if (qGray(shot.pixel(x, y)) < 100) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) {
    return std::nullopt;
  }
  for (int version = 1; version <= 13; ++version) {
    const int count = 17 + 4 * version;
    const double module = (right - left + 1) / static_cast<double>(count);
    service::QrReader::Grid grid(static_cast<std::size_t>(count), std::vector<bool>(static_cast<std::size_t>(count)));
    for (int row = 0; row < count; ++row) {
      for (int column = 0; column < count; ++column) {
        const QRgb pixel =
            shot.pixel(left + static_cast<int>((column + 0.5) * module), top + static_cast<int>((row + 0.5) * module));
        grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = qGray(pixel) < 128;
      }
    }
    if (auto text = service::QrReader::read(grid); text && !text->empty()) {
      return text;
    }
  }
  return std::nullopt;
}

// The app opened on a desktop whose service has a phone paired, so its
// main window shows, with the screen it is drawn on.
struct RealMainWindowTest : ::testing::Test {
  LiveDesk desk;
  e2e::KitPhone phone{"phone-a", "Kitchen phone"};
  std::unique_ptr<e2e::Child> app;
  std::unique_ptr<XScreen> screen;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(desk.up());
    ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
    app = desk.app();
    ASSERT_TRUE(app->started());
    screen = std::make_unique<XScreen>(desk.display);
    ASSERT_TRUE(screen->open());
  }
};

TEST_F(RealMainWindowTest, TheMainWindowOpensOnARealServiceAndTheAppEndsCleanly) {
  // The window is drawn once the screen holds it and two looks agree.
  const QImage shot = settled(*screen);
  ASSERT_GT(drawnShare(shot), 0.4) << "no window was drawn";
  keep(shot, "real-main-window.png");
  // A window whose views were drawn: one whose views failed to load is one
  // flat colour under its menu.
  EXPECT_GT(coloursIn(shot), 40u) << "the window holds no drawn views";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
  // The service was not the app's own child: it is still serving.
  EXPECT_TRUE(desk.service->running());
}

// drawnBox is the rectangle of the screen that is not the server's black:
// the one window this desktop shows, with its menu bar.
QRect drawnBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xffffffu) != 0) {
        box |= QRect(x, y, 1, 1);
      }
    }
  }
  return box;
}

// inked tells whether the rectangle `area` of `image` holds a drawing (a
// symbol's strokes and their soft edges) rather than one flat colour.
bool inked(const QImage& image, const QRect& area) {
  std::set<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      colours.insert(image.pixel(x, y));
    }
  }
  return colours.size() >= 3;
}

// The live main window, as a person sees it: its view is 960 x 640 below
// the menu bar, with the page under a hairline 50 from the view's top, and
// the strip above it holds the sidebar toggle, Back and Forward where the
// screenshots show them; pressing the toggle folds the sidebar and brings
// the controls to the window's head.
TEST_F(RealMainWindowTest, TheMainWindowsStripHoldsItsControlsAboveA960By640View) {
  const QImage shot = settled(*screen);
  keep(shot, "real-main-strip.png");
  const QRect window = drawnBox(shot);
  ASSERT_EQ(960, window.width());
  // The view fills the window below its menu bar.
  const int top = window.bottom() + 1 - 640;
  ASSERT_GT(top, window.top()) << "no menu bar above the view";

  // The hairline under the strip runs across the detail column, 50 down.
  const int hairline = top + 50;
  const QRgb rule = shot.pixel(window.left() + 400, hairline);
  for (int x = window.left() + 214; x < window.right(); x += 7) {
    ASSERT_EQ(rule, shot.pixel(x, hairline)) << "no hairline 50 below the view's top, at x " << x - window.left();
  }
  EXPECT_NE(rule, shot.pixel(window.left() + 400, hairline - 3));

  // The controls, each 28 x 24, 14 from the view's top.
  const auto control = [&](const QImage& image, int x) {
    return inked(image, QRect(window.left() + x, top + 14, 28, 24));
  };
  EXPECT_TRUE(control(shot, 174)) << "no sidebar toggle";
  EXPECT_TRUE(control(shot, 222)) << "no Back";
  EXPECT_TRUE(control(shot, 250)) << "no Forward";
  EXPECT_FALSE(control(shot, 300)) << "the strip past the controls is empty";

  screen->click(window.left() + 188, top + 26);
  const QImage folded = settled(*screen);
  keep(folded, "real-main-strip-folded.png");
  EXPECT_TRUE(control(folded, kFoldedToggle)) << "the toggle did not move to the head";
  EXPECT_FALSE(control(folded, 174)) << "the toggle stayed beside the sidebar";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// changedBox is the rectangle holding every pixel that differs between
// `before` and `after`, empty when none does.
QRect changedBox(const QImage& before, const QImage& after) {
  QRect box;
  for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
    for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
      if (before.pixel(x, y) != after.pixel(x, y)) {
        box |= QRect(x, y, 1, 1);
      }
    }
  }
  return box;
}

// The main window on each desktop a keyboard test runs on.
struct RealMainWindowKeysTest : RealMainWindowTest, ::testing::WithParamInterface<Desktop> {
  RealMainWindowKeysTest() { desk.managed = GetParam() == Desktop::openbox; }

  // opened waits for the main window, and on the late-focus desktop then
  // gives the keyboard to the outer window as a window manager does; it
  // gives the window's rectangle on the screen.
  QRect opened() {
    settled(*screen);
    const auto window = screen->window("Vellacort");
    EXPECT_TRUE(window) << "no main window is shown";
    if (GetParam() == Desktop::lateFocus) {
      EXPECT_TRUE(screen->focus("Vellacort"));
    }
    return window.value_or(QRect());
  }
};

INSTANTIATE_TEST_SUITE_P(Desktops, RealMainWindowKeysTest, kDesktops, desktopName);

// tabRingsTheToggle presses Tab on `screen`, whose main window is at
// `window`, and expects the focus ring on the strip's first control, the
// sidebar toggle, and nowhere else; `name` keeps the picture.
void tabRingsTheToggle(XScreen& screen, const QRect& window, const char* name) {
  ASSERT_EQ(960, window.width());
  const int top = window.bottom() + 1 - 640;
  const QRect toggle(window.left() + 174, top + 14, 28, 24);
  // A window just mapped shows what was under it until its view is drawn:
  // then the strip past the controls is the view's light ground, and the
  // toggle is drawn on it.
  const QPoint strip(window.left() + 600, top + 25);
  ASSERT_TRUE(until(
      [&] {
        const QImage now = screen.grab();
        return screen.onTop("Vellacort", toggle.center()) && qGray(now.pixel(strip)) > 200 && inked(now, toggle);
      },
      20s))
      << "the main window's view was not drawn on top";
  // The window takes the keyboard once it is shown: a Tab pressed before
  // would be the person's own haste, not the window's fault.
  ASSERT_TRUE(until([&] { return screen.keyboardIn("Vellacort"); }, kKeyboardLimit))
      << "the main window's view never took the keyboard: X has it on " << screen.keyboardHolder();
  // Only the strip is compared: the page below may be moving (a spinner, a
  // waiting dot) while Tab is pressed, which says nothing of the keyboard.
  const QRect band(window.left(), top, window.width(), 50);
  const QImage before = settled(screen).copy(band);
  const std::string holder = screen.keyboardHolder();
  screen.key("Tab");
  QImage ringed;
  until(
      [&] {
        ringed = settled(screen).copy(band);
        return ringed != before;
      },
      kKeyboardLimit);
  keep(settled(screen).copy(window), name);
  const QRect changed = changedBox(before, ringed).translated(band.topLeft());
  ASSERT_FALSE(changed.isEmpty()) << "Tab drew no focus ring: the window did not take the keyboard (X had it on "
                                  << holder << " as Tab was pressed, and has it on " << screen.keyboardHolder()
                                  << " now)";
  EXPECT_TRUE(toggle.adjusted(-6, -6, 6, 6).contains(changed))
      << "the ring is not on the sidebar toggle: it drew at " << changed.x() - window.left() << ", "
      << changed.y() - top << " " << changed.width() << " x " << changed.height();
  EXPECT_TRUE(changed.contains(toggle)) << "the ring does not go round the toggle";
}

// The main window takes the keyboard when it opens, whoever settles the
// focus last: a person who presses Tab without clicking first brings the
// focus ring to the strip's first control, the sidebar toggle.
TEST_P(RealMainWindowKeysTest, TheFirstTabWithoutAClickRingsTheSidebarToggle) {
  const QRect window = opened();
  ASSERT_NO_FATAL_FAILURE(tabRingsTheToggle(*screen, window, "real-main-first-tab.png"));

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// Space presses the control the keyboard is on: Tab brings the focus to
// the sidebar toggle, Space presses it, and the sidebar folds, bringing
// the toggle to the window's head.
TEST_P(RealMainWindowKeysTest, SpacePressesTheFocusedControl) {
  const QRect window = opened();
  ASSERT_EQ(960, window.width());
  const int top = window.bottom() + 1 - 640;
  const auto control = [&](const QImage& image, int x) {
    return inked(image, QRect(window.left() + x, top + 14, 28, 24));
  };
  ASSERT_TRUE(control(settled(*screen), 174));
  ASSERT_TRUE(until([&] { return screen->keyboardIn("Vellacort"); }, kKeyboardLimit))
      << "the main window's view never took the keyboard: X has it on " << screen->keyboardHolder();

  screen->key("Tab");
  screen->key("space");
  QImage folded;
  EXPECT_TRUE(until(
      [&] {
        folded = settled(*screen);
        return control(folded, kFoldedToggle) && !control(folded, 174);
      },
      kKeyboardLimit))
      << "Space did not press the sidebar toggle";
  keep(folded, "real-main-space.png");

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// viewPoint is the screen point at (x, y) of the main window's view, in a
// `shot` of the main window alone.
QPoint viewPoint(const QImage& shot, int x, int y) {
  const QRect window = drawnBox(shot);
  return {window.left() + x, window.bottom() + 1 - 640 + y};
}

// sameShare is the share of the pixels `a` and `b` have alike.
double sameShare(const QImage& a, const QImage& b) {
  long same = 0;
  for (int y = 0; y < a.height(); y += 2) {
    for (int x = 0; x < a.width(); x += 2) {
      same += a.pixel(x, y) == b.pixel(x, y) ? 1 : 0;
    }
  }
  return static_cast<double>(same) / ((a.width() / 2.0) * (a.height() / 2.0));
}

// kPopoverArea is where the popover opens, under the test tray's icon at
// the screen's top-left corner, clear of the windows the app centres.
constexpr QRect kPopoverArea{0, 30, 260, 180};

// opensPopover clicks the test tray's icon and waits until the popover
// under it is drawn and still; `name` keeps the picture.
bool opensPopover(XScreen& screen, const char* name) {
  const QImage before = screen.grab().copy(kPopoverArea);
  screen.click(11, 11);
  QImage open;
  const bool opened = until(
      [&] {
        const QImage now = screen.grab().copy(kPopoverArea);
        const bool still = sameShare(now, before) < 0.5 && now == open;
        open = now;
        return still;
      },
      kKeyboardLimit);
  keep(screen.grab(), name);
  return opened;
}

// Escape closes the setup window a person opened from the main window to
// pair another phone, and leaves the first run's setup window open: there
// it is the way into the app.
TEST(RealWindowTest, EscapeClosesOnlyTheWindowPairingAnotherPhone) {
  const struct Case {
    const char* name;
    bool another;
  } cases[] = {{"first run", false}, {"pairing another phone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDesk desk;
    desk.maxPhones = 2;
    ASSERT_NO_FATAL_FAILURE(desk.up());
    e2e::KitPhone phone("phone-a", "Kitchen phone");
    if (c.another) {
      ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
    }
    auto app = desk.app();
    ASSERT_TRUE(app->started());
    XScreen screen(desk.display);
    ASSERT_TRUE(screen.open());
    const QImage before = settled(screen);
    ASSERT_GT(drawnShare(before), 0.2) << "no window was drawn";
    if (c.another) {
      // The home page's "Add a phone".
      ASSERT_EQ(960, drawnBox(before).width());
      const QPoint add = viewPoint(before, 386, 591);
      screen.click(add.x(), add.y());
    }
    QImage open = before;
    until(
        [&] {
          open = settled(screen);
          return !c.another || sameShare(open, before) < 0.9;
        },
        10s);
    ASSERT_LT(sameShare(open, before), c.another ? 0.9 : 1.01) << "no setup window opened";
    keep(open, c.another ? "real-escape-another.png" : "real-escape-first-run.png");
    ASSERT_TRUE(until([&] { return screen.keyboardIn("Set up Vellacort"); }, kKeyboardLimit))
        << "the setup window's view never took the keyboard: X has it on " << screen.keyboardHolder();
    const std::optional<QRect> shown = screen.window("Set up Vellacort");
    ASSERT_TRUE(shown) << "X shows no setup window";

    screen.key("Escape");
    if (c.another) {
      QImage after;
      EXPECT_TRUE(until(
          [&] {
            after = settled(screen);
            return sameShare(after, before) > 0.98;
          },
          kKeyboardLimit))
          << "the pairing window stayed open";
    } else {
      // Long enough for a window to close, were Escape to close it: this
      // pause looks for something that must not happen.
      std::this_thread::sleep_for(1s);
      // The welcome's film moves on, so its pixels say nothing: X still
      // shows the window, under its title, where it was.
      EXPECT_EQ(screen.window("Set up Vellacort"), shown) << "Escape closed the first run's setup window";
      EXPECT_GT(drawnShare(settled(screen)), 0.2) << "Escape closed the first run's setup window";
    }
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(15000ms), 0);
  }
}

// Escape hides the popover the tray icon opened, on a desktop whose tray
// is the test's own.
TEST(RealWindowTest, EscapeHidesThePopover) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  const QImage main = settled(screen);
  // The icon, where the tray shows it.
  screen.click(11, 11);
  QImage open;
  ASSERT_TRUE(until(
      [&] {
        open = settled(screen);
        return sameShare(open, main) < 0.99;
      },
      10s))
      << "the tray icon opened no popover";
  keep(open, "real-popover.png");
  // Left alone, it stays.
  std::this_thread::sleep_for(1s);
  ASSERT_LT(sameShare(settled(screen), main), 0.99) << "the popover hid by itself";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();

  screen.key("Escape");
  EXPECT_TRUE(until([&] { return sameShare(settled(screen), main) > 0.995; }, kKeyboardLimit))
      << "the popover stayed open";
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// Opened from the popover with the keyboard (Tab to "Open Vellacort",
// Return), on a desktop with a window manager and a tray, the main window
// takes the keyboard: after it was closed, and over the first run's setup
// window, which the window manager would hand the keyboard back to as the
// popover hides.
TEST(RealWindowTest, TheMainWindowOpenedFromThePopoverTakesTheKeyboard) {
  const struct Case {
    const char* name;
    bool paired;
  } cases[] = {{"the main window closed", true}, {"the setup window open", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDesk desk;
    desk.managed = true;
    ASSERT_NO_FATAL_FAILURE(desk.up());
    e2e::KitPhone phone("phone-a", "Kitchen phone");
    if (c.paired) {
      ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
    }
    XScreen screen(desk.display);
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(screen.hostTray());
    auto app = desk.app();
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
    const char* shown = c.paired ? "Vellacort" : "Set up Vellacort";
    ASSERT_TRUE(until([&] { return screen.window(shown).has_value(); }, 20s)) << "no " << shown << " window";
    if (c.paired) {
      ASSERT_TRUE(screen.close("Vellacort"));
      ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit))
          << "the main window did not close";
    }

    // The icon, where the tray shows it; then the popover's first button.
    ASSERT_TRUE(opensPopover(screen, c.paired ? "real-popover-again.png" : "real-popover-first-run.png"))
        << "the tray icon opened no popover";
    ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
        << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();
    screen.key("Tab");
    screen.key("Return");
    std::optional<QRect> window;
    ASSERT_TRUE(until(
        [&] {
          window = screen.window("Vellacort");
          return window && window->width() == 960;
        },
        kKeyboardLimit))
        << "Tab and Return in the popover opened no main window";
    ASSERT_NO_FATAL_FAILURE(tabRingsTheToggle(
        screen, *window, c.paired ? "real-main-from-popover.png" : "real-main-from-popover-over-setup.png"));

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(15000ms), 0);
  }
}

// The popover forgets its focus between openings: Tab to "Open Vellacort"
// and Escape in one opening, then Tab and Return in the next, open the main
// window again, where a kept focus would have moved on to Quit and ended
// the app.
TEST(RealWindowTest, EachOpeningOfThePopoverStartsFromItsFirstButton) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  ASSERT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, 20s)) << "no main window";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";
  const QImage closed = screen.grab().copy(kPopoverArea);

  ASSERT_TRUE(opensPopover(screen, "real-popover-first-opening.png")) << "the tray icon opened no popover";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();
  const QImage first = screen.grab().copy(kPopoverArea);
  screen.key("Tab");
  ASSERT_TRUE(until([&] { return screen.grab().copy(kPopoverArea) != first; }, kKeyboardLimit))
      << "Tab drew no focus ring in the popover";
  screen.key("Escape");
  ASSERT_TRUE(until([&] { return sameShare(screen.grab().copy(kPopoverArea), closed) > 0.99; }, kKeyboardLimit))
      << "Escape left the popover open";

  // One click, however soon after Escape: a person clicks once.
  ASSERT_TRUE(opensPopover(screen, "real-popover-second-opening.png")) << "the tray icon opened no popover again";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard again: X has it on " << screen.keyboardHolder();
  screen.key("Tab");
  screen.key("Return");
  EXPECT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, kServiceLimit))
      << "Tab and Return in the second opening opened no main window";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// A press of the icon the app reads together with the Escape that closed
// the last opening opens the popover again: the app, busy, reads both at
// once and shows the popover again before it hears that the keyboard left
// the last opening, and the window manager, busy too, gives the keyboard
// to the new opening only after that. The late word of the last opening
// leaves the new one open.
TEST(RealWindowTest, APressReadWithTheEscapeThatClosedThePopoverOpensItAgain) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  ASSERT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, 20s)) << "no main window";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";
  const QImage closed = screen.grab().copy(kPopoverArea);
  ASSERT_TRUE(opensPopover(screen, "real-popover-before-busy.png")) << "the tray icon opened no popover";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();

  // Well past Qt's double-click interval (400 ms) after the first press,
  // so the press is read as a press of its own: a press read as the second
  // of a double click is the next test's.
  std::this_thread::sleep_for(1s);
  // Escape and the press wait for the app together.
  ASSERT_TRUE(desk.holdManager(true));
  app->signal(SIGSTOP);
  screen.key("Escape");
  screen.click(11, 11);
  app->signal(SIGCONT);
  // The app read Escape: X took the keyboard from the window it hid (the
  // window manager, stopped, still shows its frame). The new showing waits
  // on the window manager.
  ASSERT_TRUE(until([&] { return !screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "Escape left the popover with the keyboard";
  // Qt tells of the keyboard going to none of its windows 100 ms after X
  // does, when it came to no other meanwhile: this gives that word time to
  // come while the window manager still stands, as it would on a busy
  // desktop. A slower app only hears it later, when the new opening may
  // already hold the keyboard, and the test then asks less, never more.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(desk.holdManager(false));

  QImage open;
  EXPECT_TRUE(until(
      [&] {
        const QImage now = screen.grab().copy(kPopoverArea);
        const bool still = sameShare(now, closed) < 0.5 && now == open;
        open = now;
        return still;
      },
      kKeyboardLimit))
      << "the press read with Escape opened no popover";
  keep(screen.grab(), "real-popover-busy.png");
  EXPECT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover opened again never took the keyboard: X has it on " << screen.keyboardHolder();

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// traceOf is the lines of the trace at `traced` that hold one of `words`,
// for a failing test's message.
std::string traceOf(const std::string& traced, std::initializer_list<std::string_view> words) {
  std::ifstream in(traced);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (std::any_of(words.begin(), words.end(),
                    [&](std::string_view word) { return line.find(word) != std::string::npos; })) {
      kept += line + "\n";
    }
  }
  return kept;
}

// Each press of the icon opens or closes the popover, however quick: three
// presses the app reads at once (Qt reads the second as a double click)
// leave it open, and holding the keyboard. On a busy desktop the window
// manager may frame the first opening only after the app asked to close
// it and open it again, let it go as asked, and drop the asking to show
// the next while that unmapping is on its way: the app shows it again.
TEST(RealWindowTest, EveryPressOfTheIconTogglesThePopoverEvenInADoubleClick) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.tracedApp();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  ASSERT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, 20s)) << "no main window";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";

  app->signal(SIGSTOP);
  for (int press = 0; press < 3; ++press) {
    screen.click(11, 11);
  }
  app->signal(SIGCONT);
  const bool held = until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit);
  // The app's trace tells the presses, the openings and X's word of them
  // in the order the app read them.
  ASSERT_TRUE(held) << "three presses left no popover holding the keyboard: X has it on " << screen.keyboardHolder()
                    << "\n"
                    << traceOf(desk.traced, {"tray", "popover"});
  keep(screen.grab(), "real-popover-three-presses.png");

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// A tray that comes up after the app, as a panel starting late at login
// does, gets the app's icon, which then opens the popover; until it came,
// the main window was there.
TEST(RealWindowTest, ATrayThatComesUpAfterTheAppTakesItsIcon) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  settled(screen);
  ASSERT_TRUE(screen.window("Vellacort")) << "no main window while there is no tray";

  ASSERT_TRUE(screen.hostTray());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app gave the tray that came up later no icon";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";
  EXPECT_TRUE(opensPopover(screen, "real-late-tray.png")) << "the docked icon opened no popover";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// processEnded is true once the process `pid` is gone or has ended and
// waits to be reaped.
bool processEnded(const std::string& pid) {
  const std::string text = testing::procText("/proc/" + pid + "/stat");
  const auto name = text.rfind(')');
  return text.empty() || (name != std::string::npos && text.size() > name + 2 && text[name + 2] == 'Z');
}

// Settings' "Quit Vellacort", clicked in the real window, ends the app and
// the service it started, as the menu's Quit does.
TEST(RealWindowTest, SettingsQuitEndsTheAppAndTheServiceItStarted) {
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

// lastEvent is the last event the journal at `home` holds, without its
// time, or empty when it holds none.
std::string lastEvent(const std::string& home) {
  std::ifstream in(home + "/journal.log");
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 20) {
      last = line.substr(20);
    }
  }
  return last;
}

// serves is true when the process `pid` runs the service's "serve" (the
// app's first child runs "init" and ends).
bool serves(const std::string& pid) {
  const std::string arguments = testing::procText("/proc/" + pid + "/cmdline");
  return arguments.find(std::string("\0serve\0", 7)) != std::string::npos;
}

// serviceOf waits for the app to start its service and for that service
// to answer on its socket, and gives the service's process id.
std::string serviceOf(pid_t app, LiveDesk& desk) {
  std::vector<std::string> children;
  EXPECT_TRUE(until(
      [&] {
        children = testing::childrenOf(app);
        std::erase_if(children, [](const std::string& child) { return !serves(child); });
        return !children.empty();
      },
      kServiceLimit))
      << "the app started no service";
  EXPECT_TRUE(until(
      [&] {
        try {
          service::Admin(desk.home + "/vellacort.sock", std::nullopt, "admin").call({{"op", "ping"}});
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      kServiceLimit))
      << "the app's service does not answer";
  return children.empty() ? std::string() : children.front();
}

std::string serviceOf(e2e::Child& app, LiveDesk& desk) { return serviceOf(app.pid(), desk); }

// buttonRows gives the first and last row of the longest run, between
// `from` and `to`, of dark green pixels at column `x` of `shot`: the page's
// green button, hovered or not, which no line of text is as tall as, and
// which the black phone drawn below it is not. Nothing when no run is.
std::optional<std::pair<int, int>> buttonRows(const QImage& shot, int x, int from, int to) {
  std::optional<std::pair<int, int>> best;
  std::optional<int> run;
  for (int y = from; y <= to; ++y) {
    const QRgb pixel = y < to ? shot.pixel(x, y) : QRgb{};
    const bool dark = y < to && qGray(pixel) < 128 && qGreen(pixel) > qRed(pixel) + 16;
    if (dark && !run) {
      run = y;
    } else if (!dark && run) {
      if (y - *run >= 20 && (!best || y - 1 - *run > best->second - best->first)) {
        best = std::make_pair(*run, y - 1);
      }
      run.reset();
    }
  }
  return best;
}

// homePage is what the home page of the app the desk traced last says, as
// its trace last told it: the headline, and under a service that is not
// running what its button offers ("The service is not answering [Start
// it]"); empty before it has said anything.
std::string homePage(const LiveDesk& desk) {
  std::ifstream in(desk.traced);
  in.seekg(static_cast<std::streamoff>(desk.traceFrom));
  constexpr std::string_view kSaid = "vellacort-app: home page: ";
  std::string page;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kSaid)) {
      page = line.substr(kSaid.size());
    }
  }
  return page;
}

// pageSays waits until the traced app's home page says `page`, or its
// start when `whole` is false; false once `limit` has passed.
bool pageSays(const LiveDesk& desk, std::string_view page, std::chrono::milliseconds limit = kServiceLimit,
              bool whole = true) {
  return until(
      [&] {
        const std::string now = homePage(desk);
        return whole ? now == page : now.starts_with(page);
      },
      limit);
}

// kAnswering is the home page of a service that answers, with a phone
// paired and nothing waiting for it.
constexpr std::string_view kAnswering = "Nothing to approve";

// tracedLines counts the lines of the traced app's trace that hold `text`.
std::size_t tracedLines(const LiveDesk& desk, std::string_view text) {
  std::ifstream in(desk.traced);
  in.seekg(static_cast<std::streamoff>(desk.traceFrom));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// pressUnderHeadline presses the button the home page of the window at
// `window` draws between rows `from` and `to` (found by its own colour)
// until `took` says the app acted on a press: the page may still be
// drawing the state the test saw in the trace, its button elsewhere, when
// first looked at. Gives the picture of the first press; nothing when no
// press took within the limit. Only the page's word (pageSays) tells what
// the button offers, and the test sees it first.
template <typename Took>
std::optional<QImage> pressUnderHeadline(XScreen& screen, const QRect& window, int from, int to, Took took) {
  std::optional<QImage> first;
  const bool done = until(
      [&] {
        const QImage shot = settled(screen);
        const auto rows = buttonRows(shot, window.left() + 245, from, to);
        if (!rows) {
          return false;
        }
        if (!first) {
          first = shot;
        }
        screen.click(window.left() + 275, (rows->first + rows->second) / 2);
        return until(took, kKeyboardLimit);
      },
      kServiceLimit);
  return done ? first : std::nullopt;
}

// The service the app started ends with the app however the app ends: a
// kill that leaves the app no say, a hangup as a closed terminal sends, the
// desktop's terminate. Each time the service stops cleanly, with "stopped"
// its journal's last word and its socket file gone.
TEST(RealWindowTest, TheServiceTheAppStartedEndsWithTheAppHoweverTheAppEnds) {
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

// A service that stops answering (a stopped process) holds no key: the main
// window still draws the first Tab's ring at once, as it does with the
// service answering, and its home page says the service is not answering
// within a refresh or two. Let go, the service is shown running again.
TEST(RealWindowTest, AStoppedServiceHoldsNeitherTheKeyboardNorTheStatus) {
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

// reaped is true once the process `pid` is gone altogether: no zombie of
// it waits on its parent.
bool reaped(const std::string& pid) { return !exists("/proc/" + pid); }

// A service the app started that was stopped (kill -STOP) still ends with
// the app, whichever way the app ends: Settings' Quit and a terminate or a
// hangup continue it as they ask it to end, and a kill of the app leaves it
// an orphaned group, which the system continues and hangs up. Each time
// its journal's last word is "stopped" and its socket file is gone.
TEST(RealWindowTest, AStoppedServiceEndsWithTheAppHoweverTheAppEnds) {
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
    launcher_ = ::fork();
    if (launcher_ == 0) {
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
      const pid_t app = ::fork();
      if (app == 0) {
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
TEST(RealWindowTest, AStoppedServiceEndsWithAKilledAppUnderASubreaperLauncher) {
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
TEST(RealWindowTest, AKeeperKilledOnItsOwnIsReplacedAndStillEndsTheStoppedService) {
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

// A service the app started that is killed outright is reaped within a
// refresh (no zombie waits for the next start), and the home page says it
// ended; "Start it" brings a new one up.
TEST(RealWindowTest, AKilledServiceIsReapedAndSaidToHaveEnded) {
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

// A service the app started that stops answering (kill -STOP): "Start it"
// waits out the bring-up's bound, then the home page says the service is
// not answering and offers "Restart it", which ends the stopped service
// (gone, reaped: no zombie) and brings up a new one that answers. Nothing
// ends the stopped service before the press of "Restart it".
TEST(RealWindowTest, AStoppedServiceIsEndedAndStartedAfreshByRestartIt) {
  static_assert(kServiceLimit >= 2 * (app::ServiceSupervisor::kBringUpWait + app::AdminConnector::kReplyWait));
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
// it can be there: the home page offers "Restart it", and the press ends
// that one (reaped, when it was the app's child: no zombie) and brings up
// a service of the app's own that answers.
TEST(RealWindowTest, AStoppedStrayOfThisHomeIsReplacedByRestartIt) {
  const struct {
    const char* why;
    Stray stray;
  } kCases[] = {
      {"pressed once offered", Stray::atOnce},
      {"its queue full at the press", Stray::queueFull},
      {"the app's child, started by the shell that became the app", Stray::shellsChild},
  };
  for (const auto& c : kCases) {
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
          std::vector<std::string>{
              "/bin/sh", "-c", "\"$2\" serve --quiet & echo $! >\"$3\"; read word <\"$4\"; exec \"$0\" >>\"$1\" 2>&1",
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
}

// The first run's setup window on each desktop a keyboard test runs on.
struct RealSetupKeysTest : ::testing::TestWithParam<Desktop> {};

INSTANTIATE_TEST_SUITE_P(Desktops, RealSetupKeysTest, kDesktops, desktopName);

// A person who never touches the mouse: at the first launch, Tab brings a
// focus ring to the welcome's button without a click, whoever settles the
// focus last, Return presses the step's main button wherever the focus is,
// and the phone scans the code the screen then shows.
TEST_P(RealSetupKeysTest, APhoneIsPairedThroughTheSetupWindowWithTheKeyboardAlone) {
  LiveDesk desk;
  desk.managed = GetParam() == Desktop::openbox;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  settled(screen);
  const auto window = screen.window("Set up Vellacort");
  ASSERT_TRUE(window) << "no setup window is shown";
  if (GetParam() == Desktop::lateFocus) {
    ASSERT_TRUE(screen.focus("Set up Vellacort"));
  }
  // The welcome's left half, which holds the button and stays still while
  // the film plays on the right.
  const QRect button = QRect(window->topLeft(), QSize(window->width() / 2, window->height()));
  ASSERT_TRUE(until([&] { return screen.keyboardIn("Set up Vellacort"); }, kKeyboardLimit))
      << "the setup window's view never took the keyboard: X has it on " << screen.keyboardHolder();
  const QImage welcome = settled(screen).copy(button);

  screen.key("Tab");
  QImage focused;
  until(
      [&] {
        focused = settled(screen).copy(button);
        return focused != welcome;
      },
      kKeyboardLimit);
  EXPECT_NE(welcome, focused) << "Tab drew no focus ring: the window did not take the keyboard";
  keep(focused, "real-setup-focus.png");
  screen.key("Tab", true);
  screen.key("Tab");

  // Welcome, then the pairing step's "Put a QR on the screen".
  screen.key("Return");
  until([&] { return settled(screen).copy(button) != focused; }, kKeyboardLimit);
  screen.key("Return");
  std::optional<std::string> url;
  const bool read = until(
      [&] {
        url = screenCode(screen.grab(), *window);
        return url.has_value();
      },
      20s);
  keep(screen.grab(), "real-setup-pairing.png");
  ASSERT_TRUE(read) << "no pairing code came up";
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pair(phone, *url));

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// The setup window's last screen takes Return: a person at the test step,
// which starts with the keyboard on its main button, Tabs to "Skip for
// now" and presses Return, which takes that button away
// with its screen; the done screen comes up with the keyboard on "Open
// Vellacort", so the next Return opens the main window.
TEST(RealWindowTest, ReturnOnTheSetupWindowsLastScreenOpensTheApp) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  auto app = desk.tracedApp({{"VELLACORT_SETUP_STEP", "test"}});
  ASSERT_TRUE(app->started());
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(until([&] { return screen.window("Set up Vellacort").has_value(); }, 20s)) << "no setup window";
  const QRect window = *screen.window("Set up Vellacort");
  // The screen's middle, which holds "Ask my phone" and then the
  // done screen, and the footer, which holds "Skip for now".
  const QRect middle = window.adjusted(0, 60, 0, -90);
  const QRect footer = window.adjusted(0, window.height() - 90, 0, 0);
  settled(screen);
  // Each key is pressed once the one before it has changed the part of the
  // window it should, so none arrives before the window can take it.
  const auto press = [&](const char* key, const QRect& part) {
    const QImage before = screen.grab().copy(part);
    screen.key(key);
    return until([&] { return screen.grab().copy(part) != before; }, 10s);
  };
  // The keyboard is the window's once X gives it: a Tab pressed before would
  // be the person's own haste. The step starts with the keyboard on its main
  // button, "Ask my phone", or takes it there when the service's first
  // answer brings that button; Tab moves it on to "Skip for now".
  ASSERT_TRUE(until([&] { return screen.keyboardIn("Set up Vellacort"); }, kKeyboardLimit))
      << "the setup window never took the keyboard: X has it on " << screen.keyboardHolder();
  ASSERT_TRUE(press("Tab", footer)) << "Tab brought no focus ring to Skip for now; X has the keyboard on "
                                    << screen.keyboardHolder() << "; the app's words of it:\n"
                                    << traceOf(desk.traced, {"focus", "keyboard"});
  ASSERT_TRUE(press("Return", middle)) << "Return on Skip for now did not move to the last screen";
  keep(screen.grab().copy(window), "real-setup-done.png");
  screen.key("Return");
  EXPECT_TRUE(until(
      [&] {
        const auto main = screen.window("Vellacort");
        return main && main->width() == 960;
      },
      20s))
      << "Return on the last screen opened no main window";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

}  // namespace
}  // namespace vellacort::app

namespace vellacort::app {
namespace {

// heard waits until a line the traced app wrote to `traced` holds `text`
// and gives it, or nothing once `limit` has passed.
std::optional<std::string> heard(const std::string& traced, const std::string& text, std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  until(
      [&] {
        std::ifstream in(traced);
        for (std::string line; std::getline(in, line);) {
          if (line.find(text) != std::string::npos) {
            found = line;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// A program that is not the service accepts on the home's socket and never
// answers (this test program, holding a listening socket there): the app
// opens its main window at once for the home's phone, names that program by
// its name and pid as another program within a few seconds, says what to
// do, starts no service beside it and never signals it. Once the program
// lets go and the file is gone, "Start it" brings the service up.
TEST(RealWindowTest, AnotherProgramOnTheSocketIsNamedAndLeftAlone) {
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
TEST(RealWindowTest, ARemovedHomeEndsItsServiceAndIsMadeAnewOnlyWhenAsked) {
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
}  // namespace vellacort::app
