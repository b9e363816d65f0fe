#pragma once
// Admin is the client side of the service's local socket: one connection to
// the serving process, greeted in a role, then one JSON object line out and
// one JSON object line back per call. The terminal commands use it in the
// role "admin", the MCP bridge's gate opens one per op in the role "agent",
// and the desktop app keeps one in the role "admin".
//
// An Admin never reconnects. After a failed call part of a reply may still
// sit in its buffer, so callers drop it and make a new one.
//
// One Admin may be shared by threads: its mutex makes each call one write
// and one reply line, and is held across the blocking read. A service that
// is stuck cannot hold its callers for ever: the connect waits at most
// kConnectWait and each call's reply at most kReplyWait, longer than any
// op the service holds on purpose (a held "poll", 10 s; a brokered call
// with its upstream deadline, 35 s). There is no limit on a reply line's
// length.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/PeerCredentials.hpp"
#include "service/base/Home.hpp"

namespace vellacort::service {

class Admin final {
 public:
  // kConnectWait: how long a connect may wait for the service to take it.
  static constexpr std::chrono::milliseconds kConnectWait{10000};
  // kReplyWait: how long one call waits for its whole reply line.
  static constexpr std::chrono::milliseconds kReplyWait{60000};

  // Admin connects to the socket file at `path` and says hello in `role`,
  // naming `client` when it is given and not empty. It returns only once
  // the service accepted the hello. It throws ServiceError: internalFailure
  // "could not make a socket"; refused "nothing is listening at <path> — is
  // the service running?" when the connect fails (a path longer than a unix
  // socket may be included); internalFailure "the service at <path> did not
  // take the connection in time — it may be stuck or overloaded" after
  // kConnectWait; refused with the service's "error", or "the service
  // refused the hello", when the hello is not accepted; and the failures of
  // call; refused "something at <path> runs as another user — it is not
  // this user's service, and nothing was sent to it" when the kernel does
  // not say that the process listening there runs as this user: a home
  // reached through a folder another user may change can have its socket
  // swapped, and the hello must not reach a stranger. No descriptor is left
  // open when it throws.
  Admin(std::string path, std::optional<std::string> client, std::string role);
  // Admin does the same with the connect and each reply waiting at most
  // `connectWait` and `replyWait`.
  Admin(std::string path, std::optional<std::string> client, std::string role, std::chrono::milliseconds connectWait,
        std::chrono::milliseconds replyWait);
  // Admin connects to the socket Home::kSocketFile in `home`, with no client,
  // in the role "admin".
  explicit Admin(const Home& home);
  ~Admin();

  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // ownService is whether a listener with `credentials` may be sent a
  // byte by a client running as `ownUID`: only one of the same user; never
  // one whose credentials could not be read (root's service is not a
  // user's either).
  static bool ownService(const std::optional<platform::PeerCredentials>& credentials, uid_t ownUID);

  // call sends `op` (a JSON object holding "op" and its keys) as one compact
  // line with sorted keys and returns the reply line's object. A reply with
  // "ok" false is returned like any other. It throws ServiceError
  // internalFailure "the socket closed" when a write or a read fails or the
  // service closed the connection, "the service did not answer in time — it
  // may be stuck or overloaded" when the whole reply line has not come
  // within the reply wait, and "the service sent something unreadable" when
  // the reply line is not a JSON object.
  nlohmann::json call(const nlohmann::json& op);

  const std::string& path() const { return path_; }

 private:
  void hello(const std::optional<std::string>& client, const std::string& role);

  const std::string path_;
  const std::chrono::milliseconds replyWait_;
  std::mutex mutex_;  // guards fd_'s traffic and buffer_: one exchange at a time
  int fd_ = -1;
  // Bytes read past the last reply line; they begin the next reply.
  std::string buffer_;
};

}  // namespace vellacort::service
