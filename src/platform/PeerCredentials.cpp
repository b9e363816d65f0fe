#include "platform/PeerCredentials.hpp"

#include <sys/socket.h>
#include <sys/types.h>

namespace vellacort::platform {

std::optional<PeerCredentials> PeerCredentials::of(int fd) {
  if (fd < 0) {
    return std::nullopt;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  // A socket that was never connected reports the "unset" ids (-1); they
  // name no one.
  if (credentials.uid == static_cast<uid_t>(-1) || credentials.pid < 0) {
    return std::nullopt;
  }
  return PeerCredentials{static_cast<std::uint32_t>(credentials.uid), static_cast<std::uint32_t>(credentials.gid),
                         static_cast<std::int32_t>(credentials.pid)};
}

}  // namespace vellacort::platform
