// The lock a process holds on a folder for its life: a second open of the
// folder cannot take it while it is held, the holder is found by the
// system's list of locks whatever network namespace it runs in, and the
// lock goes with the holder however it ends.
#include "platform/FolderLock.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/Processes.hpp"
#include "support/Poll.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

// Locking is a child of this test program that holds the lock on a folder,
// in a network namespace of its own when asked; it says through a pipe
// once it holds it, or why it could not.
class Locking {
 public:
  Locking(const std::filesystem::path& folder, bool ownNetwork) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      int error = 0;
      if (ownNetwork && ::unshare(CLONE_NEWNET) != 0) {
        error = errno;
      }
      auto held = error == 0 ? FolderLock::take(folder, &error) : std::nullopt;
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
  ~Locking() { end(); }
  Locking(const Locking&) = delete;
  Locking& operator=(const Locking&) = delete;

  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }
  int error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int error_ = EIO;
};

TEST(FolderLockTest, OneHolderAtATimeFoundByItsProcessInAnyNetworkNamespace) {
  for (const bool ownNetwork : {false, true}) {
    SCOPED_TRACE(ownNetwork ? "the holder in a network namespace of its own" : "the holder beside this test");
    testing::TempDir dir;
    const auto folder = dir.path() / "service.lock";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(FolderLock::holder(folder), std::nullopt);
    EXPECT_EQ(Processes::system().locker(folder.string()), std::nullopt);

    Locking locking(folder, ownNetwork);
    if (ownNetwork && locking.error() == EPERM) {
      GTEST_SKIP() << "no network namespace of its own may be made here";
    }
    ASSERT_EQ(locking.error(), 0);
    int failure = 0;
    EXPECT_FALSE(FolderLock::take(folder, &failure).has_value());
    EXPECT_EQ(failure, EWOULDBLOCK);
    EXPECT_EQ(FolderLock::holder(folder), locking.pid());
    auto locker = Processes::system().locker(folder.string());
    ASSERT_TRUE(locker.has_value());
    EXPECT_EQ(locker->holder.pid, locking.pid());
    EXPECT_FALSE(locker->holder.name.empty());
    EXPECT_TRUE(locker->process->running());
    // Another folder's lock is not this one's.
    const auto other = dir.path() / "other";
    std::filesystem::create_directory(other);
    EXPECT_EQ(FolderLock::holder(other), std::nullopt);

    // Killed, it holds nothing: the lock is free and nobody is named.
    locking.end();
    EXPECT_TRUE(testing::pollUntil([&] { return !locker->process->running(); }, std::chrono::seconds(10)));
    EXPECT_EQ(FolderLock::holder(folder), std::nullopt);
    auto taken = FolderLock::take(folder, &failure);
    EXPECT_TRUE(taken.has_value());
    // This process's own lock is not another's.
    EXPECT_EQ(FolderLock::holder(folder), std::nullopt);
  }
}

TEST(FolderLockTest, ALinkOrAFileInTheFoldersPlaceIsNotLocked) {
  testing::TempDir dir;
  const auto target = dir.path() / "target";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, dir.path() / "link");
  { std::ofstream file(dir.path() / "file"); }
  for (const char* name : {"link", "file", "absent"}) {
    SCOPED_TRACE(name);
    int failure = 0;
    EXPECT_FALSE(FolderLock::take(dir.path() / name, &failure).has_value());
    EXPECT_NE(failure, 0);
    EXPECT_NE(failure, EWOULDBLOCK);
  }
}

}  // namespace
}  // namespace vellacort::platform
