/*
 * Exercises Unix-domain stream sockets from building an address out of a path to connecting,
 * sending and receiving. The round trip keeps the order the kernel needs, bind and listen on one
 * side before connect on the other, and runs in a single thread. The failing cases cover unusable
 * paths, a closed peer and a path where nothing listens.
 */
#include "platform/UnixSocket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

TEST(UnixSocketTest, AddressTakesOnlyPathsThatNameTheirFile) {
  const struct {
    const char* why;
    std::string path;
    bool usable;
  } kCases[] = {
      {"an ordinary path", "/tmp/home/vellacort.sock", true},
      {"exactly the limit", "/" + std::string(102, 'a'), true},
      {"one byte past the limit", "/" + std::string(103, 'a'), false},
      // An empty field would name an abstract socket on Linux, not a file.
      {"empty", "", false},
      // A zero byte would cut the path short and name another file.
      {"a zero byte inside", std::string("/tmp/a\0b", 8), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto built = UnixSocket::address(c.path);
    ASSERT_EQ(c.usable, built.has_value());
    if (built) {
      EXPECT_EQ(AF_UNIX, built->address.sun_family);
      EXPECT_EQ(c.path, std::string(built->address.sun_path));
      // The length counts the bytes before sun_path, the path and its closing zero: on Linux
      // "/tmp/home/vellacort.sock" gives 2 + 24 + 1 = 27.
      EXPECT_EQ(offsetof(sockaddr_un, sun_path) + c.path.size() + 1, built->length);
    }
  }
}

TEST(UnixSocketTest, SendingToAClosedPeerFailsWithoutASignal) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  ::close(pair[1]);
  // Without MSG_NOSIGNAL this write would raise SIGPIPE and end the test run.
  EXPECT_FALSE(UnixSocket::sendAll(pair[0], "hello\n"));
  ::close(pair[0]);
}

TEST(UnixSocketTest, ConnectsSendsAndReceivesOverAFile) {
  const testing::TempDir folder;
  const std::string path = (folder.path() / "s.sock").string();
  auto address = UnixSocket::address(path);
  ASSERT_TRUE(address);

  int listener = UnixSocket::open();
  ASSERT_GE(listener, 0);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<const sockaddr*>(&address->address), address->length));
  ASSERT_EQ(0, ::listen(listener, 1));

  int client = UnixSocket::open();
  ASSERT_GE(client, 0);
  // The kernel queues the connection on the listener, so connect returns before accept is called
  // and one thread can play both sides.
  ASSERT_TRUE(UnixSocket::connect(client, *address));
  int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);

  ASSERT_TRUE(UnixSocket::sendAll(client, "ping\n"));
  // Zero-filled and longer than the five bytes expected, so what arrives ends in a zero and reads
  // as a C string.
  char got[16] = {};
  EXPECT_EQ(5, UnixSocket::receive(served, got, sizeof got));
  EXPECT_EQ("ping\n", std::string(got));
  ::close(client);
  EXPECT_EQ(0, UnixSocket::receive(served, got, sizeof got));

  ::close(served);
  ::close(listener);
}

TEST(UnixSocketTest, ConnectingWhereNothingListensFails) {
  auto address = UnixSocket::address("/nonexistent-folder-for-a-test/s.sock");
  // The path is well formed, so an address is built although its folder does not exist; the
  // failure belongs to connect.
  ASSERT_TRUE(address);
  int fd = UnixSocket::open();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(UnixSocket::connect(fd, *address));
  EXPECT_EQ(ENOENT, errno);
  ::close(fd);
}

}  // namespace
}  // namespace vellacort::platform
