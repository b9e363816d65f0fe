// The service of a home found on its socket: a process running the given
// program, the socket's peer, holding a listening socket bound there, in
// this test program's network namespace or in one of its own (a service
// started in a sandbox); never a process running another program.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/Processes.hpp"
#include "platform/UnixSocket.hpp"
#include "support/FullQueue.hpp"
#include "support/Poll.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

// Listening is a child of this test program that listens at a path, in a
// network namespace of its own when asked; it says through a pipe once it
// listens, or why it could not.
class Listening {
 public:
  Listening(const std::string& path, bool ownNetwork) {
    const auto address = UnixSocket::address(path);
    int told[2];
    if (!address || ::pipe2(told, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      int error = 0;
      if (ownNetwork && ::unshare(CLONE_NEWNET) != 0) {
        error = errno;
      }
      const int socket = error == 0 ? UnixSocket::open() : -1;
      if (error == 0 &&
          (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
           ::listen(socket, 4) != 0)) {
        error = errno;
      }
      [[maybe_unused]] const auto written = ::write(told[1], &error, sizeof error);
      while (true) {
        ::pause();
      }
    }
    ::close(told[1]);
    if (pid_ < 0 || ::read(told[0], &error_, sizeof error_) != static_cast<ssize_t>(sizeof error_)) {
      error_ = EIO;
    }
    ::close(told[0]);
  }
  ~Listening() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

  pid_t pid() const { return pid_; }
  // error is 0 once it listens, else why it could not.
  int error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int error_ = EIO;
};

std::string ownProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(ProcessesListenerTest, TheServiceIsFoundOnItsSocketInItsOwnNetworkNamespaceToo) {
  for (const bool ownNetwork : {false, true}) {
    SCOPED_TRACE(ownNetwork ? "a network namespace of its own" : "this test's network namespace");
    testing::TempDir dir;
    const std::string path = (dir.path() / "vellacort.sock").string();
    Listening listening(path, ownNetwork);
    if (ownNetwork && listening.error() == EPERM) {
      GTEST_SKIP() << "no network namespace can be made here: " << std::strerror(EPERM);
    }
    ASSERT_EQ(listening.error(), 0) << std::strerror(listening.error());
    const auto found = Processes::system().listener(path, ownProgram());
    ASSERT_TRUE(found) << "the listener was not found";
    EXPECT_TRUE(found->running());
    // Another program's file is not the service's.
    EXPECT_FALSE(Processes::system().listener(path, "/bin/sleep"));
    const auto holder = Processes::system().holder(path);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, listening.pid());
  }
}

// A listener that stopped accepting long enough ago has a full queue, so no
// connect reaches it to ask who it is: it is found all the same, by what it
// holds, as the service of the home and as the socket's holder. Ended while
// it is this program's child (a shell started it, then became the caller),
// it is reaped through its descriptor: no zombie of it is left.
TEST(ProcessesListenerTest, AListenerWithAFullQueueIsFoundAndReapedOnceItEnds) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "vellacort.sock").string();
  Listening listening(path, false);
  ASSERT_EQ(listening.error(), 0) << std::strerror(listening.error());
  const testing::FullQueue queue(path);
  ASSERT_TRUE(queue.full()) << "the listener's queue never filled";

  const auto found = Processes::system().listener(path, ownProgram());
  ASSERT_TRUE(found) << "a listener with a full queue was not found";
  EXPECT_FALSE(Processes::system().listener(path, "/bin/sleep"));
  const auto holder = Processes::system().holder(path);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, listening.pid());

  ASSERT_EQ(0, ::kill(listening.pid(), SIGKILL));
  const std::string proc = "/proc/" + std::to_string(listening.pid());
  EXPECT_TRUE(testing::pollUntil([&] { return !found->running(); }, std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the ended listener was left a zombie";
}

}  // namespace
}  // namespace vellacort::platform
