// The agent socket's door: it binds the socket file owner-only, refuses a
// peer that is not the service's own user or root before reading a byte,
// names each peer, and runs the connection threads, which cut a
// connection's bytes into lines and write each line's one reply and the
// events waiting for a subscriber.
#include "service/fronts/AgentSocket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/Graphemes.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Utf8.hpp"
#include "platform/ThreadName.hpp"
#include "platform/UnixSocket.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/LineBuffer.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;
namespace UnixSocket = platform::UnixSocket;

std::string systemText(int error) { return std::generic_category().message(error); }

// shortage tells an accept that failed for want of descriptors, memory or
// buffers, which passes as connections end, from a listener that is gone.
bool shortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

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

AgentSocket::Limits AgentSocket::fitted(Limits limits, std::uint64_t openFiles, std::size_t doorPlaces,
                                        std::size_t otherFiles) {
  const std::uint64_t kept = 2 * static_cast<std::uint64_t>(doorPlaces) + otherFiles / 2;
  const std::uint64_t spare = openFiles > kept ? (openFiles - kept) / 2 : 0;
  const auto places = static_cast<std::size_t>(std::min<std::uint64_t>(spare, limits.maxConnections));
  limits.maxConnections = std::min(limits.maxConnections, std::max(places, kFewestPlaces));
  limits.adminPlaces = std::min(limits.adminPlaces, limits.maxConnections / 2);
  limits.perProcess =
      std::min(limits.perProcess, std::max<std::size_t>(1, (limits.maxConnections - limits.adminPlaces) / 2));
  return limits;
}

AgentSocket::AgentSocket(Service& service, std::string path, const platform::ProcessInfo& processes, Nap nap)
    : AgentSocket(service, std::move(path), processes, std::move(nap), Limits{}) {}

