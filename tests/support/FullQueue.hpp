#pragma once
// FullQueue fills the listen queue of a local socket whose listener never
// accepts (a stopped program): it connects, without blocking, until the
// system refuses for a full queue, and keeps those connections open until
// it goes, as the looks of a program that keeps asking leave them.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/UnixSocket.hpp"

namespace vellacort::testing {

class FullQueue {
 public:
  // kMostConnections bounds the connects made before giving up.
  static constexpr std::size_t kMostConnections = 256;

  explicit FullQueue(const std::string& path) {
    const auto address = platform::UnixSocket::address(path);
    while (address && !full_ && queued_.size() < kMostConnections) {
      const int one = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (one < 0) {
        return;
      }
      queued_.push_back(one);
      full_ =
          ::connect(one, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 && errno == EAGAIN;
    }
  }
  ~FullQueue() {
    for (const int one : queued_) {
      ::close(one);
    }
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;

  // full: the queue was filled.
  bool full() const { return full_; }

 private:
  std::vector<int> queued_;
  bool full_ = false;
};

}  // namespace vellacort::testing
