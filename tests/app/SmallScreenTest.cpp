// Small screens and a scale of 2, live: an X server of the test's own at
// 800 x 600, or at 1280 x 800 with the app at QT_SCALE_FACTOR=2, a window
// manager, a panel along the screen's top that windows must keep clear of,
// a real service and the real `vellacort`. Each window the app opens stands
// within the part of the screen the desktop leaves to windows, frame and
// all, and the controls a person needs there are reached by Tab and, pressed
// where the screen shows them, do what they say: "Get started" and the pair
// screen's button in the setup window; in the main window, "Forget" beside
// a phone's name of 230 characters, with a right-to-left override and a
// line break in it, kept from before names were cleaned.
#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "XScreen.hpp"
#include "XServer.hpp"
#include "platform/Processes.hpp"
#include "service/client/Admin.hpp"
#include "support/Child.hpp"
#include "support/KitPhone.hpp"
#include "support/Poll.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app::smallscreen {
namespace {

using namespace std::chrono_literals;

// How long a sanitized app on a busy core may take to show a window, move
// the keyboard or answer for its service.
constexpr auto kLimit = 60s;
// The panel's height, in the screen's pixels.
constexpr int kPanel = 24;

// A screen the test runs the app on, and the scale the app draws at.
struct Screen {
  const char* name;
  const char* size;
  const char* scale;
};

std::string screenName(const ::testing::TestParamInfo<Screen>& info) { return info.param.name; }

void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.size << " at a scale of " << screen.scale; }

const auto kScreens = ::testing::Values(Screen{"Small", "800x600", "1"}, Screen{"ScaleOfTwo", "1280x800", "2"});

// The desk: the X server with its panel, a service under a home of the
// test's own on the loopback address, and the app, traced to a file the
// test reads.
struct Desk {
  testing::TempDir dir;
  std::string home = (dir.path() / "home").string();
  std::string runtime = (dir.path() / "runtime").string();
  std::string traced = (dir.path() / "app.trace").string();
  XServer x;
  std::unique_ptr<XScreen> screen;
  std::unique_ptr<platform::Child> service;
  std::optional<service::Admin> admin;

  void up(const Screen& on) {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(x.start(on.size, true, dir.path()));
    screen = std::make_unique<XScreen>(x.display());
    ASSERT_TRUE(screen->open());
    ASSERT_TRUE(screen->reservePanel(kPanel, 20s)) << "the window manager keeps no room for the panel";
    ASSERT_EQ(0, platform::Processes::system()
                     .run({.program = testing::serviceBinary(), .arguments = {"init", "--quiet"}, .environment = own()})
                     .status);
    nlohmann::json config = nlohmann::json::parse(std::ifstream(home + "/config.json"));
    config["listen"] = nlohmann::json::array({"127.0.0.1"});
    config["listen_port"] = 0;  // the system's pick as it binds
    std::ofstream(home + "/config.json", std::ios::trunc) << config.dump(2);
    ASSERT_NO_FATAL_FAILURE(serve());
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> own() const {
    return {{"VELLACORT_HOME", home}, {"XDG_RUNTIME_DIR", runtime}};
  }

  void serve() {
    service = platform::Processes::system().start({.program = testing::serviceBinary(),
                                                   .arguments = {"serve", "--quiet"},
                                                   .environment = own(),
                                                   .endsWithCaller = true});
    ASSERT_TRUE(testing::pollUntil(
        [&] {
          try {
            admin.emplace(home + "/vellacort.sock", std::nullopt, "admin");
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        20s))
        << "the service did not answer";
  }

  void stopService() {
    admin.reset();
    service->interrupt();
    ASSERT_TRUE(testing::pollUntil([&] { return !service->running(); }, 10s));
    service.reset();
  }

  // pair pairs `phone` on a window the service opens for it.
  void pair(e2e::KitPhone& phone) {
    const auto opened = admin->call({{"op", "pair.open"}});
    ASSERT_TRUE(opened.contains("url")) << opened.dump();
    ASSERT_EQ(phone.offer(opened["url"].get<std::string>()).size(), 3u);
    nlohmann::json offered;
    ASSERT_TRUE(testing::pollUntil(
        [&] {
          offered = admin->call({{"op", "pair.status"}});
          return offered.value("state", "") == "offered";
        },
        10s));
    phone.confirm(offered["code"].get<std::string>());
    ASSERT_TRUE(testing::pollUntil([&] { return phones() == 1; }, 10s));
  }

  std::size_t phones() { return admin->call({{"op", "status"}})["devices"].size(); }

  std::unique_ptr<e2e::Child> app(const Screen& on) {
    return std::make_unique<e2e::Child>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", testing::appBinary(), traced},
        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                           {"VELLACORT_HOME", home},
                                           {"VELLACORT_DEBUG", "1"},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"QT_SCALE_FACTOR", on.scale},
                                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                           {"XDG_RUNTIME_DIR", runtime}});
  }

