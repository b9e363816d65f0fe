/*
 * Finds a bindable TCP port by trying consecutive numbers upward through a caller-supplied probe.
 */
#include "service/road/FreePort.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vellacort::service::FreePort {

bool canBind(int port) {
  if (port < 0 || port > 65535) {
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // No SO_REUSEADDR is set, so a port still held by lingering connections may count as taken.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Falls back to `from` when no probe succeeds, so the result alone doesn't prove a port free.
int pick(int from, int tries, const Probe& probe) {
  for (int i = 0; i < tries; ++i) {
    // Guard the sum: a start near the top of int must not wrap around.
    if (from > 65535 - i) {
      break;
    }
    if (probe(from + i)) {
      return from + i;
    }
  }
  return from;
}

}  // namespace vellacort::service::FreePort
