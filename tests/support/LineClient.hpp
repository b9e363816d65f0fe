#pragma once
// LineClient is one connection to the agent socket, in-process or in a
// running service, that speaks a JSON op per line: tests send it exact bytes
// (split writes, two lines in one write, a line too long) and read the
// replies a line at a time. Every read waits a bounded time, and a read
// that times out is a test failure of its own, so a connection the server
// never ends is not mistaken for one it closed.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/UnixSocket.hpp"

namespace vellacort::testing {

class LineClient {
 public:
  // kWait is how long a read waits: far longer than any reply takes, so
  // reaching it means the reply is not coming.
  static constexpr std::chrono::milliseconds kWait{20000};

  // LineClient connects to the socket file at `socket`; connected() says
  // whether it did.
  explicit LineClient(const std::filesystem::path& socket) {
    fd_ = platform::UnixSocket::open();
    const auto address = platform::UnixSocket::address(socket.string());
    connected_ = fd_ >= 0 && address && platform::UnixSocket::connect(fd_, *address);
  }
  ~LineClient() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return connected_; }

  // send writes every byte of `bytes`; a socket that will not take them all
  // is a test failure, and gives false.
  bool send(std::string_view bytes) {
    const bool sent = platform::UnixSocket::sendAll(fd_, bytes);
    EXPECT_TRUE(sent) << "the socket would not take " << bytes.size() << " bytes";
    return sent;
  }

  // offer writes what the server will take of `bytes`: a server that refuses
  // a line part-way may close before the rest is sent, and that is no
  // failure of the test.
  void offer(std::string_view bytes) { (void)platform::UnixSocket::sendAll(fd_, bytes); }

  // line gives the next line without its newline, or nothing once the
  // server has ended the connection (a line it left unfinished is no line).
  // Nothing within `wait` gives nothing too, and is a test failure.
  std::optional<std::string> line(std::chrono::milliseconds wait = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string out = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled < 0 && errno == EINTR) {
        continue;
      }
      if (polled == 0) {
        ADD_FAILURE() << "no line and no end of the connection within " << wait.count() << " ms";
        return std::nullopt;
      }
      char chunk[8192];
      const long got = polled < 0 ? -1 : platform::UnixSocket::receive(fd_, chunk, sizeof chunk);
      if (got <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // reply reads the next line as JSON, or null once the connection ended.
  nlohmann::json reply() {
    const auto text = line();
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  // call sends `op` as one line and reads its reply; null when either fails.
  nlohmann::json call(const nlohmann::json& op) { return send(op.dump() + "\n") ? reply() : nlohmann::json(); }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;  // received bytes not yet given out as lines
};

}  // namespace vellacort::testing
