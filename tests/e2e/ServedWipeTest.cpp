// A delivered credential leaves the serving program's memory with its
// spend or its expiry, and a standing approval's copy with its window: the
// real vellacort-service on a fresh home, a phone
// made of the kit approving an agent's call with a value made for the test,
// and the program's whole memory (every thread's stack, the heap with its
// freed blocks) read from outside once the value is gone. Each test serves
// a fresh program, so every library call that one run makes for the first
// time is made for the first time here too.
#include <dirent.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/LineClient.hpp"
#include "support/MemoryScan.hpp"
#include "support/RoadStack.hpp"
#include "support/ServeHarness.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

constexpr const char* kApiHost = "api.example.test";

class ServedWipeTest : public ServeHarness {
 protected:
  // serveHolding serves with values held for `credentialSeconds` at most,
  // pairs the phone and has the agent's call approved with the canary, with
  // a standing approval of `windowSeconds` when given.
  void serveHolding(std::int64_t credentialSeconds, std::optional<std::int64_t> windowSeconds = std::nullopt) {
    initLoopback();
    nlohmann::json config = nlohmann::json::parse(std::ifstream(home_ / "config.json"));
    // The port stays the system's pick: the pairing link names the bound one.
    config["credential_ttl_s"] = credentialSeconds;
    std::ofstream(home_ / "config.json", std::ios::trunc) << config.dump(2);
    announce(std::string(R"([{"hosts":[")") + kApiHost +
             R"("],"kind":"bearer","name":"github","rules":[],"updatedAt":1700000000}])");
    ASSERT_EQ(3u, serve().size());
    pairThrough(home_, phone_);
    agent_ = std::make_unique<testing::LineClient>(socket());
    ASSERT_TRUE(agent_->connected());
    ASSERT_EQ("agent", agent_->call({{"op", "hello"}, {"client", "codex"}})["scope"]);
    const json raised = agent_->call(
        {{"op", "proxy.request"},
         {"request", {{"secret", "github"}, {"method", "GET"}, {"url", std::string("https://") + kApiHost + "/user"}}},
         {"reason", "read the profile"}});
    ASSERT_EQ(true, raised["ok"]) << raised.dump();
    requestID_ = raised["request_id"];
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    phone_.approve(*request, std::string(canary_.value.view().begin(), canary_.value.view().end()), windowSeconds);
  }

  // pieces counts the copies of the canary's last sixteen bytes in the
  // program's memory: a register holds sixteen bytes, so a register saved
  // to memory leaves a piece of a long value, not the whole of it.
  std::size_t pieces() const { return testing::plainCopies(canary_.tail(16), serving_->pid()); }

  // copiesLeft counts the canary's pieces in the program's memory once each
  // of the threads named `wipers`, which wipe what is due, has gone back to
  // waiting with no deadline, which it does when its table empties: a
  // library call it makes there for the first time saves every register it
  // has onto its stack.
  std::size_t copiesLeft(std::initializer_list<const char*> wipers = {"vc.wipe"}) {
    const pid_t program = serving_->pid();
    // Covers the longest deadline a test here sets (a window of 5 s) with
    // room for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const char* wiper : wipers) {
      while (!restsWithoutDeadline(program, wiper)) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the thread " << wiper << " never went back to waiting";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return pieces();
  }

  // restsWithoutDeadline tells whether the thread of `process` named
  // `name` sleeps in a futex wait that has no timeout.
  static bool restsWithoutDeadline(pid_t process, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
      return false;
    }
    bool rests = false;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string task = tasks + "/" + entry->d_name;
      std::string comm;
      std::getline(std::ifstream(task + "/comm"), comm);
      if (comm != name) {
        continue;
      }
      // "number arg1 ... arg6 sp pc"; a futex wait's timeout is its fourth argument.
      std::string line;
      std::getline(std::ifstream(task + "/syscall"), line);
      std::istringstream call(line);
      std::string number, uaddr, op, value, timeout;
      call >> number >> uaddr >> op >> value >> timeout;
      rests = number == std::to_string(SYS_futex) && timeout == "0x0";
    }
    ::closedir(dir);
    return rests;
  }

  testing::Canary canary_ = testing::makeCanary("vc-held-", 24);
  KitPhone phone_;
  std::unique_ptr<testing::LineClient> agent_;
  std::string requestID_;
};

TEST_F(ServedWipeTest, ASpentValueLeavesNoCopyInTheProgram) {
  ASSERT_NO_FATAL_FAILURE(serveHolding(300));
  // While it is held the scan finds it, so a scan that finds nothing later
  // has read where it would be.
  EXPECT_LE(1u, pieces());
  agent_->call({{"op", "proxy.perform"}, {"id", requestID_}});
  const json again = agent_->call({{"op", "proxy.perform"}, {"id", requestID_}});
  ASSERT_EQ("that approval was already spent", again["error"]) << again.dump();
  EXPECT_EQ(0u, copiesLeft());
}

TEST_F(ServedWipeTest, AnExpiredValueLeavesNoCopyInTheProgram) {
  ASSERT_NO_FATAL_FAILURE(serveHolding(1));
  // The value's 1 s, with room for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (agent_->call({{"op", "status"}})["credentials_held"] != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(0, agent_->call({{"op", "status"}})["credentials_held"]);
  EXPECT_EQ(0u, copiesLeft());
}

// Nobody asks the service anything once the phone has approved: the
// standing approval's window ends, and its copy of the value is gone with
// it, as the delivered value is with its own deadline.
TEST_F(ServedWipeTest, AStandingApprovalsValueLeavesWithItsWindowUnasked) {
  constexpr std::chrono::seconds kWindow{5};
  ASSERT_NO_FATAL_FAILURE(serveHolding(1, kWindow.count()));
  const auto approved = std::chrono::steady_clock::now();
  // While the window runs the scan finds the value, so a scan that finds
  // nothing later has read where it would be; a tree slow enough to
  // finish the scan past the window's end cannot tell.
  const std::size_t held = pieces();
  if (std::chrono::steady_clock::now() - approved < kWindow - std::chrono::seconds(1)) {
    EXPECT_LE(1u, held);
  }
  EXPECT_EQ(0u, copiesLeft({"vc.wipe", "vc.allow"}));
}

}  // namespace
}  // namespace vellacort::e2e
