/*
 * Turns logind's sleep and lock signals into calls of one handler. `open` connects to the bus and
 * adds two signal matches that carry the object's address. The owner then polls with `fd`,
 * `events` and `timeoutMillis`, and its calls to `process` are where `onSleep` and `onLock` run.
 * Both callbacks swallow what the handler throws, since an exception must not unwind through
 * sd-bus's C frames.
 */
#include "platform/SessionEvents.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vellacort::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kSessionPrefix = "/org/freedesktop/login1/session";

// sd-bus reports failure as a negative errno, so the sign is flipped first: -13 is looked up as
// 13, EACCES.
std::string reason(int negativeErrno) { return std::generic_category().message(-negativeErrno); }

}  // namespace

struct SessionEvents::Callbacks {
  static int onSleep(sd_bus_message* message, void* self, sd_bus_error*);
  static int onLock(sd_bus_message* message, void* self, sd_bus_error*);
};

SessionEvents::SessionEvents(Handler handler, OwnSession ownSession)
    : handler_(std::move(handler)), ownSession_(std::move(ownSession)) {}

SessionEvents::~SessionEvents() {
  // All three calls accept null, so an object that `open` gave up on halfway is released here too.
  sd_bus_slot_unref(lockSlot_);
  sd_bus_slot_unref(sleepSlot_);
  sd_bus_flush_close_unref(bus_);
}

std::unique_ptr<SessionEvents> SessionEvents::open(Handler handler, const std::string& address, OwnSession ownSession) {
  std::unique_ptr<SessionEvents> events(new SessionEvents(std::move(handler), std::move(ownSession)));
  int result = 0;
  if (address.empty()) {
    result = sd_bus_open_system(&events->bus_);
  } else {
    result = sd_bus_new(&events->bus_);
    if (result >= 0) {
      result = sd_bus_set_address(events->bus_, address.c_str());
    }
    if (result >= 0) {
      // Makes the connection introduce itself to a bus daemon, without which it gets no signals
      // routed to it; it must be set before the start.
      result = sd_bus_set_bus_client(events->bus_, 1);
    }
    if (result >= 0) {
      result = sd_bus_start(events->bus_);
    }
  }
  if (result < 0) {
    throw SessionEventsError("no system bus to hear sleep and screen lock on (" + reason(result) + ")");
  }
  // The bus delivers these only from the name logind holds, so no other
  // program on the bus can end the allowances by claiming to be it.
  result = sd_bus_match_signal(events->bus_, &events->sleepSlot_, kLogind, kManagerPath, kManager, "PrepareForSleep",
                               &Callbacks::onSleep, events.get());
  if (result >= 0) {
    // The null path matches every session object; `onLock` reads from the message which one it
    // was.
    result = sd_bus_match_signal(events->bus_, &events->lockSlot_, kLogind, nullptr, kSession, "Lock",
                                 &Callbacks::onLock, events.get());
  }
  if (result < 0) {
    throw SessionEventsError("the system bus refused to pass on sleep and screen lock (" + reason(result) + ")");
  }
  return events;
}

int SessionEvents::fd() const { return sd_bus_get_fd(bus_); }

short SessionEvents::events() const {
  const int wanted = sd_bus_get_events(bus_);
  return static_cast<short>(wanted < 0 ? 0 : wanted);
}

int SessionEvents::timeoutMillis() const {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) {
    return -1;
  }
  // sd-bus states the time as CLOCK_MONOTONIC microseconds.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowMicros =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  if (until <= nowMicros) {
    return 0;
  }
  // Rounded up, so 1 microsecond left gives 1 ms; rounding down would give 0 and make the poll
  // spin until the deadline.
  const std::uint64_t millis = (until - nowMicros + 999) / 1000;
  // The cap keeps the value within an int; a wait cut short only makes the owner ask again.
  return millis > 60000 ? 60000 : static_cast<int>(millis);
}

bool SessionEvents::process() {
  for (;;) {
    // One call handles at most one message: a positive result means there may be more, 0 that
    // nothing is left.
    const int result = sd_bus_process(bus_, nullptr);
    if (result < 0) {
      return false;
    }
    if (result == 0) {
      return true;
    }
  }
}

bool SessionEvents::isOwnSession(std::string_view id) {
  const std::string session(id);
  uid_t uid = 0;
  return sd_session_get_uid(session.c_str(), &uid) >= 0 && uid == ::geteuid();
}

int SessionEvents::Callbacks::onSleep(sd_bus_message* message, void* self, sd_bus_error*) {
  // An int, not a bool, because sd-bus stores a "b" value as an int.
  int starting = 0;
  // PrepareForSleep(false) says the machine woke up again; only the way
  // down ends anything.
  if (sd_bus_message_read(message, "b", &starting) < 0 || !starting) {
    return 0;
  }
  auto* events = static_cast<SessionEvents*>(self);
  try {
    events->handler_(Event::sleep);
  } catch (...) {
    // A handler's failure stays on this side of the C callback.
  }
  return 0;
}

int SessionEvents::Callbacks::onLock(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* path = sd_bus_message_get_path(message);
  char* id = nullptr;
  // Decoding gives 0 for a path outside the prefix and allocates `id` only on a match:
  // ".../session/_32" yields "2".
  if (path == nullptr || sd_bus_path_decode(path, kSessionPrefix, &id) <= 0 || id == nullptr) {
    return 0;
  }
  // Copied so that the C buffer is freed before the calls below, which may throw.
  const std::string session(id);
  std::free(id);
  auto* events = static_cast<SessionEvents*>(self);
  try {
    if (events->ownSession_ && events->ownSession_(session)) {
      events->handler_(Event::lock);
    }
  } catch (...) {
    // A handler's failure stays on this side of the C callback.
  }
  return 0;
}

}  // namespace vellacort::platform
