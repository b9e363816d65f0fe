// Whatever accepts on a local socket, named by the socket's own word of its
// peer and the kernel's name for that process: this test program itself,
// listening; nothing once the socket is closed and only its file is left.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/Processes.hpp"
#include "platform/UnixSocket.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

TEST(ProcessesHolderTest, TheProcessAcceptingOnASocketIsNamedByItsPidAndName) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "held.sock").string();
  EXPECT_EQ(Processes::system().holder(path), std::nullopt);  // no file

  const auto address = UnixSocket::address(path);
  ASSERT_TRUE(address);
  const int listening = UnixSocket::open();
  ASSERT_GE(listening, 0);
  ASSERT_EQ(0, ::bind(listening, reinterpret_cast<const sockaddr*>(&address->address), address->length));
  ASSERT_EQ(0, ::listen(listening, 4));
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  // It never accepts, as a program that holds the socket and says nothing.
  const auto holder = Processes::system().holder(path);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
  EXPECT_EQ(holder->name, name);
  // Looked at twice, it is the same.
  EXPECT_EQ(Processes::system().holder(path), holder);

  ::close(listening);
  EXPECT_EQ(Processes::system().holder(path), std::nullopt);  // the file is left, nobody listens
}

}  // namespace
}  // namespace vellacort::platform
