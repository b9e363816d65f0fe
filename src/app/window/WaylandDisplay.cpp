#include "app/window/WaylandDisplay.hpp"

#include <unistd.h>

#include "platform/UnixSocket.hpp"

namespace vellacort::app::WaylandDisplay {

bool opens(const std::string& path) {
  const auto to = platform::UnixSocket::address(path);
  if (!to) {
    return false;
  }
  const int fd = platform::UnixSocket::open();
  if (fd < 0) {
    return false;
  }
  const bool answered = platform::UnixSocket::connect(fd, *to);
  ::close(fd);
  return answered;
}

}  // namespace vellacort::app::WaylandDisplay
