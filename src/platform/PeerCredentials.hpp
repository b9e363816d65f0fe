#pragma once
// PeerCredentials are the facts the kernel recorded about the process at the
// other end of a connected AF_UNIX socket when it connected: its user, group
// and process ids. The socket server reads them at accept, before a byte is
// read, to admit only its own user and root, and to learn which process it
// serves. They fail closed: when the kernel cannot say, there are none, and
// nothing is ever guessed in their place.
// A plain value; `of` is callable from any thread.
#include <cstdint>
#include <optional>

namespace vellacort::platform {

struct PeerCredentials {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // pid is 0 when the peer lives in a process namespace this one cannot see.
  std::int32_t pid = 0;

  // of reads the credentials of the peer of the connected socket `fd`
  // (SO_PEERCRED), or nothing when they cannot be read.
  static std::optional<PeerCredentials> of(int fd);
};

}  // namespace vellacort::platform
