#pragma once
// LiveDesk is the desk the app's real-window tests run on: an X server of
// the test's own (Xvfb), maybe a window manager (openbox), and a real
// service under its own home with its admin link, on which the test starts
// the real `vellacort` program as a person starts it. Every real-window
// suite sets its desk up through it, so the suites, each its own CTest
// test, run side by side.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "XScreen.hpp"
#include "platform/Processes.hpp"
#include "service/client/Admin.hpp"
#include "support/Child.hpp"
#include "support/ChildrenOf.hpp"
#include "support/KitPhone.hpp"
#include "support/ProcText.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app::live {

using namespace std::chrono_literals;

// exists is true when something is at `path`.
inline bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// until looks again every 50 ms until `done` holds or `limit` has passed.
template <typename Done>
inline bool until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// parentOf is the id of the process `pid`'s parent, or 0 when it cannot be
// read.
inline long parentOf(long pid) {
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
inline bool serverOfOurs(int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = 0;
  if (!(lock >> pid) || pid <= 0) {
    return false;
  }
  return parentOf(pid) == static_cast<long>(::getpid());
}

// ownRuntime makes `path` a folder only its owner may enter and gives it.
inline std::string ownRuntime(const std::filesystem::path& path) {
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
          {.program = *xvfb,
           .arguments = {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
           .endsWithCaller = true});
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
                                                               {"XDG_RUNTIME_DIR", runtime}},
                                               .endsWithCaller = true});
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
    service = processes.start({.program = testing::serviceBinary(),
                               .arguments = {"serve", "--quiet"},
                               .environment = ownHome,
                               .endsWithCaller = true});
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
    // The desk has no session bus, and says so: left unnamed, a machine with
    // dbus-launch starts one for the app on the display, whose daemon forks
    // away and is left to whatever reaps the app's orphans (a subreaper
    // launcher then never ends), where a machine without it has none.
    std::map<std::string, std::string> environment{
        {"DISPLAY", display},
        {"VELLACORT_HOME", home},
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_RUNTIME_DIR", runtime},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-session-bus").string()}};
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

inline std::string desktopName(const ::testing::TestParamInfo<Desktop>& info) {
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

inline const auto kDesktops = ::testing::Values(Desktop::bare, Desktop::lateFocus, Desktop::openbox);

// kKeyboardLimit bounds each wait for the app to act on the keyboard: the
// keyboard reaching a window just shown, a key's mark drawn. Generous, for
// a sanitized app sharing one busy core with its X server and the test.
inline constexpr auto kKeyboardLimit = 30s;
// How long a sanitized app on a busy core may take to start, stop or
// answer for its service.
inline constexpr auto kServiceLimit = 60s;

}  // namespace vellacort::app::live
