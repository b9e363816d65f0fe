#pragma once
// loopbackPort is a loopback port nobody listens on right now, for a test
// that must name the service's port in its config before the service runs
// (the pairing link names the configured port). 0 when none could be had.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellacort::testing {

inline int loopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return port;
}

}  // namespace vellacort::testing
