// The peer side of the agent socket: one accepted connection's names, its
// hello, its event subscription, and the short queue of event lines that
// waits for the connection's own thread, which alone writes to it.
#include "service/fronts/AgentSocket.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace vellacort::service {

AgentSocket::Peer::Peer(int fd, std::string process, std::optional<AgentProcess> agentProcess, std::int32_t pid,
                        std::uint64_t order)
    : fd_(fd), process_(std::move(process)), agentProcess_(agentProcess), pid_(pid), order_(order) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AgentSocket::Peer::~Peer() {
  close();
  if (wake_ >= 0) {
    ::close(wake_);
  }
}

std::optional<std::string> AgentSocket::Peer::role() const {
  std::lock_guard lock(mutex_);
  return role_;
}

std::optional<std::string> AgentSocket::Peer::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

bool AgentSocket::Peer::greet(std::string role, std::optional<std::string> client) {
  std::lock_guard lock(mutex_);
  const bool first = !role_.has_value();
  if (first) {
    countedClient_ = client;
  }
  role_ = std::move(role);
  client_ = std::move(client);
  return first;
}

std::optional<std::string> AgentSocket::Peer::countedClient() const {
  std::lock_guard lock(mutex_);
  return countedClient_;
}

std::optional<std::int64_t> AgentSocket::Peer::subscription() const {
  std::lock_guard lock(mutex_);
  return subscription_;
}

void AgentSocket::Peer::setSubscription(std::optional<std::int64_t> token) {
  std::lock_guard lock(mutex_);
  subscription_ = token;
}

std::optional<std::int64_t> AgentSocket::Peer::takeSubscription() {
  std::lock_guard lock(mutex_);
  return std::exchange(subscription_, std::nullopt);
}

void AgentSocket::Peer::post(std::string line) {
  std::lock_guard lock(mutex_);
  if (closed_ || dropped_) {
    return;
  }
  if (queue_.size() >= kMaxQueuedEvents) {
    dropped_ = true;
    queue_.clear();
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
    }
    return;
  }
  queue_.push_back(std::move(line));
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    // The counter cannot overflow at one count per line; a failed write
    // only delays the line until the connection's next wake-up.
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
  }
}

std::deque<std::string> AgentSocket::Peer::takeQueued() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

bool AgentSocket::Peer::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void AgentSocket::Peer::turnAway() {
  std::lock_guard lock(mutex_);
  turnedAway_ = true;
}

bool AgentSocket::Peer::turnedAway() const {
  std::lock_guard lock(mutex_);
  return turnedAway_;
}

void AgentSocket::Peer::evict(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (closed_ || evicted_) {
    return;
  }
  evicted_ = true;
  queue_.clear();
  if (fd_ >= 0) {
    // The connection's thread may be stuck writing to a peer that does not
    // read, so it cannot be the one to tell: the line goes without waiting
    // (a peer that never said hello is only ever answered that it must),
    // and the shutdown ends whatever the thread is waiting for.
    [[maybe_unused]] const ssize_t sent = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd_, SHUT_RDWR);
  }
}

bool AgentSocket::Peer::evicted() const {
  std::lock_guard lock(mutex_);
  return evicted_;
}

void AgentSocket::Peer::shutdown() {
  std::lock_guard lock(mutex_);
  if (!closed_ && fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

void AgentSocket::Peer::close() {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  closed_ = true;
  queue_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace vellacort::service
