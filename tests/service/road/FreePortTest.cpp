/*
 * Checks the search for a port in two halves. The walk over candidates runs against a fake probe
 * that notes what it was asked, so it needs no network; the real bind check runs against a socket
 * this process holds open.
 */
#include "service/road/FreePort.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace vellacort::service {
namespace {

TEST(FreePortTest, PicksTheFirstBindablePortOrFallsBackToTheStart) {
  const struct {
    const char* why;
    int from;
    int tries;
    std::set<int> bindable;
    int picked;
    // Every port asked about, in order, so a case also fails when the search goes on after a hit
    // or past its tries: from 8645 with 3 tries it asks 8645 to 8647, not 8648.
    std::vector<int> probed;
  } kCases[] = {
      {"the start port is free", 8645, 64, {8645, 8646}, 8645, {8645}},
      {"the first two are taken", 8645, 64, {8647, 8650}, 8647, {8645, 8646, 8647}},
      {"none free in range gives the start", 8645, 3, {8648}, 8645, {8645, 8646, 8647}},
      {"no tries gives the start", 8645, 0, {8645}, 8645, {}},
      {"never past the last port", 65534, 5, {}, 65534, {65534, 65535}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<int> probed;
    const int picked = FreePort::pick(c.from, c.tries, [&](int port) {
      probed.push_back(port);
      return c.bindable.contains(port);
    });
    EXPECT_EQ(c.picked, picked);
    EXPECT_EQ(c.probed, probed);
  }
}

TEST(FreePortTest, ARealPortInUseCannotBeBound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(fd, 1));
  // The bind left the port at 0, so the system chose one; getsockname writes it into address in
  // network byte order.
  socklen_t length = sizeof address;
  ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  const int taken = ntohs(address.sin_port);

  EXPECT_FALSE(FreePort::canBind(taken));
  EXPECT_FALSE(FreePort::canBind(-1));
  EXPECT_FALSE(FreePort::canBind(65536));
  ::close(fd);
}

}  // namespace
}  // namespace vellacort::service
