#pragma once
// HttpStandIn is a small plain-HTTP server on 127.0.0.1 for the phone kit's
// tests: it stands in for a computer's listener, records every request it reads
// and answers each with what the test's handler says. One connection at a
// time, one request per connection, answered with a Content-Length and
// closed. It is bounded as a test's server needs to be: a head of at most
// kMaxHead bytes, a body of at most kMaxBody, and every read and write waits
// at most kWaitSeconds; a request past a bound is answered 400 without
// reaching the handler. Never reaches beyond the loopback address. The handler runs
// on the server's thread; it must not outlive the stand-in's destructor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellacort::testing {

class HttpStandIn {
 public:
  static constexpr std::size_t kMaxHead = 16384;
  static constexpr std::size_t kMaxBody = 1048576;
  static constexpr int kWaitSeconds = 5;

  // Request is one request as it arrived.
  struct Request {
    std::string method;
    std::string target;  // the request target exactly as sent
    std::string body;
  };
  // Reply is what to answer: a status and a body, sent as JSON.
  struct Reply {
    int status = 200;
    std::string body;
  };
  using Handler = std::function<Reply(const Request&)>;

  // HttpStandIn listens on a free loopback port and serves with `handler`
  // until it is stopped. Throws std::runtime_error when it cannot listen.
  explicit HttpStandIn(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listener_ >= 0) {
        ::close(listener_);
      }
      throw std::runtime_error("the HTTP stand-in could not listen on the loopback address");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpStandIn() { stop(); }
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  int port() const { return port_; }
  // base is the address a client puts a path after: http://127.0.0.1:<port>.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // stop closes the listener once the connection being served ends, after
  // which nothing listens on the port. Calling it again is harmless.
  void stop() {
    if (stopping_.exchange(true)) {
      return;
    }
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        return;
      }
      const timeval wait{kWaitSeconds, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      if (const std::optional<Request> request = read(peer)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(*request);
        }
        write(peer, handler_(*request));
      } else {
        write(peer, {400, R"({"ok":false})"});
      }
      // The answer is whole; what the peer still sends is read and dropped
      // until it hangs up, so closing never resets the answer away.
      ::shutdown(peer, SHUT_WR);
      drain(peer);
      ::close(peer);
    }
  }

  // read reads one request head and its Content-Length body, or nothing
  // when the peer broke off, went quiet or sent past a bound.
  static std::optional<Request> read(int peer) {
    std::string data;
    char buffer[8192];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kMaxHead) {
        return std::nullopt;
      }
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return std::nullopt;
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (headEnd > kMaxHead) {
      return std::nullopt;
    }
    const std::string_view head(data.data(), headEnd);
    const std::size_t firstEnd = head.find("\r\n");
    const std::string_view first = head.substr(0, firstEnd);
    const std::size_t space = first.find(' ');
    const std::size_t lastSpace = first.rfind(' ');
    if (space == std::string_view::npos || lastSpace == space) {
      return std::nullopt;
    }
    Request request{std::string(first.substr(0, space)), std::string(first.substr(space + 1, lastSpace - space - 1)),
                    ""};
    std::size_t length = 0;
    for (std::size_t at = firstEnd; at != std::string_view::npos && at < head.size();) {
      const std::size_t start = at + 2;
      at = head.find("\r\n", start);
      const std::string_view line = head.substr(start, at == std::string_view::npos ? head.npos : at - start);
      const std::size_t colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (name == "content-length" && colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error != std::errc() || end != value.data() + value.size() || length > kMaxBody) {
          return std::nullopt;
        }
      }
    }
    std::string rest = data.substr(headEnd + 4);
    while (rest.size() < length) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return std::nullopt;
      }
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = rest.substr(0, length);
    return request;
  }

  // drain reads until the peer hangs up, goes quiet or has sent as much
  // as a request may hold.
  static void drain(int peer) {
    char buffer[8192];
    for (std::size_t read = 0; read <= kMaxHead + kMaxBody;) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return;
      }
      read += static_cast<std::size_t>(n);
    }
  }

  // write sends the answer until it is all sent or the peer stops reading.
  static void write(int peer, const Reply& reply) {
    const std::string raw =
        "HTTP/1.1 " + std::to_string(reply.status) +
        " Status\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
        "\r\nConnection: close\r\n\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < raw.size()) {
      const ssize_t n = ::send(peer, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
  }

  const Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  mutable std::mutex mutex_;  // guards requests_
  std::vector<Request> requests_;
};

}  // namespace vellacort::testing
