#include "service/fronts/AgentSocket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Utf8.hpp"
#include "platform/UnixSocket.hpp"
#include "service/fronts/Broker.hpp"
#include "service/broker/Fields.hpp"
#include "service/base/Characters.hpp"
#include "service/core/Service.hpp"
#include "service/base/ServiceError.hpp"
#include "service/base/Ids.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;
namespace UnixSocket = platform::UnixSocket;

// kMaxClient: the most characters a hello's client name may have.
constexpr std::size_t kMaxClient = 32;
// kDefaultJournalLines, kMostJournalLines: "journal.tail" without a count
// gives a screenful; with one, never more than this.
constexpr std::int64_t kDefaultJournalLines = 40;
constexpr std::int64_t kMostJournalLines = 500;

json failure(const std::string& sentence) { return {{"ok", false}, {"error", sentence}}; }

// Values are read loosely: a key of another kind than the op reads counts
// as missing.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

// wholeNumber reads an integer JSON number within the signed 64-bit range;
// 5.0 and true are not whole numbers here.
std::optional<std::int64_t> wholeNumber(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::string requiredID(const json& object) {
  auto id = text(object, "id");
  if (!id) {
    throw ServiceError::refused("no request named");
  }
  return *id;
}

// Until the service's own operation for an op is built, the op says so
// rather than pretend.
[[noreturn]] void unavailable(std::string_view op) {
  throw ServiceError::internalFailure("this build cannot answer \"" + std::string(op) + "\" yet");
}

// askerOf is who a peer acts as on requests already raised: an admin
// reaches every request, an agent only those its own process raised.
Asker askerOf(const std::string& role, const AgentSocket::Peer& peer) {
  return role == "admin" ? Asker::administrator() : Asker::agent(peer.agentProcess());
}

std::string systemText(int error) { return std::generic_category().message(error); }

void nameThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// answers is whether a process accepts connections at `address`. The probe
// never blocks: a listener whose queue is full still counts as there.
bool answers(const UnixSocket::Address& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return false;
  }
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
  const int error = errno;
  ::close(fd);
  return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

// writeLine writes `reply` as one compact line; a reply JSON cannot hold
// is dropped. False when the connection failed.
bool writeLine(int fd, const json& reply) {
  std::string line;
  try {
    line = kit::JsonWriter::write(reply);
  } catch (const kit::JsonWriterError&) {
    return true;
  }
  line.push_back('\n');
  return UnixSocket::sendAll(fd, line);
}

}  // namespace

// ---- Peer ----

