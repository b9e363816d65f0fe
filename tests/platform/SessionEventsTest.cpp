#include "platform/SessionEvents.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

using Event = SessionEvents::Event;
using testing::sentenceOf;

std::string findDaemon() {
  for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
    if (::access(candidate, X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// PrivateBus is a message bus of the test's own, standing in for the
// system bus: anyone may own any name on it.
class PrivateBus {
 public:
  PrivateBus(const std::string& daemon, const std::filesystem::path& socket) {
    int out[2];
    if (::pipe(out) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      // Its complaints about limits it may not raise are no concern here.
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      const std::string address = "--address=unix:path=" + socket.string();
      ::execl(daemon.c_str(), daemon.c_str(), "--session", "--nofork", "--print-address=1", address.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address once it listens.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
      address_.push_back(c);
    }
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Connection is one client of the private bus, sending signals.
class Connection {
 public:
  explicit Connection(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0;
  }
  ~Connection() { sd_bus_flush_close_unref(bus_); }
  bool ok() const { return ok_; }
  bool own(const char* name) { return sd_bus_request_name(bus_, name, 0) >= 0; }
  void sleep(bool starting) {
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                       static_cast<int>(starting));
  }
  void lock(const char* session) {
    char* path = nullptr;
    sd_bus_path_encode("/org/freedesktop/login1/session", session, &path);
    sd_bus_emit_signal(bus_, path, "org.freedesktop.login1.Session", "Lock", "");
    std::free(path);
  }
  // roundTrip returns once the bus has handled everything sent before it.
  void roundTrip() {
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
                       &reply, "");
    sd_bus_message_unref(reply);
  }

 private:
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
};

TEST(SessionEventsTest, HearsOnlyLogindsSleepAndLocksOfThisUsersSessions) {
  const std::string daemon = findDaemon();
  if (daemon.empty()) {
    GTEST_SKIP() << "no dbus-daemon on this machine to stand in for the system bus";
  }
  testing::TempDir dir;
  PrivateBus bus(daemon, dir.path() / "bus");
  ASSERT_FALSE(bus.address().empty());

  std::vector<Event> heard;
  auto events = SessionEvents::open([&](Event event) { heard.push_back(event); }, bus.address(),
                                    [](std::string_view id) { return id == "c7"; });

  Connection impostor(bus.address());
  ASSERT_TRUE(impostor.ok());
  impostor.sleep(true);
  impostor.lock("c7");
  impostor.roundTrip();

  Connection logind(bus.address());
  ASSERT_TRUE(logind.ok());
  ASSERT_TRUE(logind.own("org.freedesktop.login1"));
  logind.sleep(false);  // waking up ends nothing
  logind.lock("c9");    // another user's session
  logind.lock("c7");
  logind.sleep(true);
  logind.roundTrip();

  // Anything wrongly heard would have come before the two that count.
  for (;;) {
    ASSERT_TRUE(events->process());
    if (heard.size() >= 2) {
      break;
    }
    pollfd watched{events->fd(), events->events(), 0};
    // A guard against a hang only; nothing here is measured.
    ASSERT_GE(::poll(&watched, 1, 30000), 1) << "the bus went quiet";
  }
  EXPECT_EQ((std::vector<Event>{Event::lock, Event::sleep}), heard);
}

TEST(SessionEventsTest, SaysWhyWhenThereIsNoBus) {
  testing::TempDir dir;
  EXPECT_EQ("no system bus to hear sleep and screen lock on (No such file or directory)",
            sentenceOf<SessionEventsError>(
                [&] { SessionEvents::open([](Event) {}, "unix:path=" + (dir.path() / "nothing").string()); }));
}

}  // namespace
}  // namespace vellacort::platform