  // lines is what the app has traced so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(traced);
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }

  // heard waits until the trace holds a line with `text`.
  bool heard(const std::string& text) {
    return testing::pollUntil(
        [&] {
          for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        kLimit);
  }

  // focused is where the control named `name` stands on the screen, from the
  // trace's last word of the keyboard, when that word names it.
  std::optional<QRect> focused(const std::string& name) const { return focused(name, lines()); }
  static std::optional<QRect> focused(const std::string& name, const std::vector<std::string>& seen) {
    static const std::regex kFocus("focus (\\S+) at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)");
    std::optional<QRect> last;
    for (const auto& line : seen) {
      std::smatch found;
      if (std::regex_search(line, found, kFocus)) {
        last = found[1] == name ? std::optional(QRect(std::stoi(found[2]), std::stoi(found[3]), std::stoi(found[4]),
                                                      std::stoi(found[5])))
                                : std::nullopt;
      }
    }
    return last;
  }

  // focusWords counts the words naming a control the keyboard went to.
  std::size_t focusWords() const { return focusWords(lines()); }
  static std::size_t focusWords(const std::vector<std::string>& seen) {
    std::size_t count = 0;
    for (const auto& line : seen) {
      count += line.find(" focus ") != std::string::npos && line.find(" focus none") == std::string::npos ? 1 : 0;
    }
    return count;
  }

  // keyboardWords is every word of the keyboard in the trace, for a
  // failure to show where it went.
  std::string keyboardWords() const {
    std::string out;
    for (const auto& line : lines()) {
      if (line.find(" focus ") != std::string::npos || line.find("window ") != std::string::npos ||
          line.find("tab pressed") != std::string::npos) {
        out += "\n  " + line;
      }
    }
    return out;
  }

  // tabTo presses Tab, each time once the keyboard's last move is traced,
  // until the keyboard is on `name`, at most `most` times; where it then
  // stands on the screen.
  std::optional<QRect> tabTo(const std::string& name, int most) {
    for (int tab = 0; tab <= most; ++tab) {
      // One reading for both: a word traced between two readings (the app
      // moving the keyboard to a step's main button by itself) would be
      // counted before the press and never looked at, and a Tab on the
      // only control that takes the keyboard moves it nowhere, so no word
      // would follow.
      const std::vector<std::string> seen = lines();
      if (const auto at = focused(name, seen)) {
        return at;
      }
      const std::size_t before = focusWords(seen);
      // Marked in the trace, for a failure to show what came after it.
      std::ofstream(traced, std::ios::app) << "test: tab pressed\n";
      screen->key("Tab");
      if (!testing::pollUntil([&] { return focusWords() > before; }, kLimit)) {
        return std::nullopt;
      }
    }
    return focused(name);
  }

  ~Desk() {
    if (service) {
      service->interrupt();
      testing::pollUntil([&] { return !service->running(); }, 10s);
    }
  }
};

