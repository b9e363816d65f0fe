#pragma once
// SessionEvents tells the service when this machine is about to sleep and
// when a session of the service's own user is locked, so that every
// standing approval can end before the person walks away. It listens to
// logind on the system bus: the manager's PrepareForSleep(true) and a
// session's Lock. Only signals sent by the bus name logind owns count; a
// Lock counts only for a session of this process's user.
//
// It does not run a thread of its own: the owner polls fd() for events()
// and calls process(), which calls the handler on that same thread (the
// service's main loop, beside its signals). Where there is no system bus
// (containers, CI), open fails with the reason and the service goes on
// without it.
//
// One owner, one thread; not shared.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sd_bus;
struct sd_bus_slot;

namespace vellacort::platform {

// SessionEventsError says why the bus could not be listened to.
class SessionEventsError : public std::runtime_error {
 public:
  explicit SessionEventsError(const std::string& sentence) : std::runtime_error(sentence) {}
};

class SessionEvents {
 public:
  enum class Event {
    sleep,  // the machine is about to sleep
    lock,   // a session of this user was locked
  };
  using Handler = std::function<void(Event)>;
  // OwnSession tells whether the logind session `id` is this user's.
  using OwnSession = std::function<bool(std::string_view id)>;

  // open connects to the system bus, or to the bus at `address` when it is
  // not empty (a test's own bus), and subscribes to logind's two signals.
  // It throws SessionEventsError when there is no bus to reach or it
  // refuses the subscriptions.
  static std::unique_ptr<SessionEvents> open(Handler handler, const std::string& address = "",
                                             OwnSession ownSession = isOwnSession);
  ~SessionEvents();
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;

  // fd is the descriptor to poll, for the poll events in events(); a
  // negative timeoutMillis means no time limit. The bus may already hold
  // messages it read earlier, so process() comes before every wait.
  int fd() const;
  short events() const;
  int timeoutMillis() const;
  // process handles every message the bus has ready, calling the handler
  // for each sleep or lock; false when the bus connection is gone.
  bool process();

  // isOwnSession is whether logind's session `id` belongs to this
  // process's effective user.
  static bool isOwnSession(std::string_view id);

 private:
  SessionEvents(Handler handler, OwnSession ownSession);
  // Callbacks holds the bus's C callbacks, which reach the handlers.
  struct Callbacks;
  friend struct Callbacks;

  Handler handler_;
  OwnSession ownSession_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* sleepSlot_ = nullptr;
  sd_bus_slot* lockSlot_ = nullptr;
};

}  // namespace vellacort::platform
