#include "app/core/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/UnixSocket.hpp"
#include "service/base/Home.hpp"

namespace vellacort::app {

namespace {

// The request is one short line; anything longer is not one.
constexpr std::size_t kMaxRequest = 16;
// A later launch asks and goes; more than a few at once are not launches.
constexpr std::size_t kMostAsking = 8;

// Taken is what the look at the home found.
struct Taken {
  SingleInstance::Outcome outcome = SingleInstance::Outcome::unguarded;
  int lock = -1;
  int socket = -1;
  // The folder the lock is on, to be told from one made in its place.
  dev_t device = 0;
  ino_t inode = 0;
};

// letGo closes what a taking holds, removing nothing: a look at the home
// could stall.
void letGo(Taken& taken) {
  if (taken.socket >= 0) {
    ::close(taken.socket);
  }
  if (taken.lock >= 0) {
    ::close(taken.lock);
  }
  taken = Taken{};
}

// askFirst connects to the first app's socket at `path` and asks it to show
// itself, trying again for a while as it may not listen yet.
void askFirst(const std::string& path, std::chrono::milliseconds wait) {
  const auto address = platform::UnixSocket::address(path);
  if (!address) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  do {
    const int socket = platform::UnixSocket::open();
    if (socket < 0) {
      return;
    }
    if (platform::UnixSocket::connect(socket, *address)) {
      [[maybe_unused]] const bool sent = platform::UnixSocket::sendAll(socket, SingleInstance::kShow);
      ::close(socket);
      return;
    }
    ::close(socket);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
}

// takeAt takes the guard of `home`, or finds the app that holds it and,
// when `ask`, asks it to show itself. It reaches into the home, so it runs
// off the main thread. A home not there is made only while `wanted` says
// the app still waits for it: a look that stalled until the app went on
// without it may come back from a drive or a network folder that went away
// meanwhile, and must not leave a home of its own on the bare mount point.
Taken takeAt(const std::filesystem::path& home, bool ask, const std::function<bool()>& wanted) {
  Taken taken;
  std::error_code unseen;
  if (!std::filesystem::is_directory(home, unseen) && !wanted()) {
    return taken;
  }
  try {
    service::Home(home).ensure();
  } catch (const service::HomeError&) {
    return taken;
  }
  const std::string socketPath = (home / SingleInstance::kSocketFile).string();
  // The lock is on the home's folder itself, not on a file in it: closing a
  // file on a network or FUSE folder waits for its server's word, and an
  // ending process closes what it holds, so a lock file on a folder that
  // stalls would keep the app from ending at all; closing a folder asks
  // its server nothing.
  const int lock = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) {
    return taken;
  }
  struct stat locked {};
  if (::fstat(lock, &locked) == 0) {
    taken.device = locked.st_dev;
    taken.inode = locked.st_ino;
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    if (errno == EWOULDBLOCK) {
      if (ask) {
        askFirst(socketPath, SingleInstance::kFindWait);
      }
      taken.outcome = SingleInstance::Outcome::another;
    }
    return taken;
  }
  // Held: a socket file there is one an app that ended left.
  ::unlink(socketPath.c_str());
  const auto address = platform::UnixSocket::address(socketPath);
  const int socket = platform::UnixSocket::open();
  if (!address || socket < 0 ||
      ::bind(socket, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
      ::listen(socket, 8) != 0 || ::fcntl(socket, F_SETFL, O_NONBLOCK) != 0) {
    if (socket >= 0) {
      ::close(socket);
    }
    // The lock alone still keeps a second app off this home.
    taken.outcome = SingleInstance::Outcome::first;
    taken.lock = lock;
    return taken;
  }
  taken.outcome = SingleInstance::Outcome::first;
  taken.lock = lock;
  taken.socket = socket;
  return taken;
}

}  // namespace

// Held is what the taking shares with its thread: the answer once it came,
// and whether the app stopped waiting for it.
struct SingleInstance::Held {
  std::mutex mutex;
  std::condition_variable came;
  bool done = false;
  bool abandoned = false;
  // gone: the guard itself is gone; nothing may land on it.
  bool gone = false;
  // following: a look at whether the home is still the folder held is
  // under way (one at a time, so looks at a folder that stalls never pile
  // up).
  bool following = false;
  Taken taken;
};

SingleInstance::SingleInstance(std::filesystem::path home, QObject* parent)
    : QObject(parent), home_(std::move(home)), held_(std::make_shared<Held>()) {}

SingleInstance::~SingleInstance() {
  accepting_.reset();
  for (QSocketNotifier* asking : asking_) {
    ::close(static_cast<int>(asking->socket()));
  }
  // What it holds is closed, never removed: a look at the home could stall.
  // A taking still under way lands nowhere from here.
  const std::lock_guard lock(held_->mutex);
  held_->abandoned = true;
  held_->gone = true;
  letGo(held_->taken);
}

SingleInstance::Outcome SingleInstance::take() {
  try {
    std::thread([held = held_, home = home_] {
      Taken taken = takeAt(home, true, [&] {
        const std::lock_guard lock(held->mutex);
        return !held->abandoned;
      });
      const std::lock_guard lock(held->mutex);
      if (held->abandoned) {
        // Too late for the launch, which runs unguarded: a lock it got is
        // kept all the same, so no later app takes this home meanwhile.
        if (taken.socket >= 0) {
          ::close(taken.socket);
        }
        return;
      }
      held->taken = taken;
      held->done = true;
      held->came.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return Outcome::unguarded;
  }
  std::unique_lock lock(held_->mutex);
  if (!held_->came.wait_for(lock, kTakeWait, [&] { return held_->done; })) {
    held_->abandoned = true;
    return Outcome::unguarded;
  }
  const Outcome outcome = held_->taken.outcome;
  if (outcome == Outcome::first && held_->taken.socket >= 0) {
    listen(held_->taken.socket);
  }
  return outcome;
}

void SingleInstance::takeAgain() {
  try {
    std::thread([home = home_, held = held_, self = this] {
      // Held already (the same folder back again, this app's lock still on
      // it) or by another app: nothing to ask, nothing to hold.
      Taken taken = takeAt(home, false, [&] {
        const std::lock_guard lock(held->mutex);
        return !held->gone;
      });
      if (taken.outcome != Outcome::first) {
        return;
      }
      // Landed on the main thread while the guard lives (it cannot go
      // while the lock is held here); let go otherwise.
      const std::lock_guard lock(held->mutex);
      if (held->gone) {
        letGo(taken);
        return;
      }
      QMetaObject::invokeMethod(
          self, [self, taken] { self->hold(taken.lock, taken.socket, taken.device, taken.inode); },
          Qt::QueuedConnection);
    }).detach();
  } catch (const std::system_error&) {
  }
}

void SingleInstance::followHome() {
  {
    const std::lock_guard lock(held_->mutex);
    if (held_->following || held_->gone || held_->taken.outcome != Outcome::first) {
      return;
    }
    held_->following = true;
  }
  try {
    std::thread([home = home_, held = held_, self = this] {
      struct stat now {};
      const bool there = ::stat(home.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
      const std::lock_guard lock(held->mutex);
      held->following = false;
      // Another folder in the home's place (removed and made again by
      // another program between two looks): its guard is taken as a home
      // made anew by this app's own hand is.
      if (there && !held->gone && (now.st_dev != held->taken.device || now.st_ino != held->taken.inode)) {
        QMetaObject::invokeMethod(
            self, [self] { self->takeAgain(); }, Qt::QueuedConnection);
      }
    }).detach();
  } catch (const std::system_error&) {
    const std::lock_guard lock(held_->mutex);
    held_->following = false;
  }
}

void SingleInstance::hold(int lock, int socket, dev_t device, ino_t inode) {
  accepting_.reset();
  const std::lock_guard held(held_->mutex);
  letGo(held_->taken);
  held_->taken = Taken{.outcome = Outcome::first, .lock = lock, .socket = socket, .device = device, .inode = inode};
  if (socket >= 0) {
    listen(socket);
  }
}

void SingleInstance::listen(int socket) {
  accepting_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
  connect(accepting_.get(), &QSocketNotifier::activated, this, &SingleInstance::answer);
}

void SingleInstance::answer() {
  const int listening = static_cast<int>(accepting_->socket());
  while (true) {
    const int connection = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      return;
    }
    if (asking_.size() >= kMostAsking) {
      ::close(connection);
      continue;
    }
    auto* asking = new QSocketNotifier(connection, QSocketNotifier::Read, this);
    connect(asking, &QSocketNotifier::activated, this, [this, asking] {
      const int fd = static_cast<int>(asking->socket());
      std::array<char, kMaxRequest> request{};
      const ssize_t got = ::recv(fd, request.data(), request.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
      }
      // One read: a launch writes its short line at once.
      const bool show = got > 0 && std::string_view(request.data(), static_cast<std::size_t>(got)) == kShow;
      asking->setEnabled(false);
      ::close(fd);
      std::erase(asking_, asking);
      asking->deleteLater();
      if (show) {
        emit showRequested();
      }
    });
    asking_.push_back(asking);
  }
}

}  // namespace vellacort::app
