#pragma once
// RawClient speaks to the LAN listener the way curl would, over a plain
// TCP socket on the loopback: it sends exactly the bytes it is given and
// reads the whole answer until the server closes. Tests use it to send
// heads and bodies no well-behaved HTTP library would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellacort::service {

class RawClient {
 public:
  // Answer is one reply as it came off the wire.
  struct Answer {
    std::string raw;      // every byte the server sent
    std::string head;     // up to the blank line
    int status = 0;       // 0 when nothing came back
    nlohmann::json body;  // the JSON body, or null

    bool closedSilently() const { return raw.empty(); }
  };

  // RawClient connects to `port` on 127.0.0.1, from the loopback address
  // `from` when one is given (any of 127.0.0.0/8 stands for another peer).
  explicit RawClient(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      throw std::runtime_error("socket");
    }
    if (from != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind");
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~RawClient() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t wrote = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) {
        return;  // the server may have closed already; what it said is still read
      }
      sent += static_cast<std::size_t>(wrote);
    }
  }
  // finish says nothing more will be sent.
  void finish() { ::shutdown(fd_, SHUT_WR); }

  // answer reads until the server closes and parses what came.
  Answer answer() {
    Answer out;
    char chunk[8192];
    while (true) {
      const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        break;
      }
      out.raw.append(chunk, static_cast<std::size_t>(got));
    }
    const auto end = out.raw.find("\r\n\r\n");
    if (end == std::string::npos) {
      return out;
    }
    out.head = out.raw.substr(0, end);
    if (out.head.rfind("HTTP/1.1 ", 0) == 0) {
      out.status = std::stoi(out.head.substr(9, 3));
    }
    out.body = nlohmann::json::parse(out.raw.substr(end + 4), nullptr, false);
    return out;
  }

  // exchange sends a whole request and reads the answer.
  static Answer exchange(int port, std::string_view bytes) {
    RawClient client(port);
    client.send(bytes);
    return client.answer();
  }

  // request builds a request with `body` (none when null) and exchanges it.
  static Answer request(int port, std::string_view method, std::string_view path,
                        const nlohmann::json& body = nullptr) {
    std::string bytes = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nhost: mac\r\n";
    if (!body.is_null()) {
      const std::string text = body.dump();
      bytes += "content-length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    } else {
      bytes += "\r\n";
    }
    return exchange(port, bytes);
  }

 private:
  int fd_ = -1;
};

}  // namespace vellacort::service
