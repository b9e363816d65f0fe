#include "platform/UnixSocket.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellacort::platform::UnixSocket {

static_assert(kMaxPath < sizeof(sockaddr_un::sun_path), "the path and its zero must fit the field");

std::optional<Address> address(std::string_view path) {
  if (path.empty() || path.size() > kMaxPath || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  Address out;
  std::memset(&out.address, 0, sizeof out.address);
  out.address.sun_family = AF_UNIX;
  std::memcpy(out.address.sun_path, path.data(), path.size());
  // The length covers the path and its zero, as the kernel expects of a
  // file-system name.
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

int open() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool connect(int fd, const Address& to) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0) {
    return true;
  }
  if (errno != EINTR) {
    return false;
  }
  // An interrupted connect goes on in the background; calling connect again
  // would only say it is under way. Wait for it to finish and ask how it
  // ended.
  pollfd waiting{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&waiting, 1, -1);
    if (ready > 0) {
      break;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
    return false;
  }
  if (failure != 0) {
    errno = failure;
    return false;
  }
  return true;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

long receive(int fd, char* into, std::size_t size) {
  for (;;) {
    ssize_t got = ::recv(fd, into, size, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return static_cast<long>(got);
  }
}

}  // namespace vellacort::platform::UnixSocket
