#include "service/client/Admin.hpp"

#include <unistd.h>

#include "kit/JsonWriter.hpp"
#include "platform/UnixSocket.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

// The socket server reads at most this much at a time too; one read holds
// most replies whole.
constexpr std::size_t kReadSize = 8192;

}  // namespace

Admin::Admin(std::string path, std::optional<std::string> client, std::string role) : path_(std::move(path)) {
  int fd = platform::UnixSocket::open();
  if (fd < 0) {
    throw ServiceError::internalFailure("could not make a socket");
  }
  auto address = platform::UnixSocket::address(path_);
  if (!address || !platform::UnixSocket::connect(fd, *address)) {
    ::close(fd);
    throw ServiceError::refused("nothing is listening at " + path_ + " — is the service running?");
  }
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

Admin::Admin(const Home& home) : Admin(home.file(Home::kSocketFile).string(), std::nullopt, "admin") {}

Admin::~Admin() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void Admin::hello(const std::optional<std::string>& client, const std::string& role) {
  nlohmann::json op = {{"op", "hello"}, {"role", role}};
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

  std::lock_guard lock(mutex_);
  if (!platform::UnixSocket::sendAll(fd_, out)) {
    throw ServiceError::internalFailure("the socket closed");
  }
  std::size_t scanned = 0;
  std::size_t newline = buffer_.find('\n');
  while (newline == std::string::npos) {
    scanned = buffer_.size();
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
