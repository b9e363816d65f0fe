/*
 * Runs a private Xvfb for a test and, if asked, openbox on it. start() tries display numbers until
 * a server that is this process's own child holds one, then waits for the window manager to take
 * the screen; the destructor stops the two in the opposite order. A failed ASSERT only returns
 * from start(), so the calling test goes on unless it checks for the failure.
 */
#include "XServer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "XScreen.hpp"
#include "support/Poll.hpp"
#include "support/ProcText.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

bool present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// ours is true when the X server holding display `number`'s lock is a
// child of this test program.
bool ours(int number) {
  // Reading a number skips the padding in front of it. A lock that is missing or still empty gives
  // false, and the caller's polling looks again.
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = 0;
  if (!(lock >> pid) || pid <= 0) {
    return false;
  }
  const std::string line = testing::procText("/proc/" + std::to_string(pid) + "/stat");
  // The parent's id is the second field after the name, which ends at the
  // last parenthesis.
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return false;
  }
  // From "4242 (Xvfb) S 4100 1" this leaves " S 4100 1", so the state is S and the parent 4100.
  std::istringstream rest(line.substr(nameEnd + 1));
  std::string state;
  long parent = 0;
  return static_cast<bool>(rest >> state >> parent) && parent == static_cast<long>(::getpid());
}

}  // namespace

XServer::~XServer() {
  if (manager_) {
    // The manager is a client of the server, so it gets up to ten seconds to leave while its
    // display still exists.
    manager_->interrupt();
    testing::pollUntil([&] { return !manager_->running(); }, 10s);
  }
  if (server_) {
    server_->interrupt();
  }
}

void XServer::start(const std::string& size, bool managed, const std::filesystem::path& folder) {
  const auto xvfb = platform::Processes::find("Xvfb", "/usr/bin:/bin");
  ASSERT_TRUE(xvfb) << "Xvfb is not installed (scripts/setup installs it)";
  // Far from the numbers the other live tests start at.
  int number = 500 + static_cast<int>(::getpid() % 400);
  // A process id of 4242 starts at 742, and each taken number moves on by one.
  for (int tries = 0;; ++tries, ++number) {
    ASSERT_LT(tries, 40) << "no display number was free for an X server";
    if (present("/tmp/.X11-unix/X" + std::to_string(number)) || present("/tmp/.X" + std::to_string(number) + "-lock")) {
      continue;
    }
    display_ = ":" + std::to_string(number);
    server_ =
        platform::Processes::system().start({.program = *xvfb,
                                             .arguments = {display_, "-screen", "0", size + "x24", "-nolisten", "tcp"},
                                             .endsWithCaller = true});
    // The socket alone could belong to another server that took the number after the look above,
    // so the lock must name our child too.
    const auto held = [&] { return present("/tmp/.X11-unix/X" + std::to_string(number)) && ours(number); };
    ASSERT_TRUE(testing::pollUntil([&] { return held() || !server_->running(); }, 20s))
        << "Xvfb did not start on " << display_;
    if (held()) {
      break;
    }
    // Our Xvfb ended without holding the number, so the next one is tried.
    server_.reset();
  }
  if (!managed) {
    return;
  }
  const auto openbox = platform::Processes::find("openbox", "/usr/bin:/bin");
  ASSERT_TRUE(openbox) << "openbox is not installed (scripts/setup installs it)";
  // The home and XDG folders lie under `folder`, which keeps the person's own openbox settings out
  // of the test.
  manager_ = platform::Processes::system().start({.program = *openbox,
                                                  .arguments = {"--sm-disable"},
                                                  .environment = {{"DISPLAY", display_},
                                                                  {"HOME", folder.string()},
                                                                  {"XDG_CONFIG_HOME", (folder / "config").string()},
                                                                  {"XDG_CACHE_HOME", (folder / "cache").string()}},
                                                  .endsWithCaller = true});
  // A started process may not be ready to frame windows yet, so a connection of its own watches
  // until it is.
  XScreen watch(display_);
  ASSERT_TRUE(watch.open());
  ASSERT_TRUE(testing::pollUntil([&] { return watch.managed(); }, 20s)) << "openbox took no hold of the screen";
}

}  // namespace vellacort::app
