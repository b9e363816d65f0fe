// Implementation details: each connection is read through poll with the
// shorter of the per-read time-out and what is left of the request's
// deadline (the head's own, shorter one until the head is complete; then
// the moment the body falls too far behind its least rate, which every
// byte that arrives moves on), so a peer that trickles bytes cannot hold
// its thread past the deadline. A
// connection closed to make room is shut down, not closed, so its socket
// number stays its own until its thread releases it. Writes use
// MSG_NOSIGNAL, so a peer that has gone cannot end the process with
// SIGPIPE, and a send time-out, so a peer that never reads cannot hold a
// connection slot. Stopping shuts each listener down before
// closing it: a thread blocked in accept on Linux wakes only on shutdown.
#include "service/road/HTTPServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "kit/JsonWriter.hpp"
#include "platform/ThreadName.hpp"
#include "service/base/ServiceError.hpp"
#include "service/road/HTTPRequest.hpp"

namespace vellacort::service {

namespace {

std::string reason(int error) { return std::system_category().message(error); }

// transient tells accept failures that concern one connection, or a
// passing shortage, from those that mean the listener is gone.
bool transient(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
      return true;
    default:
      return false;
  }
}

bool shortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// waiting tells whether bytes have come in on `client` that nobody has read
// yet; it asks the kernel and never waits.
bool waiting(int client) {
  int queued = 0;
  return ::ioctl(client, FIONREAD, &queued) == 0 && queued > 0;
}

// dotted is an IPv4 address in host order as "a.b.c.d".
std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

HTTPServer::Limits HTTPServer::fitted(Limits limits, std::uint64_t openFiles) {
  const std::uint64_t spare = openFiles > kOtherFiles ? (openFiles - kOtherFiles) / 2 : 0;
  const std::size_t places = static_cast<std::size_t>(std::min<std::uint64_t>(spare, limits.maxConnections));
  limits.maxConnections = std::min(limits.maxConnections, std::max(places, kFewestPlaces));
  limits.maxPerPeer = std::min(limits.maxPerPeer, std::max<std::size_t>(1, limits.maxConnections / 2));
  return limits;
}

HTTPServer::HTTPServer(RouteHandler& routes, std::vector<std::string> addresses, std::int64_t port)
    : HTTPServer(routes, std::move(addresses), port, Limits{}) {}

HTTPServer::HTTPServer(RouteHandler& routes, std::vector<std::string> addresses, std::int64_t port, Limits limits,
                       const platform::Clock& clock)
    : routes_(routes), addresses_(std::move(addresses)), port_(port), limits_(limits), clock_(clock) {}

HTTPServer::~HTTPServer() {
  stop();
  std::unique_lock lock(mutex_);
  // The process is going, or a test is done: wake every connection still
  // waiting for its peer so its thread ends before the server does.
  for (const auto& entry : clients_) {
    ::shutdown(entry.first, SHUT_RDWR);
  }
  lock.unlock();
  workers_.stop();
  lock.lock();
  idle_.wait(lock, [this] { return clients_.empty(); });
}

bool HTTPServer::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<int> HTTPServer::ports() const {
  std::lock_guard lock(mutex_);
  std::vector<int> out;
  for (int listener : listeners_) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      out.push_back(ntohs(address.sin_port));
    }
  }
  return out;
}

int HTTPServer::bind(const std::string& address, std::int64_t port, int& failure) const {
  const std::string where = address + ":" + std::to_string(port);
  if (port < 0 || port > 65535) {
    throw ServiceError::internalFailure("could not listen on " + where + " (that port is outside 0 to 65535)");
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw ServiceError::internalFailure("could not make a socket");
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
    ::close(fd);
    throw ServiceError::internalFailure(address + " is not an address");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    failure = error;
    throw ServiceError::internalFailure("could not listen on " + where + " (" + reason(error) + ")");
  }
  return fd;
}

