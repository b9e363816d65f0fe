#pragma once
// SocketRelay stands between a client of the agent socket and the service:
// it listens on a socket file of its own and passes every connection on to
// the service's socket, line by line, keeping each line the client sent.
// A reply line that `hold` picks waits until the test lets replies go, so a
// test can put something between the service's answer and the moment the
// client reads it (an agent giving up just as its request is approved).
//
// Each connection runs on two threads of its own; one mutex guards the
// kept lines and the hold. The service sees the relay's process as its
// peer, so every op through one relay comes from one agent.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UnixSocket.hpp"

namespace vellacort::testing {

class SocketRelay {
 public:
  using Hold = std::function<bool(const std::string& replyLine)>;

  SocketRelay(std::filesystem::path listenAt, std::filesystem::path service, Hold hold)
      : service_(std::move(service)), hold_(std::move(hold)) {
    listener_ = platform::UnixSocket::open();
    const auto address = platform::UnixSocket::address(listenAt.string());
    if (listener_ < 0 || !address ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(listener_, 16) != 0) {
      return;
    }
    listening_ = true;
    acceptor_ = std::thread([this] { accept(); });
  }

  ~SocketRelay() {
    release();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (listening_) {
      ::shutdown(listener_, SHUT_RDWR);
      acceptor_.join();
    }
    ::close(listener_);
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) {
        ::shutdown(fd, SHUT_RDWR);
      }
      pumps.swap(pumps_);
    }
    for (auto& pump : pumps) {
      pump.join();
    }
    for (int fd : fds_) {
      ::close(fd);
    }
  }

  bool listening() const { return listening_; }

  // sent gives every line a client sent, in the order they passed.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // waitSent waits until a client has sent a line holding `text`.
  bool waitSent(const std::string& text, std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] {
      for (const auto& line : sent_) {
        if (line.find(text) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }
  // waitHeld waits until a reply is being held.
  bool waitHeld(std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return held_ > 0; });
  }
  // release lets every held reply, and every later one, go.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void accept() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        return;
      }
      const int upstream = platform::UnixSocket::open();
      const auto address = platform::UnixSocket::address(service_.string());
      if (upstream < 0 || !address || !platform::UnixSocket::connect(upstream, *address)) {
        ::close(client);
        if (upstream >= 0) {
          ::close(upstream);
        }
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(client);
        ::close(upstream);
        return;
      }
      fds_.push_back(client);
      fds_.push_back(upstream);
      pumps_.emplace_back([this, client, upstream] { pump(client, upstream, false); });
      pumps_.emplace_back([this, client, upstream] { pump(upstream, client, true); });
    }
  }

  // pump passes the lines read from `from` to `to`; replies pass the hold.
  void pump(int from, int to, bool replies) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
      const long got = platform::UnixSocket::receive(from, chunk, sizeof chunk);
      if (got <= 0) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
      for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
        std::string line = buffer.substr(0, newline + 1);
        buffer.erase(0, newline + 1);
        if (replies && hold_ && hold_(line)) {
          std::unique_lock lock(mutex_);
          ++held_;
          changed_.notify_all();
          changed_.wait(lock, [&] { return released_; });
          --held_;
        } else if (!replies) {
          std::lock_guard lock(mutex_);
          sent_.push_back(line);
          changed_.notify_all();
        }
        if (!platform::UnixSocket::sendAll(to, line)) {
          return;
        }
      }
    }
  }

  const std::filesystem::path service_;
  const Hold hold_;
  int listener_ = -1;
  bool listening_ = false;
  std::thread acceptor_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
  std::vector<std::string> sent_;
  int held_ = 0;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace vellacort::testing