// keep saves the screen under the build folder's renders, for a person to
// look at.
void keep(XScreen& screen, const std::string& name) {
  testing::qtApp();
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
  QDir().mkpath(folder);
  screen.grab().save(folder + QStringLiteral("/") + QString::fromStdString(name));
}

std::string text(const QRect& box) {
  return std::to_string(box.x()) + "," + std::to_string(box.y()) + " " + std::to_string(box.width()) + "x" +
         std::to_string(box.height());
}

// framedWithin waits until the window titled `title` is shown with its
// frame inside the work area.
::testing::AssertionResult framedWithin(XScreen& screen, const std::string& title) {
  std::optional<QRect> frame;
  const QRect area = screen.workArea();
  if (testing::pollUntil(
          [&] {
            frame = screen.frame(title);
            return frame && area.contains(*frame);
          },
          kLimit)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\"" << title << "\" stands at " << (frame ? text(*frame) : "nowhere")
                                       << ", outside the work area " << text(area);
}

// shows waits until the screen holds, at each of `points`, a pixel that
// `looks` takes: a control drawn where the app says it stands.
template <typename Looks>
bool shows(XScreen& screen, std::initializer_list<QPoint> points, Looks looks) {
  return testing::pollUntil(
      [&] {
        const QImage now = screen.grab();
        for (const QPoint& point : points) {
          if (!now.rect().contains(point) || !looks(now.pixel(point))) {
            return false;
          }
        }
        return true;
      },
      kLimit);
}

bool light(QRgb pixel) { return qGray(pixel) > 200; }
bool dark(QRgb pixel) { return qGray(pixel) < 100; }

struct SmallScreenTest : ::testing::TestWithParam<Screen> {
  // unit is one of the app's points in the screen's pixels.
  int unit() const { return std::stoi(GetParam().scale); }
};

// The first run's setup window: within the work area, "Get started" reached
// by Tab and pressed where it shows; then the pair screen's button, which
// opens a pairing on the service.
TEST_P(SmallScreenTest, TheSetupWindowStandsWithinTheScreenWithItsButtonsInReach) {
  Desk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up(GetParam()));
  auto app = desk.app(GetParam());
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(desk.heard("window Set up Vellacort visible=true"));
  XScreen& screen = *desk.screen;
  ASSERT_TRUE(framedWithin(screen, "Set up Vellacort"));
  const QRect frame = *screen.frame("Set up Vellacort");
  ASSERT_TRUE(testing::pollUntil([&] { return screen.keyboardIn("Set up Vellacort"); }, kLimit))
      << "the setup window never took the keyboard: X has it on " << screen.keyboardHolder();

  const auto start = desk.tabTo("get-started", 8);
  ASSERT_TRUE(start) << "Tab never reached Get started; X has the keyboard on " << screen.keyboardHolder()
                     << "; the app's words of it:" << desk.keyboardWords();
  EXPECT_TRUE(frame.contains(*start)) << "Get started stands at " << text(*start) << " out of " << text(frame);
  // Its white face, beside its words.
  EXPECT_TRUE(shows(screen, {QPoint(start->left() + 3 * unit(), start->center().y())}, light))
      << "no Get started is drawn at " << text(*start);
  keep(screen, std::string("small-screen-setup-") + GetParam().name + ".png");
  screen.click(start->center().x(), start->center().y());
  ASSERT_TRUE(desk.heard("setup step=pair")) << "a press where Get started shows did not start";

  // The pair screen comes up with the keyboard on its button.
  ASSERT_TRUE(testing::pollUntil([&] { return desk.focused("open-pairing").has_value(); }, kLimit));
  const QRect open = *desk.focused("open-pairing");
  EXPECT_TRUE(frame.contains(open)) << "the pair screen's button stands at " << text(open) << " out of " << text(frame);
  EXPECT_TRUE(shows(screen, {QPoint(open.left() + 3 * unit(), open.center().y())}, dark))
      << "no button is drawn at " << text(open);
  screen.click(open.center().x(), open.center().y());
  EXPECT_TRUE(testing::pollUntil(
      [&] {
        return desk.admin->call({{"op", "pair.status"}}).value("state", "") == "open";
      },
      kLimit))
      << "a press where the pair screen's button shows opened no pairing";
  keep(screen, std::string("small-screen-pair-") + GetParam().name + ".png");

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// The main window over a phone whose stored name is 230 characters with a
// right-to-left override and a line break: within the work area, as the
// tray's popover is; Settings reached by Tab, and on its Devices page Tab
// reaches Forget, which, pressed where it shows, forgets the phone.
TEST_P(SmallScreenTest, TheMainWindowStandsWithinTheScreenWithForgetBesideALongName) {
  Desk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up(GetParam()));
  // The service keeps the name the phone gives itself as one line.
  e2e::KitPhone phone("phone-a", "\u2067Kitchen\u202E\nphone\u200B");
  ASSERT_NO_FATAL_FAILURE(desk.pair(phone));
  EXPECT_EQ("Kitchen phone", desk.admin->call({{"op", "status"}})["devices"][0].value("name", ""));
  // A name kept before the service cleaned names as phones pair.
  ASSERT_NO_FATAL_FAILURE(desk.stopService());
  const std::string devices = desk.home + "/devices.json";
  nlohmann::json stored = nlohmann::json::parse(std::ifstream(devices));
  stored[0]["name"] = "Anna\u202Eenohp s\nsecond line " + std::string(205, 'W');
  ASSERT_EQ(230u, QString::fromStdString(stored[0]["name"].get<std::string>()).size());
  std::ofstream(devices, std::ios::trunc) << stored.dump();
  ASSERT_NO_FATAL_FAILURE(desk.serve());

  XScreen& screen = *desk.screen;
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app(GetParam());
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(desk.heard("window Vellacort visible=true"));
  ASSERT_TRUE(framedWithin(screen, "Vellacort"));
  const QRect frame = *screen.frame("Vellacort");
  const QRect area = screen.workArea();

  // The tray's popover, opened from its icon, stands within the work area too.
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  screen.click(11, 11);
  ASSERT_TRUE(testing::pollUntil(
      [&] {
        const auto popover = screen.keyboardWindow();
        return popover && popover->contains(QPoint(11, 40)) && !screen.keyboardIn("Vellacort");
      },
      kLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();
  const QRect popover = *screen.keyboardWindow();
  EXPECT_TRUE(area.contains(popover)) << "the popover stands at " << text(popover) << ", outside " << text(area);
  screen.key("Escape");

  ASSERT_TRUE(testing::pollUntil(
      [&] {
        if (!screen.keyboardIn("Vellacort")) {
          screen.focus("Vellacort");
        }
        return screen.keyboardIn("Vellacort");
      },
      kLimit))
      << "the main window never took the keyboard: X has it on " << screen.keyboardHolder();
  ASSERT_TRUE(desk.tabTo("sidebar-settings", 12)) << "Tab never reached Settings";
  screen.key("space");
  const auto forget = desk.tabTo("device-forget", 16);
  ASSERT_TRUE(forget) << "Tab never reached Forget";
  EXPECT_TRUE(frame.contains(*forget) && area.contains(*forget))
      << "Forget stands at " << text(*forget) << " out of " << text(frame);
  // The keyboard's ring round it, on both sides.
  EXPECT_TRUE(shows(screen,
                    {QPoint(forget->left() - 3 * unit(), forget->center().y()),
                     QPoint(forget->right() + 3 * unit(), forget->center().y())},
                    dark))
      << "no ring is drawn round Forget at " << text(*forget);
  keep(screen, std::string("small-screen-devices-") + GetParam().name + ".png");
  screen.click(forget->center().x(), forget->center().y());
  EXPECT_TRUE(testing::pollUntil([&] { return desk.phones() == 0; }, kLimit))
      << "a press where Forget shows did not forget the phone";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreenTest, kScreens, screenName);

}  // namespace
}  // namespace vellacort::app::smallscreen