std::vector<int> HTTPServer::bindAll(std::int64_t port, int& failure) const {
  failure = 0;
  std::vector<int> opened;
  try {
    for (const auto& address : addresses_) {
      opened.push_back(bind(address, port, failure));
      if (port == 0) {
        sockaddr_in bound{};
        socklen_t size = sizeof(bound);
        if (::getsockname(opened.back(), reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
          port = ntohs(bound.sin_port);
        }
      }
    }
  } catch (...) {
    for (int fd : opened) {
      ::close(fd);
    }
    throw;
  }
  return opened;
}

void HTTPServer::start(int moves) {
  if (running()) {
    return;  // already listening; a second set of sockets would only fail to bind
  }
  if (addresses_.empty()) {
    throw ServiceError::internalFailure("nothing to listen on");
  }
  std::vector<int> opened;
  std::optional<ServiceError> first;
  for (std::int64_t port = port_;; ++port) {
    int failure = 0;
    try {
      opened = bindAll(port, failure);
      break;
    } catch (const ServiceError& e) {
      if (!first) {
        first = e;
      }
      // Only a port of its own that another program holds moves, and only
      // so far; the port asked for is the one named when none is free.
      if (failure != EADDRINUSE || port_ == 0 || port - port_ >= moves || port >= 65535) {
        throw *first;
      }
    }
  }
  std::lock_guard lock(mutex_);
  listeners_ = opened;
  running_ = true;
  for (int listener : opened) {
    acceptors_.emplace_back([this, listener] { accept(listener); });
    platform::ThreadName::set(acceptors_.back(), "vc.http");
  }
}

void HTTPServer::stop() {
  std::vector<int> listeners;
  std::vector<std::thread> acceptors;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    listeners.swap(listeners_);
    acceptors.swap(acceptors_);
  }
  idle_.notify_all();  // a listener waiting for room stops waiting
  for (int listener : listeners) {
    ::shutdown(listener, SHUT_RDWR);
  }
  for (auto& thread : acceptors) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  for (int listener : listeners) {
    ::close(listener);
  }
}