AgentSocket::AgentSocket(Service& service, std::string path, const platform::ProcessInfo& processes, Nap nap,
                         Limits limits, Accept accept, Identify identify)
    : service_(service),
      path_(std::move(path)),
      processes_(processes),
      nap_(std::move(nap)),
      limits_(limits),
      accept_(accept ? std::move(accept)
                     : Accept([](int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); })),
      identify_(identify ? std::move(identify) : Identify([](int fd) { return platform::PeerCredentials::of(fd); })) {
  // A decision wakes every held poll, whichever road it came by.
  decidedToken_ = service_.subscribe([changes = changes_](const json& event) {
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
  service_.unsubscribe(decidedToken_);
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
  lock.unlock();
  workers_.stop();
  lock.lock();
  peersGone_.wait(lock, [this] { return peers_.empty(); });
}

bool AgentSocket::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t AgentSocket::connections() {
  std::lock_guard lock(peersMutex_);
  return peers_.size();
}

void AgentSocket::refuseIfTaken() const {
  if (path_.size() > UnixSocket::kMaxPath) {
    throw ServiceError::internalFailure("the socket path is longer than a unix socket may be");
  }
  const auto address = UnixSocket::address(path_);
  if (!address) {
    throw ServiceError::internalFailure("could not bind " + path_ + " (" + systemText(EINVAL) +
                                        ") — something may already be running");
  }
  // A running service keeps its socket: only a file nobody answers at is
  // stale and may be replaced.
  if (answers(*address)) {
    throw ServiceError::internalFailure("another service is already listening at " + path_);
  }
}

void AgentSocket::start() {
  refuseIfTaken();
  auto address = UnixSocket::address(path_);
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

  try {
    std::lock_guard departures(departuresMutex_);
    quitting_ = false;
    if (!departures_.joinable()) {
      departures_ = std::thread([this] { lookForDepartures(); });
    }
  } catch (const std::system_error&) {
    ::close(fd);
    ::unlink(path_.c_str());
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
  std::thread departures;
  {
    std::lock_guard lock(departuresMutex_);
    quitting_ = true;
    departuresWake_.notify_all();
    departures = std::move(departures_);
  }
  if (departures.joinable()) {
    departures.join();
  }
  int listener = -1;
  std::thread acceptor;
  dev_t device = 0;
  ino_t inode = 0;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    stopping_.notify_all();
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
      last.size() <= kMaxProcessName ? std::string(last) : kit::Graphemes::clip(last, kMaxProcessName);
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
  platform::ThreadName::set("vc.agents");
  std::chrono::milliseconds backoff = kFirstBackoff;
  // What the journal was told of the burst of pressure under way: it hears
  // of the first refusal or giving way of each kind in a burst, not of
  // each one.
  unsigned journaled = 0;
  for (;;) {
    int listener = -1;
    {
      std::lock_guard lock(mutex_);
      if (!running_ || listener_ < 0) {
        return;
      }
      listener = listener_;
    }
    const int fd = accept_(listener);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) {
        continue;
      }
      if (!shortage(error) || !backOff(backoff)) {
        return;
      }
      // The peer stays queued while descriptors or memory are short;
      // connections being served end and free them.
      backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    journaled = admit(fd, journaled);
  }
}

bool AgentSocket::backOff(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  stopping_.wait_for(lock, wait, [this] { return !running_; });
  return running_;
}

std::optional<AgentSocket::Pressure> AgentSocket::pressure(std::int32_t pid) {
  std::lock_guard lock(peersMutex_);
  const bool full = peers_.size() >= limits_.maxConnections;
  const auto held = placesOf_.find(pid);
  if (held != placesOf_.end() && held->second >= limits_.perProcess) {
    return full ? Pressure{"full", 2, pid, kFullSentence} : Pressure{"process", 1, pid, kProcessFullSentence};
  }
  if (!full) {
    return std::nullopt;
  }
  // Every caller says hello as its first line, at once: the connection that
  // has waited longest without one is the one that least needs its place.
  std::shared_ptr<Peer> oldest;
  for (const auto& peer : peers_) {
    if (!peer->role() && (!oldest || peer->order() < oldest->order())) {
      oldest = peer;
    }
  }
  if (!oldest) {
    return Pressure{"full", 2, pid, kFullSentence};
  }
  oldest->evict(kit::JsonWriter::write(failure(kMadeWaySentence)) + "\n");
  forget(oldest);
  return Pressure{"silent", 4, oldest->pid(), nullptr};
}

unsigned AgentSocket::admit(int fd, unsigned journaled) {
  std::shared_ptr<Peer> peer;
  try {
    // Who is at the other end is settled before a byte is read.
    const auto credentials = identify_(fd);
    if (!admits(credentials, ::geteuid())) {
      const json fields = {{"why", "uid"}, {"uid", credentials ? credentials->uid : 0}};
      ::close(fd);
      service_.record("socket-refused", fields);
      return journaled;
    }
    const std::int32_t pid = credentials->pid;
    // Only this thread adds connections, so a place found here is still
    // there when the peer is put in it.
    const auto pressed = pressure(pid);
    if (pressed && (journaled & pressed->seen) == 0) {
      // Journaled first, so the line is there by the time a refused peer
      // hears.
      service_.record("socket-refused", {{"why", pressed->why}, {"open", connections()}, {"pid", pressed->pid}});
      journaled |= pressed->seen;
    }
    if (pressed && pressed->sentence != nullptr) {
      // Told why, without waiting for a peer that does not read, then closed.
      const std::string line = kit::JsonWriter::write(failure(pressed->sentence)) + "\n";
      [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      return journaled;
    }
    std::string process = nameFor(pid, pid >= 1 ? processes_.executablePath(pid) : std::nullopt);
    std::optional<AgentProcess> agentProcess = pid >= 1 ? AgentProcess::of(pid, processes_) : std::nullopt;
    peer = std::make_shared<Peer>(fd, std::move(process), agentProcess, pid, ++taken_);
    if (!pressed) {
      journaled = 0;
    }
  } catch (...) {
    // Naming the peer ran out of memory, or the like: this connection is
    // lost, the door stays open.
    ::close(fd);
    return journaled;
  }
  // The hello is due from the moment the connection was taken, however
  // long its thread takes to start.
  const std::int64_t helloBy = service_.clock().steadyMillis() + kHelloDeadline.count();
  std::lock_guard lock(peersMutex_);
  if (closing_) {
    peer->close();
    return 0;
  }
  try {
    peers_.insert(peer);
    ++placesOf_[peer->pid()];
    if (workers_.run([this, peer, helloBy] { serve(peer, helloBy); })) {
      return journaled;
    }
    forget(peer);
    peer->close();
  } catch (...) {
    forget(peer);
    peer->close();
  }
  return journaled;
}

void AgentSocket::forget(const std::shared_ptr<Peer>& peer) {
  if (peers_.erase(peer) == 0) {
    return;
  }
  const auto held = placesOf_.find(peer->pid());
  if (held != placesOf_.end() && --held->second == 0) {
    placesOf_.erase(held);
  }
}

bool AgentSocket::settle(Peer& peer, const std::string& role, std::optional<std::string> client) {
  std::lock_guard lock(peersMutex_);
  if (peer.evicted()) {
    throw ServiceError::refused(kMadeWaySentence);
  }
  if (role != "admin" && peer.role() != std::optional<std::string>(role)) {
    std::size_t agents = 0;
    for (const auto& other : peers_) {
      agents += other.get() != &peer && other->role() == std::optional<std::string>("agent") ? 1 : 0;
    }
    if (agents + limits_.adminPlaces >= limits_.maxConnections) {
      peer.turnAway();
      throw ServiceError::refused(kAgentsFullSentence);
    }
  }
  return peer.greet(role, std::move(client));
}

void AgentSocket::serve(std::shared_ptr<Peer> peer, std::int64_t helloBy) {
  try {
    const int fd = peer->fd();
    LineBuffer lines(maxLine);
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
    // Until the hello has come, the wait is cut into short looks at the
    // service's clock.
    for (;;) {
      int wait = -1;
      if (!peer->role()) {
        const std::int64_t left = helloBy - service_.clock().steadyMillis();
        if (left <= 0) {
          writeLine(fd, failure(kNoHelloSentence));
          break;
        }
        wait = static_cast<int>(std::min<std::int64_t>(left, kHelloLook.count()));
      }
      pollfd watched[2] = {{fd, POLLIN, 0}, {peer->wakeFd(), POLLIN, 0}};
      const int ready = ::poll(watched, peer->wakeFd() >= 0 ? 2 : 1, wait);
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
      if (peer->dropped() || peer->evicted()) {
        break;
      }
      if (ready == 0 || watched[0].revents == 0) {
        continue;
      }
      const long got = UnixSocket::receive(fd, chunk.data(), chunk.size());
      if (got <= 0) {
        break;
      }
      const auto complete =
          lines.feed({reinterpret_cast<const std::uint8_t*>(chunk.data()), static_cast<std::size_t>(got)});
      if (lines.tooLong()) {
        writeLine(fd, failure(LineBuffer::kTooLong));
        break;
      }
      bool broken = false;
      for (const std::string_view line : complete) {
        if (line.empty()) {
          continue;
        }
        const json reply = handle(line, *peer);
        if (!writeLine(fd, reply)) {
          undelivered(line, reply, *peer);
          broken = true;
          break;
        }
        if (!flush() || peer->turnedAway()) {
          broken = true;
          break;
        }
      }
      if (broken) {
        break;
      }
    }
  } catch (...) {
    // Out of memory while buffering: this connection ends, no other.
  }
  cleanUp(*peer);
  bool last = false;
  {
    std::lock_guard lock(peersMutex_);
    forget(peer);
    last = peer->agentProcess() && !placesOf_.contains(peer->pid());
    peersGone_.notify_all();
  }
  // The last connection of a process closes as it ends, and an agent killed
  // outright says nothing more: its requests are looked at now.
  if (last) {
    watchDepartures();
  }
}

void AgentSocket::watchDepartures() {
  std::lock_guard lock(departuresMutex_);
  looking_ = true;
  watching_ = true;
  departuresWake_.notify_all();
}

void AgentSocket::lookForDepartures() {
  platform::ThreadName::set("vc.departed");
  std::unique_lock lock(departuresMutex_);
  for (;;) {
    departuresWake_.wait(lock, [this] { return quitting_ || watching_; });
    if (quitting_) {
      return;
    }
    looking_ = false;
    lock.unlock();
    std::size_t running = 0;
    try {
      running = service_.withdrawDeparted([this](const AgentProcess& process) { return process.isAlive(processes_); });
    } catch (...) {
      // Short of memory, or the journal failed: the next look tries again.
      running = 1;
    }
    lock.lock();
    if (running == 0 && !looking_) {
      // Nothing left to watch: the thread sleeps until a request is raised.
      watching_ = false;
      continue;
    }
    departuresWake_.wait_for(lock, kDepartureLook, [this] { return quitting_ || looking_; });
  }
}

void AgentSocket::cleanUp(Peer& peer) {
  if (auto token = peer.takeSubscription()) {
    service_.unsubscribe(*token);
  }
  if (peer.role()) {
    service_.callerGoodbye(peer.countedClient(), peer.process());
  }
  peer.close();
}

}  // namespace vellacort::service
