#pragma once
// PlaceHolders is the many-address attack on the LAN listener: one
// connection from each of `count` loopback addresses (`prefix` followed by
// 1, 2, ...), each sending `said` (nothing by default) and then holding its
// place, and each opened again from its address as soon as the listener
// closes it. A holder looks up every 100 ms, so the end of its owner is
// seen while it still holds a place.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vellacort::testing {

class PlaceHolders {
 public:
  PlaceHolders(int port, int count, const std::string& prefix, std::string said = {}) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, port, from = prefix + std::to_string(1 + i), said] { hold(port, from, said); });
    }
  }
  ~PlaceHolders() {
    stop_ = true;
    for (auto& thread : threads_) {
      thread.join();
    }
  }
  PlaceHolders(const PlaceHolders&) = delete;
  PlaceHolders& operator=(const PlaceHolders&) = delete;

  // pause keeps the holders from opening connections again until resume
  // (those open stay open): a call's first bytes are sent meanwhile, which
  // the listener needs to see to tell that call from a holder's. Without
  // the pause, on a busy machine the flood could close the call between
  // its connect and its first send, as it may close any silent newcomer.
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }

  // opened is how many connections the holders have opened in all.
  std::int64_t opened() const { return opened_.load(); }

  // waitOpened waits until `count` connections have been opened in all, at
  // most 20 s, and tells whether they were.
  bool waitOpened(std::int64_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (opened_.load() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return opened_.load() >= count;
  }

 private:
  void hold(int port, const std::string& from, const std::string& said) {
    while (!stop_.load()) {
      if (paused_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const timeval wait{0, 100000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) == 0 &&
          ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ++opened_;
        if (!said.empty()) {
          ::send(fd, said.data(), said.size(), MSG_NOSIGNAL);
        }
        char byte = 0;
        while (!stop_.load()) {
          const ssize_t got = ::recv(fd, &byte, 1, 0);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;  // closed to make room: come back at once
          }
        }
      }
      ::close(fd);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::int64_t> opened_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vellacort::testing