void HTTPServer::accept(int listener) {
  while (true) {
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    const int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (client < 0) {
      const int error = errno;
      if (!running() || !transient(error)) {
        return;
      }
      if (shortage(error)) {
        // Out of descriptors or memory: the pending peer stays queued, so
        // retrying at once would only spin. Give the connections being
        // served a moment to end.
        if ((error == EMFILE || error == ENFILE) && shortage_ && !shortTold_.exchange(true)) {
          try {
            shortage_(error);
          } catch (...) {
            // Telling it must not end the listener.
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    if (!running()) {
      ::close(client);
      return;
    }
    admit(client, ntohl(peer.sin_addr.s_addr));
  }
}

bool HTTPServer::trusted(std::uint32_t peer, std::int64_t now) const {
  const auto found = phones_.find(peer);
  return found != phones_.end() && found->second.until > now;
}

void HTTPServer::trust(std::uint32_t peer, const std::string& device) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_.bootMillis();
  std::erase_if(phones_, [&](const auto& entry) { return entry.second.until <= now; });
  phones_[peer] = Trusted{now + limits_.phoneFor.count(), device};
  // The address trusted least recently, other than the one just proved,
  // gives way to it: first one of the same phone's, then any.
  const auto giveWay = [&](bool samePhone, std::size_t most) {
    auto oldest = phones_.end();
    std::size_t count = 0;
    for (auto it = phones_.begin(); it != phones_.end(); ++it) {
      if (samePhone && it->second.device != device) {
        continue;
      }
      ++count;
      if (it->first != peer && (oldest == phones_.end() || it->second.until < oldest->second.until)) {
        oldest = it;
      }
    }
    if (count > most && oldest != phones_.end()) {
      phones_.erase(oldest);
    }
  };
  giveWay(true, kAddressesPerPhone);
  giveWay(false, kMaxPhoneAddresses);
}

bool HTTPServer::place(int client, std::uint32_t peer) {
  std::unique_lock lock(mutex_);
  // One leaving (closed to make room) or answered has given its place up.
  const auto holds = [](const Connection& connection) { return !connection.evicted && !connection.answered; };
  const auto heldBy = [&](std::uint32_t address) {
    return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const auto& entry) {
      return holds(entry.second) && entry.second.peer == address;
    }));
  };
  // The clock is read only once some address has proved a phone's.
  const bool phone = !phones_.empty() && trusted(peer, clock_.bootMillis());
  // full tells whether the newcomer finds every place it may take held.
  const auto full = [&] {
    std::size_t served = 0;
    std::size_t strangers = 0;
    for (const auto& entry : clients_) {
      if (holds(entry.second)) {
        ++served;
        strangers += entry.second.phone ? 0 : 1;
      }
    }
    // A stranger finds the places kept for phones taken already.
    const std::size_t open =
        phone ? limits_.maxConnections
              : limits_.maxConnections - std::min(limits_.phonePlaces, limits_.maxConnections / kKeptShare);
    return served >= limits_.maxConnections || (!phone && strangers >= open);
  };
  // Making room must not start threads faster than they end: with as many
  // still leaving (closed to make room, their threads not yet ended) as may
  // be served, a newcomer that would close another waits for one of them to
  // end, kLeavingWait at most, rather than be closed at once: on a busy
  // computer that newcomer may be a phone's call come in a flood. The
  // listener takes no other newcomer meanwhile; they wait in its backlog.
  const auto leaving = [&] { return clients_.size() >= 2 * limits_.maxConnections; };
  const auto deadline = std::chrono::steady_clock::now() + kLeavingWait;
  while (leaving() && (heldBy(peer) >= limits_.maxPerPeer || full())) {
    if (!idle_.wait_until(lock, deadline, [&] { return !leaving() || !running_; }) || !running_) {
      return false;
    }
  }
  if (heldBy(peer) >= limits_.maxPerPeer) {
    // An address's connections compete only among themselves: a newcomer
    // from an address at its cap takes the place of that address's oldest
    // request still arriving, so where one address stands for many peers
    // (NAT, a port forward), a stranger's held-open heads never keep the
    // phone behind it out. With none still arriving it is closed.
    auto own = clients_.end();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      const Connection& connection = it->second;
      if (holds(connection) && connection.peer == peer && connection.arriving &&
          (own == clients_.end() || connection.order < own->second.order)) {
        own = it;
      }
    }
    if (own == clients_.end()) {
      return false;
    }
    own->second.evicted = true;
    ::shutdown(own->first, SHUT_RDWR);  // wakes its thread, which then releases it
  }
  if (full()) {
    // A request still arriving has had no answer yet, so closing one costs
    // no answer; requests that have arrived are being answered and keep
    // their places. A stranger may close only a stranger's; a phone closes
    // a stranger's first. Of those, the one to close is from the address
    // that holds the most places, then one that has sent nothing yet (an
    // idle place holder before a call under way, however fast its kind
    // comes back), then the oldest. Only a full listener looks for one, so
    // the count per address is taken as it goes.
    auto victim = clients_.end();
    const auto before = [&](const Connection& one, std::size_t oneHolds, const Connection& other,
                            std::size_t otherHolds) {
      if (one.phone != other.phone) {
        return !one.phone;
      }
      if (oneHolds != otherHolds) {
        return oneHolds > otherHolds;
      }
      if (one.silent != other.silent) {
        return one.silent;
      }
      return one.order < other.order;
    };
    std::size_t victimHolds = 0;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      Connection& connection = it->second;
      if (!holds(connection) || !connection.arriving || (!phone && connection.phone)) {
        continue;
      }
      if (connection.silent && waiting(it->first)) {
        connection.silent = false;  // its bytes came before its thread could read them
      }
      const std::size_t mine = heldBy(connection.peer);
      if (victim == clients_.end() || before(connection, mine, victim->second, victimHolds)) {
        victim = it;
        victimHolds = mine;
      }
    }
    if (victim == clients_.end()) {
      return false;
    }
    victim->second.evicted = true;
    ::shutdown(victim->first, SHUT_RDWR);  // wakes its thread, which then releases it
  }
  clients_.emplace(client, Connection{.peer = peer, .order = admissions_++, .phone = phone});
  return true;
}

void HTTPServer::heard(int client) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it != clients_.end()) {
    it->second.silent = false;
  }
}

bool HTTPServer::arrived(int client) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it == clients_.end() || it->second.evicted) {
    return false;
  }
  it->second.arriving = false;
  return true;
}

void HTTPServer::answering(int client) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it != clients_.end()) {
    it->second.answered = true;
  }
}

void HTTPServer::admit(int client, std::uint32_t peer) {
  if (!place(client, peer)) {
    ::close(client);
    return;
  }
  try {
    if (workers_.run([this, client, peer] { serveThenRelease(client, peer); })) {
      return;
    }
  } catch (const std::system_error&) {
    // No thread to serve it: the connection is closed, the listener goes on.
  }
  release(client);
}

