#include "app/core/SingleInstance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>

#include <map>

#include "support/Environment.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

namespace fs = std::filesystem;

// The first app, listening on a guard in a folder of its own, counting the
// asks to show itself.
struct SingleInstanceTest : ::testing::Test {
  testing::TempDir dir;
  QString path = QString::fromStdString((dir.path() / "guard.sock").string());
  SingleInstance first{path};
  int shows = 0;

  void SetUp() override {
    testing::qtApp();
    QObject::connect(&first, &SingleInstance::showRequested, [this] { ++shows; });
    ASSERT_EQ(first.take(), SingleInstance::Outcome::first);
  }
};

TEST_F(SingleInstanceTest, ASecondLaunchAsksTheFirstToShowItself) {
  SingleInstance second(path);
  EXPECT_EQ(second.take(), SingleInstance::Outcome::another);
  EXPECT_TRUE(testing::waitFor([&] { return shows == 1; }));
  SingleInstance third(path);
  EXPECT_EQ(third.take(), SingleInstance::Outcome::another);
  EXPECT_TRUE(testing::waitFor([&] { return shows == 2; }));
}

TEST_F(SingleInstanceTest, OnlyTheShowRequestIsHeard) {
  for (const char* request : {"quit\n", "show me everything you have got\n"}) {
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(request);
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    EXPECT_TRUE(testing::waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
  }
  EXPECT_EQ(shows, 0);
}

TEST(SingleInstanceGuardTest, ASocketLeftByACrashedAppIsTakenOver) {
  testing::qtApp();
  testing::TempDir dir;
  const fs::path file = dir.path() / "guard.sock";
  // A socket file nobody listens on, as a crash leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", file.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(file));
  SingleInstance guard(QString::fromStdString(file.string()));
  EXPECT_EQ(guard.take(), SingleInstance::Outcome::first);
}

TEST(SingleInstanceGuardTest, EachHomeHasItsGuardInThePersonsRuntimeFolder) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "runtime");
  const auto runtime =
      testing::environment({{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()}, {"HOME", "/home/a"}});
  const std::string one = SingleInstance::socketPathFor("/home/a/.local/share/Vellacort", runtime).toStdString();
  const std::string two = SingleInstance::socketPathFor("/tmp/throwaway/Vellacort", runtime).toStdString();
  EXPECT_EQ(fs::path(one).parent_path(), dir.path() / "runtime");
  EXPECT_EQ(fs::path(one).filename().string().rfind("vellacort-app-", 0), 0u);
  EXPECT_NE(one, two);
  EXPECT_EQ(SingleInstance::socketPathFor("/tmp/throwaway/./Vellacort", runtime).toStdString(), two);
  // Without a runtime folder the guard lives with the app's settings.
  const auto none =
      testing::environment({{"XDG_RUNTIME_DIR", (dir.path() / "gone").string()}, {"XDG_CONFIG_HOME", "/cfg"}});
  EXPECT_EQ(fs::path(SingleInstance::socketPathFor("/h", none).toStdString()).parent_path(),
            fs::path("/cfg/Vellacort"));
}

}  // namespace
}  // namespace vellacort::app
