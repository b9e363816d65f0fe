#include "app/core/SingleInstance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>

#include <chrono>
#include <fstream>
#include <memory>

#include "support/QtApp.hpp"
#include "support/StalledFolder.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first app on a home, counting the asks to show itself.
struct SingleInstanceTest : ::testing::Test {
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  std::unique_ptr<SingleInstance> first;
  int shows = 0;

  void SetUp() override {
    testing::qtApp();
    first = std::make_unique<SingleInstance>(home);
    QObject::connect(first.get(), &SingleInstance::showRequested, [this] { ++shows; });
    ASSERT_EQ(first->take(), SingleInstance::Outcome::first);
  }
};

// A later launch on the same home finds the first wherever it was started
// from (the guard is the home's, not a session's), asks it to show itself
// and is told to go; one on another home is an app of its own.
TEST_F(SingleInstanceTest, ASecondLaunchOnTheHomeAsksTheFirstToShowItself) {
  SingleInstance second(home);
  EXPECT_EQ(second.take(), SingleInstance::Outcome::another);
  EXPECT_TRUE(testing::waitFor([&] { return shows == 1; }));
  SingleInstance third(dir.path() / "." / "home");
  EXPECT_EQ(third.take(), SingleInstance::Outcome::another);
  EXPECT_TRUE(testing::waitFor([&] { return shows == 2; }));
  SingleInstance elsewhere(dir.path() / "other");
  EXPECT_EQ(elsewhere.take(), SingleInstance::Outcome::first);
  // The guard lives in the home: no file of its own beside its socket.
  EXPECT_FALSE(fs::exists(home / "app.lock"));
  EXPECT_TRUE(fs::exists(home / SingleInstance::kSocketFile));
}

// Once the first app has gone, its lock goes with it and the next app is
// the one, over the socket file it left.
TEST_F(SingleInstanceTest, TheNextAppAfterTheFirstEndedIsTheOne) {
  first.reset();
  EXPECT_TRUE(fs::exists(home / SingleInstance::kSocketFile));
  SingleInstance next(home);
  EXPECT_EQ(next.take(), SingleInstance::Outcome::first);
  SingleInstance later(home);
  EXPECT_EQ(later.take(), SingleInstance::Outcome::another);
}

// The home removed and made anew under the first app: it takes the new
// home's guard, so a later launch there still finds it; taking it again
// where it holds it already asks nobody, itself included.
TEST_F(SingleInstanceTest, AHomeMadeAnewIsGuardedAgain) {
  first->takeAgain();
  EXPECT_FALSE(testing::waitFor([&] { return shows > 0; }, 500ms));
  fs::remove_all(home);
  first->takeAgain();
  // Its socket is there once it holds the new home's lock.
  ASSERT_TRUE(testing::waitFor([&] { return fs::exists(home / SingleInstance::kSocketFile); }));
  SingleInstance later(home);
  EXPECT_EQ(later.take(), SingleInstance::Outcome::another);
  EXPECT_TRUE(testing::waitFor([&] { return shows == 1; }));
}

// The home removed and made again by another program between two looks,
// so the app never saw it gone: following the home takes the new
// folder's guard, and a later launch there is refused; following a home
// that is still the folder held changes nothing.
TEST_F(SingleInstanceTest, AHomeRemadeByAnotherProgramIsFollowed) {
  first->followHome();
  EXPECT_FALSE(testing::waitFor([&] { return shows > 0; }, 500ms));
  fs::remove_all(home);
  fs::create_directory(home);
  first->followHome();
  ASSERT_TRUE(testing::waitFor([&] { return fs::exists(home / SingleInstance::kSocketFile); }))
      << "the guard stayed on the removed folder";
  SingleInstance later(home);
  EXPECT_EQ(later.take(), SingleInstance::Outcome::another);
  EXPECT_TRUE(testing::waitFor([&] { return shows == 1; }));
}

TEST_F(SingleInstanceTest, OnlyTheShowRequestIsHeard) {
  const QString path = QString::fromStdString((home / SingleInstance::kSocketFile).string());
  for (const char* request : {"quit\n", "show me everything you have got\n", ""}) {
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(request);
    socket.waitForBytesWritten(5000);
    if (std::string(request).empty()) {
      socket.disconnectFromServer();
    }
    EXPECT_TRUE(testing::waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
  }
  EXPECT_EQ(shows, 0);
}

TEST(SingleInstanceGuardTest, AHomeNotMadeYetIsMadeForTheGuardAndOneThatCannotBeIsUnguarded) {
  testing::qtApp();
  testing::TempDir dir;
  SingleInstance made(dir.path() / "a" / "b" / "home");
  EXPECT_EQ(made.take(), SingleInstance::Outcome::first);
  struct stat info {};
  ASSERT_EQ(0, ::stat((dir.path() / "a" / "b" / "home").c_str(), &info));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A plain file where the home would be.
  std::ofstream(dir.path() / "file") << "x";
  SingleInstance refused(dir.path() / "file");
  EXPECT_EQ(refused.take(), SingleInstance::Outcome::unguarded);
}

// A home on a folder that stalls holds the launch no longer than the
// guard's bound: the app runs unguarded, and ending it waits on nothing.
TEST(SingleInstanceGuardTest, AHomeThatStallsLeavesTheAppUnguardedInTime) {
  testing::qtApp();
  testing::TempDir dir;
  fs::create_directories(dir.path() / "home");
  testing::StalledFolder stall(dir.path() / "home");
  if (!stall.stalled()) {
    GTEST_SKIP() << "no folder can be made to stall here: " << stall.reason();
  }
  const auto asked = std::chrono::steady_clock::now();
  {
    SingleInstance guard(dir.path() / "home");
    EXPECT_EQ(guard.take(), SingleInstance::Outcome::unguarded);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, SingleInstance::kTakeWait + 1s);
  stall.release();
}

// A launch that went on without the guard while its home's drive stalled
// makes no home when the look comes back after the drive went away: the
// person's home is on the drive, not a new one on the bare mount point.
TEST(SingleInstanceGuardTest, ALookThatComesBackAfterTheLaunchWentOnMakesNoHome) {
  testing::qtApp();
  testing::TempDir dir;
  const fs::path mount = dir.path() / "drive";
  const fs::path home = mount / "home";
  fs::create_directories(mount);
  testing::StalledFolder stall(mount);
  if (!stall.stalled()) {
    GTEST_SKIP() << "no folder can be made to stall here: " << stall.reason();
  }
  {
    SingleInstance guard(home);
    EXPECT_EQ(guard.take(), SingleInstance::Outcome::unguarded);
  }
  // The drive goes: the look waiting in it fails at once.
  stall.release();
  EXPECT_FALSE(testing::waitFor([&] { return fs::exists(home); }, 1s)) << "a home was made on the bare mount point";
}

}  // namespace
}  // namespace vellacort::app