AgentSocket::Peer::Peer(int fd, std::string process, std::optional<AgentProcess> agentProcess)
    : fd_(fd), process_(std::move(process)), agentProcess_(agentProcess) {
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
  role_ = std::move(role);
  client_ = std::move(client);
  return first;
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

// ---- The socket ----

AgentSocket::AgentSocket(Service& service, std::string path, const platform::ProcessInfo& processes, Nap nap)
    : service_(service), path_(std::move(path)), processes_(processes), nap_(std::move(nap)) {
  // A decision wakes every held poll, whichever road it came by.
  decidedToken_ = service_.events().subscribe([changes = changes_](const json& event) {
    auto name = event.find("event");
    if (name == event.end() || !name->is_string() || name->get<std::string>() != "decided") {
      return;
    }
    std::lock_guard lock(changes->mutex);
    ++changes->generation;
    changes->signal.notify_all();
  });
}

AgentSocket::~AgentSocket() {
  stop();
  service_.events().unsubscribe(decidedToken_);
  {
    std::lock_guard lock(changes_->mutex);
    changes_->closing = true;
    changes_->signal.notify_all();
  }
  std::unique_lock lock(peersMutex_);
  closing_ = true;
  for (const auto& peer : peers_) {
    peer->shutdown();
  }
  work_.notify_all();
  peersGone_.wait(lock, [this] { return peers_.empty() && workers_ == 0; });
}

bool AgentSocket::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void AgentSocket::start() {
  if (path_.size() > UnixSocket::kMaxPath) {
    throw ServiceError::internalFailure("the socket path is longer than a unix socket may be");
  }
  auto address = UnixSocket::address(path_);
  if (!address) {
    throw ServiceError::internalFailure("could not bind " + path_ + " (" + systemText(EINVAL) +
                                        ") — something may already be running");
  }
  // A running service keeps its socket: only a file nobody answers at is
  // stale and may be replaced.
  if (answers(*address)) {
    throw ServiceError::internalFailure("another service is already listening at " + path_);
  }
  ::unlink(path_.c_str());

  int fd = UnixSocket::open();
  if (fd < 0) {
    throw ServiceError::internalFailure("could not make the socket");
  }
  // The file is owner-only from the moment it exists, not just after chmod.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length);
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0) {
    ::close(fd);
    throw ServiceError::internalFailure("could not bind " + path_ + " (" + systemText(bindError) +
                                        ") — something may already be running");
  }
  ::chmod(path_.c_str(), 0600);
  struct stat made {};
  const bool known = ::lstat(path_.c_str(), &made) == 0;
  if (::listen(fd, kBacklog) != 0) {
    ::close(fd);
    if (known) {
      ::unlink(path_.c_str());
    }
    throw ServiceError::internalFailure("could not listen on " + path_);
  }

  std::lock_guard lock(mutex_);
  listener_ = fd;
  running_ = true;
  boundDevice_ = known ? made.st_dev : 0;
  boundInode_ = known ? made.st_ino : 0;
  try {
    acceptor_ = std::thread([this] { acceptLoop(); });
  } catch (const std::system_error&) {
    listener_ = -1;
    running_ = false;
    ::close(fd);
    ::unlink(path_.c_str());
    throw ServiceError::internalFailure("could not listen on " + path_);
  }
}

void AgentSocket::stop() {
  int listener = -1;
  std::thread acceptor;
  dev_t device = 0;
  ino_t inode = 0;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    listener = std::exchange(listener_, -1);
    acceptor = std::move(acceptor_);
    device = boundDevice_;
    inode = boundInode_;
  }
  if (listener < 0) {
    return;
  }
  // shutdown makes a blocked accept return; only then may the descriptor
  // be closed, or a reused number could be accepted on.
  ::shutdown(listener, SHUT_RDWR);
  if (acceptor.joinable()) {
    if (acceptor.get_id() == std::this_thread::get_id()) {
      acceptor.detach();
    } else {
      acceptor.join();
    }
  }
  ::close(listener);
  // Remove the file only while it is still the one this process bound:
  // another service may have replaced it since.
  struct stat now {};
  if (inode != 0 && ::lstat(path_.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode) {
    ::unlink(path_.c_str());
  }
}

bool AgentSocket::admits(const std::optional<platform::PeerCredentials>& credentials, uid_t ownUID) {
  return credentials.has_value() && (credentials->uid == ownUID || credentials->uid == 0);
}

std::string AgentSocket::nameFor(std::int32_t pid, const std::optional<std::string>& path) {
  if (pid < 1) {
    return "";
  }
  if (!path || path->empty()) {
    return "pid-" + std::to_string(pid);
  }
  std::string_view last = *path;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  // A name of no more bytes than the limit has no more characters either;
  // only a longer one needs the character rules.
  const std::string clipped =
      last.size() <= kMaxProcessName ? std::string(last) : Characters::clip(last, kMaxProcessName);
  std::string name;
  name.reserve(clipped.size());
  kit::Utf8::forEachScalar(clipped, [&](char32_t scalar, std::string_view bytes) {
    if (scalar == U'=' || u_isUWhiteSpace(static_cast<UChar32>(scalar))) {
      name.push_back('-');
    } else {
      name.append(bytes);
    }
  });
  return name;
}

std::string AgentSocket::processName(int fd, const platform::ProcessInfo& processes) {
  if (fd < 0) {
    return "";
  }
  auto credentials = platform::PeerCredentials::of(fd);
  if (!credentials || credentials->pid < 1) {
    return "";
  }
  return nameFor(credentials->pid, processes.executablePath(credentials->pid));
}

