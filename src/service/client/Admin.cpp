#include "service/client/Admin.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kit/JsonWriter.hpp"
#include "platform/UnixSocket.hpp"
#include "service/base/AgentProtocol.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

// The socket server reads at most this much at a time too; one read holds
// most replies whole.
constexpr std::size_t kReadSize = 8192;

// limitSends makes a blocking connect or send on `fd` give up with EAGAIN
// after `wait`.
void limitSends(int fd, std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait - seconds);
  const timeval limit{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// readable waits until `fd` has bytes to read (or has ended) and tells
// whether that happened before `deadline`.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      // The read that follows reports the failure.
      return true;
    }
  }
}

}  // namespace

Admin::Admin(std::string path, std::optional<std::string> client, std::string role)
    : Admin(std::move(path), std::move(client), std::move(role), kConnectWait, kReplyWait) {}

Admin::Admin(std::string path, std::optional<std::string> client, std::string role,
             std::chrono::milliseconds connectWait, std::chrono::milliseconds replyWait)
    : path_(std::move(path)), replyWait_(replyWait) {
  int fd = platform::UnixSocket::open();
  if (fd < 0) {
    throw ServiceError::internalFailure("could not make a socket");
  }
  // A local connect waits while the service's queue of connections not yet
  // taken is full; the send time-out bounds that wait (and later writes).
  limitSends(fd, connectWait);
  auto address = platform::UnixSocket::address(path_);
  if (!address || !platform::UnixSocket::connect(fd, *address)) {
    const int error = errno;
    ::close(fd);
    if (address && (error == EAGAIN || error == ETIMEDOUT)) {
      throw ServiceError::internalFailure("the service at " + path_ +
                                          " did not take the connection in time — it may be stuck or overloaded");
    }
    throw ServiceError::refused("nothing is listening at " + path_ + " — is the service running?");
  }
  // Who listens is settled before a byte is sent: the app checks the same.
  if (!ownService(platform::PeerCredentials::of(fd), ::geteuid())) {
    ::close(fd);
    throw ServiceError::refused("something at " + path_ +
                                " runs as another user — it is not this user's service, and nothing was sent to it");
  }
  limitSends(fd, replyWait);
  fd_ = fd;
  try {
    hello(client, role);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw.
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

bool Admin::ownService(const std::optional<platform::PeerCredentials>& credentials, uid_t ownUID) {
  return credentials.has_value() && credentials->uid == ownUID;
}

Admin::Admin(const Home& home) : Admin(home.file(Home::kSocketFile).string(), std::nullopt, "admin") {}

Admin::~Admin() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void Admin::hello(const std::optional<std::string>& client, const std::string& role) {
  nlohmann::json op = {{"op", AgentProtocol::Op::hello}, {"role", role}};
  if (client && !client->empty()) {
    op["client"] = *client;
  }
  nlohmann::json reply = call(op);
  auto ok = reply.find("ok");
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    return;
  }
  auto error = reply.find("error");
  if (error != reply.end() && error->is_string()) {
    throw ServiceError::refused(error->get<std::string>());
  }
  throw ServiceError::refused("the service refused the hello");
}

nlohmann::json Admin::call(const nlohmann::json& op) {
  std::string out = kit::JsonWriter::write(op);
  out.push_back('\n');
  if (out.size() > AgentProtocol::maxLine) {
    // The service would refuse it with the same sentence, after reading it all.
    throw ServiceError::refused(AgentProtocol::tooLong);
  }

  std::lock_guard lock(mutex_);
  if (!platform::UnixSocket::sendAll(fd_, out)) {
    throw ServiceError::internalFailure("the socket closed");
  }
  const auto deadline = std::chrono::steady_clock::now() + replyWait_;
  std::size_t scanned = 0;
  std::size_t newline = buffer_.find('\n');
  while (newline == std::string::npos) {
    scanned = buffer_.size();
    if (!readable(fd_, deadline)) {
      throw ServiceError::internalFailure("the service did not answer in time — it may be stuck or overloaded");
    }
    char chunk[kReadSize];
    long got = platform::UnixSocket::receive(fd_, chunk, sizeof chunk);
    if (got <= 0) {
      throw ServiceError::internalFailure("the socket closed");
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    // Only the new bytes can hold the newline, so a long reply is scanned once.
    newline = buffer_.find('\n', scanned);
  }
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);

  nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    throw ServiceError::internalFailure("the service sent something unreadable");
  }
  return reply;
}

}  // namespace vellacort::service