void HTTPServer::serveThenRelease(int client, std::uint32_t peer) {
  try {
    serve(client, peer);
  } catch (...) {
    // One connection's failure must not reach the others.
  }
  release(client);
}

void HTTPServer::release(int client) {
  std::lock_guard lock(mutex_);
  clients_.erase(client);
  ::close(client);
  idle_.notify_all();
}

void HTTPServer::serve(int client, std::uint32_t peer) {
  const timeval sendTimeout{static_cast<time_t>(limits_.readTimeout.count() / 1000),
                            static_cast<suseconds_t>((limits_.readTimeout.count() % 1000) * 1000)};
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

  const std::int64_t started = clock_.steadyMillis();
  const std::int64_t deadline = started + limits_.deadline.count();
  const std::int64_t headDeadline = std::min(deadline, started + limits_.headDeadline.count());
  // Once the head is complete: when it was, and the body bytes since.
  std::int64_t headDone = 0;
  std::int64_t bodyBytes = 0;
  bool spoken = false;  // the first bytes came, and the place knows it
  HTTPRequest request;
  std::uint8_t chunk[kChunk];
  while (request.state() == HTTPRequest::State::head || request.state() == HTTPRequest::State::body) {
    const bool head = request.state() == HTTPRequest::State::head;
    // The body's next byte is due before it falls more than the grace
    // behind the least rate: each byte that arrives moves that moment on.
    const std::int64_t due =
        head ? headDeadline
             : std::min(deadline, headDone + limits_.bodyGrace.count() +
                                      bodyBytes * 1000 /
                                          static_cast<std::int64_t>(std::max<std::size_t>(limits_.minBodyRate, 1)));
    const std::int64_t left = due - clock_.steadyMillis();
    if (left <= 0) {
      return;  // too slow: no answer to a request that overran
    }
    pollfd wait{client, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, limits_.readTimeout.count())));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0 && left <= limits_.readTimeout.count()) {
      return;  // what ran out was the time the request had, not the read's
    }
    if (ready <= 0) {
      request.end();
      break;
    }
    if (!spoken) {
      // Said before the bytes are taken from the kernel, where a full
      // listener looks for them until then.
      spoken = true;
      heard(client);
    }
    const ssize_t got = ::recv(client, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      request.end();
      break;
    }
    request.feed(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)));
    if (!head) {
      bodyBytes += got;
    } else if (request.state() != HTTPRequest::State::head) {
      headDone = clock_.steadyMillis();
    }
  }
  if (request.state() == HTTPRequest::State::dropped) {
    // Nothing arrived: the peer left inside its head. Marked arrived, it
    // would hold a place no newcomer may take until its thread let go, and
    // a newcomer from its address at the cap would be closed meanwhile.
    return;
  }
  if (!arrived(client)) {
    return;  // closed to make room while its last bytes came in: no answer
  }

  switch (request.state()) {
    case HTTPRequest::State::ready: {
      const RouteResult result = routes_.handle(request.method(), request.path(), request.body(), dotted(peer));
      if (result.phone) {
        trust(peer, result.device);
      }
      answering(client);
      respond(client, result.status, result.payload);
      return;
    }
    case HTTPRequest::State::refused:
      answering(client);
      respond(client, 400, {{"ok", false}, {"error", request.refusal()}});
      return;
    default:
      return;
  }
}

std::string HTTPServer::reply(std::int64_t status, const nlohmann::json& payload) {
  std::string body;
  try {
    body = kit::JsonWriter::write(payload);
  } catch (const std::exception&) {
    body = R"({"ok":false})";
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
  out += "content-type: application/json\r\n";
  out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += "connection: close\r\n\r\n";
  out += body;
  return out;
}

void HTTPServer::respond(int client, std::int64_t status, const nlohmann::json& payload) const {
  const std::string bytes = reply(status, payload);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(wrote);
  }
  // Closing with unread bytes in the receive queue (a body past its length,
  // or one refused unread) makes the kernel reset the connection, and the
  // peer may then lose the answer. Say the answer is complete and take in
  // what has already arrived before the close.
  ::shutdown(client, SHUT_WR);
  std::uint8_t chunk[kChunk];
  for (std::size_t drained = 0; drained < HTTPRequest::kMaxBody;) {
    const ssize_t got = ::recv(client, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got <= 0) {
      return;
    }
    drained += static_cast<std::size_t>(got);
  }
}

}  // namespace vellacort::service