void AgentSocket::acceptLoop() {
  nameThread("vc.agents");
  for (;;) {
    int listener = -1;
    {
      std::lock_guard lock(mutex_);
      if (!running_ || listener_ < 0) {
        return;
      }
      listener = listener_;
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    try {
      // Who is at the other end is settled before a byte is read.
      const auto credentials = platform::PeerCredentials::of(fd);
      if (!admits(credentials, ::geteuid())) {
        const std::uint32_t uid = credentials ? credentials->uid : 0;
        ::close(fd);
        service_.journal().write("socket-refused", {{"why", "uid"}, {"uid", uid}});
        continue;
      }
      const std::int32_t pid = credentials->pid;
      std::string process = nameFor(pid, pid >= 1 ? processes_.executablePath(pid) : std::nullopt);
      std::optional<AgentProcess> agentProcess = pid >= 1 ? AgentProcess::of(pid, processes_) : std::nullopt;
      auto peer = std::make_shared<Peer>(fd, std::move(process), agentProcess);
      std::lock_guard lock(peersMutex_);
      if (closing_) {
        peer->close();
        continue;
      }
      peers_.insert(peer);
      // A connection thread whose connection ended takes the next one, so a
      // run of short calls (one per tool call of the MCP bridge) does not
      // pay for a new thread, its stack and its heap each time.
      if (idle_ > waiting_.size()) {
        waiting_.push_back(std::move(peer));
        work_.notify_one();
        continue;
      }
      try {
        std::thread([this, peer] { work(peer); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        peers_.erase(peer);
        peer->close();
      }
    } catch (...) {
      // Naming the peer ran out of memory, or the like: this connection is
      // lost, the door stays open.
    }
  }
}

void AgentSocket::work(std::shared_ptr<Peer> first) {
  nameThread("vc.agent");
  std::shared_ptr<Peer> peer = std::move(first);
  std::unique_lock lock(peersMutex_);
  for (;;) {
    lock.unlock();
    serve(std::move(peer));
    lock.lock();
    if (idle_ >= kIdleWorkers && waiting_.empty()) {
      break;
    }
    ++idle_;
    work_.wait_for(lock, kIdleLinger, [this] { return !waiting_.empty() || closing_; });
    --idle_;
    if (waiting_.empty()) {
      break;
    }
    peer = std::move(waiting_.front());
    waiting_.pop_front();
  }
  --workers_;
  peersGone_.notify_all();
}

void AgentSocket::serve(std::shared_ptr<Peer> peer) {
  try {
    const int fd = peer->fd();
    std::string buffer;
    std::size_t scanned = 0;  // bytes of buffer known to hold no newline
    std::vector<char> chunk(kReadSize);
    // flush writes the event lines that wait, between replies.
    auto flush = [&] {
      for (auto& line : peer->takeQueued()) {
        if (!UnixSocket::sendAll(fd, line)) {
          return false;
        }
      }
      return true;
    };
    for (;;) {
      pollfd watched[2] = {{fd, POLLIN, 0}, {peer->wakeFd(), POLLIN, 0}};
      const int ready = ::poll(watched, peer->wakeFd() >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if (watched[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(peer->wakeFd(), &count, sizeof count);
        if (!flush()) {
          break;
        }
      }
      if (peer->dropped()) {
        break;
      }
      if (watched[0].revents == 0) {
        continue;
      }
      const long got = UnixSocket::receive(fd, chunk.data(), chunk.size());
      if (got <= 0) {
        break;
      }
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
      // Everything not yet consumed counts, the bytes just read included.
      if (buffer.size() > maxLine) {
        writeLine(fd, failure("that line is too long"));
        break;
      }
      std::size_t consumed = 0;
      bool broken = false;
      for (;;) {
        const std::size_t newline = buffer.find('\n', scanned);
        if (newline == std::string::npos) {
          scanned = buffer.size();
          break;
        }
        const std::string_view line(buffer.data() + consumed, newline - consumed);
        consumed = newline + 1;
        scanned = consumed;
        if (line.empty()) {
          continue;
        }
        if (!writeLine(fd, handle(line, *peer)) || !flush()) {
          broken = true;
          break;
        }
      }
      if (broken) {
        break;
      }
      buffer.erase(0, consumed);
      scanned -= consumed;
    }
  } catch (...) {
    // Out of memory while buffering: this connection ends, no other.
  }
  cleanUp(*peer);
  std::lock_guard lock(peersMutex_);
  peers_.erase(peer);
  peersGone_.notify_all();
}

void AgentSocket::cleanUp(Peer& peer) {
  if (auto token = peer.takeSubscription()) {
    service_.events().unsubscribe(*token);
  }
  if (peer.role()) {
    service_.callers().goodbye(peer.client(), peer.process());
  }
  peer.close();
}

// ---- Lines and ops ----

json AgentSocket::handle(std::string_view line, Peer& peer) {
  json object;
  try {
    object = kit::JsonReader::read(line);
  } catch (const kit::JsonReadError&) {
    return failure("that is not an op");
  }
  auto op = object.is_object() ? text(object, "op") : std::nullopt;
  if (!op) {
    return failure("that is not an op");
  }
  try {
    if (*op == "hello") {
      return greet(object, peer);
    }
    auto role = peer.role();
    if (!role) {
      return failure("say hello first");
    }
    return dispatch(*op, object, *role, peer.client(), peer);
  } catch (const ServiceError& error) {
    return failure(error.what());
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("the service failed to answer that op");
  }
}

json AgentSocket::greet(const json& object, Peer& peer) {
  const std::string role = text(object, "role") == std::optional<std::string>("admin") ? "admin" : "agent";
  std::optional<std::string> client = text(object, "client");
  if (client && (!Ids::isID(*client) || client->size() > kMaxClient)) {
    client.reset();
  }
  if (peer.greet(role, client)) {
    service_.callers().hello(client, peer.process(), role);
  }
  json reply = service_.status();
  reply["scope"] = role;
  reply["agent"] = peer.process();
  reply["client"] = client.value_or("");
  return reply;
}

json AgentSocket::dispatch(const std::string& op, const json& object, const std::string& role,
                           const std::optional<std::string>& client, Peer& peer) {
  if (op == "ping") {
    return {{"ok", true}, {"pong", true}};
  }
  if (op == "status") {
    return status(role);
  }
  if (op == "secret.list") {
    return secretList();
  }
  if (op == "proxy.request") {
    return Broker::request(service_, text(object, "operation"), member(object, "request"), text(object, "reason"),
                           wholeNumber(object, "ttl_s"), peer.agentName(), client, peer.agentProcess());
  }
  if (op == "proxy.perform") {
    return Broker::perform(service_, requiredID(object), askerOf(role, peer));
  }
  if (op == "redeem") {
    return redeem(object, client, askerOf(role, peer));
  }
  if (op == "request") {
    return raiseApproval(object, client, peer);
  }
  if (op == "signin.request") {
    return opened(service_.askSignIn(member(object, "site"), member(object, "secret"), member(object, "reason"),
                                     peer.agentName(), client, peer.agentProcess()));
  }
  if (op == "tripwire.observe") {
    service_.tripwire().observe(member(object, "sender"), member(object, "ts"), member(object, "text"),
                                member(object, "gap"), member(object, "burstlen"), member(object, "pos"));
    return {{"ok", true}};
  }
  if (op == "tripwire.offer") {
    unavailable(op);
  }
  if (op == "tripwire.install") {
    requiredID(object);
    unavailable(op);
  }
  if (op == "poll") {
    return poll(object, askerOf(role, peer));
  }
  if (op == "cancel") {
    service_.cancel(requiredID(object), askerOf(role, peer));
    changed();
    return {{"ok", true}, {"state", "cancelled"}};
  }
  if (op == "subscribe") {
    return subscribe(peer);
  }
  if (op == "unsubscribe") {
    return unsubscribe(peer);
  }
  static const char* const kAdminOps[] = {"pair.open",    "pair.status",     "pair.cancel", "device.forget",
                                          "journal.tail", "request.pending", "nudge.raise", "clients"};
  for (const char* name : kAdminOps) {
    if (op == name) {
      if (role != "admin") {
        throw ServiceError::refused("that needs the admin role");
      }
      return admin(op, object);
    }
  }
  throw ServiceError::refused("no such op");
}

json AgentSocket::status(const std::string& role) {
  json reply = service_.status();
  if (role == "admin") {
    reply["tripwire"] = service_.tripwire().about();
  }
  return reply;
}

json AgentSocket::secretList() {
  json secrets = json::array();
  for (const auto& secret : service_.secrets().all()) {
    secrets.push_back(secret.asDictionary());
  }
  return {{"ok", true}, {"secrets", std::move(secrets)}, {"credentials", Broker::credentials(service_)}};
}

json AgentSocket::raiseApproval(const json& object, const std::optional<std::string>& client, Peer& peer) {
  auto operation = text(object, "operation");
  if (!operation) {
    throw ServiceError::refused("no operation named");
  }
  Fields fields = Fields::from(member(object, "fields"));
  // The agent's own claims under these names never reach the phone.
  fields.set("agent", peer.agentName());
  if (client) {
    fields.set("client", *client);
  }
  Service::Ask ask;
  ask.operation = *operation;
  ask.fields = std::move(fields);
  ask.ttlSeconds = wholeNumber(object, "ttl_s");
  // The request belongs to the process that raised it: only that process
  // (or an admin) may poll, redeem or cancel it.
  ask.agent = peer.agentProcess();
  return opened(service_.raise(std::move(ask)));
}

json AgentSocket::redeem(const json& object, const std::optional<std::string>& client, const Asker& asker) {
  const std::string id = requiredID(object);
  auto request = service_.reach(id, asker);
  if (!request) {
    // Another agent's request is as unknown as one never raised.
    throw ServiceError::refused("no such request");
  }
  if (request->credentialName) {
    throw ServiceError::refused("that approval carries a credential — perform the request it authorises");
  }
  StoredRequest taken = service_.store().take(id);
  service_.journal().write("redeemed", {{"request", id}, {"client", client.value_or("-")}});
  return {{"ok", true}, {"state", "approved"}, {"device_id", taken.deviceID.value_or("")}};
}

json AgentSocket::poll(const json& object, const Asker& asker) {
  const std::string id = requiredID(object);
  const auto wait = wholeNumber(object, "wait");
  const std::int64_t hold = !wait || *wait < 1 ? 0 : std::min(*wait, kLongestHold);
  const Clock& clock = service_.clock();
  const std::int64_t deadline = clock.steadyMillis() + hold * 1000;
  for (;;) {
    auto request = service_.reach(id, asker);
    if (!request) {
      return {{"ok", true}, {"state", "unknown"}};
    }
    bool closing = false;
    {
      std::lock_guard lock(changes_->mutex);
      closing = changes_->closing;
    }
    if (request->state != RequestState::pending || clock.steadyMillis() >= deadline || closing) {
      return {{"ok", true},
              {"state", toString(request->state)},
              {"expires_at", request->expiresAt},
              {"credential_waiting", service_.credentials().waiting(id)}};
    }
    nap();
  }
}

void AgentSocket::nap() {
  if (nap_) {
    nap_();
    return;
  }
  std::unique_lock lock(changes_->mutex);
  const std::uint64_t seen = changes_->generation;
  changes_->signal.wait_for(lock, std::chrono::milliseconds(kLookMillis),
                            [&] { return changes_->generation != seen || changes_->closing; });
}

void AgentSocket::changed() {
  std::lock_guard lock(changes_->mutex);
  ++changes_->generation;
  changes_->signal.notify_all();
}

json AgentSocket::subscribe(Peer& peer) {
  if (!peer.subscription()) {
    std::weak_ptr<Peer> weak = peer.weak_from_this();
    const std::int64_t token = service_.events().subscribe([weak](const json& event) {
      auto held = weak.lock();
      if (!held) {
        return;
      }
      json copy = event;
      copy["ok"] = true;
      std::string line;
      try {
        line = kit::JsonWriter::write(copy);
      } catch (const kit::JsonWriterError&) {
        return;
      }
      line.push_back('\n');
      held->post(std::move(line));
    });
    peer.setSubscription(token);
  }
  return {{"ok", true}, {"subscribed", true}};
}

json AgentSocket::unsubscribe(Peer& peer) {
  if (auto token = peer.takeSubscription()) {
    service_.events().unsubscribe(*token);
  }
  return {{"ok", true}, {"subscribed", false}};
}

bool AgentSocket::pushReady() const {
  // Pushes reach the phones only by the cloud road, which this build's
  // runtime does not start yet.
  return false;
}

json AgentSocket::opened(const StoredRequest& request) const {
  return {{"ok", true},
          {"request_id", request.id},
          {"digest", request.digest},
          {"expires_at", request.expiresAt},
          {"summary", request.summary},
          {"push", pushReady()}};
}

// ---- Admin ops ----

json AgentSocket::admin(const std::string& op, const json& object) {
  if (op == "pair.open") {
    const std::string host = text(object, "host").value_or(service_.pairingHost());
    const std::string url = service_.pairing().open(host);
    return {{"ok", true}, {"url", url}, {"host", host}, {"fingerprint", service_.identity().fingerprint()}};
  }
  if (op == "pair.status") {
    const auto session = service_.pairing().session();
    if (!session) {
      json out = {{"ok", true}, {"state", "none"}};
      // How the last window ended, so the terminal never claims a pairing
      // that did not happen; absent while no window was opened.
      const auto ending = service_.pairing().ending();
      if (ending != Pairing::Ending::none && ending != Pairing::Ending::open) {
        out["ended"] = Pairing::endingName(ending);
      }
      return out;
    }
    return {{"ok", true},
            {"state", session->state},
            {"expires_at", session->expiresAt},
            {"code", session->code},
            {"device_id", session->deviceID},
            {"name", session->name}};
  }
  if (op == "pair.cancel") {
    service_.pairing().cancel();
    return {{"ok", true}};
  }
  if (op == "device.forget") {
    auto id = text(object, "id");
    if (!id) {
      throw ServiceError::refused("no device named");
    }
    return {{"ok", true}, {"forgotten", service_.devices().forget(*id)}};
  }
  if (op == "nudge.raise") {
    const Nudge nudge = service_.nudge(text(object, "kind").value_or("secret"));
    return {{"ok", true},
            {"id", nudge.id},
            {"kind", nudge.kind},
            {"expires_at", nudge.expiresAt},
            {"push", pushReady()}};
  }
  if (op == "journal.tail") {
    const std::int64_t count =
        std::clamp(wholeNumber(object, "lines").value_or(kDefaultJournalLines), std::int64_t{1}, kMostJournalLines);
    return {{"ok", true}, {"lines", service_.journal().tail(count)}};
  }
  if (op == "clients") {
    return clients();
  }
  if (op == "request.pending") {
    return pending();
  }
  throw ServiceError::refused("no such op");
}

json AgentSocket::clients() {
  const bool connected = service_.callers().connected();
  json rows = json::array();
  for (const auto& caller : service_.callers().all()) {
    rows.push_back(caller.asDictionary());
  }
  return {{"ok", true}, {"connected", connected}, {"clients", std::move(rows)}};
}

json AgentSocket::pending() {
  auto requests = service_.store().pending();
  std::stable_sort(requests.begin(), requests.end(),
                   [](const StoredRequest& a, const StoredRequest& b) { return a.issuedAt < b.issuedAt; });
  json rows = json::array();
  for (const auto& request : requests) {
    rows.push_back({{"id", request.id},
                    {"operation", request.operation},
                    {"summary", request.summary},
                    {"credential", request.credentialName.value_or("")},
                    {"client", request.fields.text("client").value_or("")},
                    {"expires_at", request.expiresAt}});
  }
  return {{"ok", true}, {"requests", std::move(rows)}};
}

}  // namespace vellacort::service
