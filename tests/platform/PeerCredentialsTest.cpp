/*
 * Checks that PeerCredentials::of names the process at the other end of a Unix socket, and gives
 * nothing for a descriptor with no such peer.
 */
#include "platform/PeerCredentials.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellacort::platform {
namespace {

TEST(PeerCredentialsTest, ReadsTheConnectedPeer) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // This process made both ends, so the peer's ids must be its own.
  const auto credentials = PeerCredentials::of(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(::getuid(), credentials->uid);
  EXPECT_EQ(::getgid(), credentials->gid);
  EXPECT_EQ(::getpid(), credentials->pid);
}

TEST(PeerCredentialsTest, FailsClosedWhenThereIsNoPeerToAsk) {
  int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  const struct {
    const char* why;
    int fd;
  } kCases[] = {
      {"no descriptor", -1},
      {"a socket that never connected", unconnected},
      {"a pipe, not a socket", pipeEnds[0]},
      {"a closed descriptor", 1000000},
  };
  // Each descriptor fails differently, yet the caller must see the same empty result, never ids
  // left at some default.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(PeerCredentials::of(c.fd).has_value());
  }
  ::close(unconnected);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace vellacort::platform
