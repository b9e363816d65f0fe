#pragma once
// Allowances holds the standing approvals: after the person approves one
// brokered request on the phone and grants a window with it, the one agent
// process that asked may spend the same credential again until the window
// passes, without the phone being asked. The approval handler opens one here
// with its own copy of the credential value; the broker asks `use` before it
// raises a new request; the phone's routes list and end them; sleep, screen
// lock and stop end them all.
//
// An allowance ends when its window passes ("expired"), its agent process is
// gone ("session"), a newer one for the same credential and process
// replaces it ("replaced"), the phone that opened it leaves this computer
// (`endFrom`), or someone ends it with a reason. Its value is
// zeroed as it ends, and then the `ended` hook is told. Every `use` and
// `all` sweeps first, and `use` checks the window again under the lock, so
// a value is never handed out at or after `until`. A value must not wait in
// memory for the next caller either: while any allowance is open an alarm
// is armed for the earliest end, or sooner for the next look at whether
// the agents still run (every kAgentLook seconds), and sweeps then on its
// own thread. With none open it is disarmed, so an idle service never
// wakes for it. In memory only; a restart forgets them.
//
// Any thread may call any member. One mutex guards the table and is held
// only to read or change it; the liveness test, the zeroing and the hook all
// run outside it, so the hook may call back into the registry; the hook may
// run on the alarm's thread. The alarm is armed and disarmed under that
// mutex (the alarm's own lock comes after it and calls nothing).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Held.hpp"
#include "crypto/SecureBytes.hpp"
#include "platform/Alarm.hpp"
#include "platform/Clock.hpp"
#include "service/base/AgentProcess.hpp"

namespace vellacort::service {

// Allowance is one open standing approval. Copies share one `held` buffer,
// so zeroing it through any copy empties it for all; only the registry
// reads the value, under its lock.
struct Allowance {
  std::string requestID;  // the approved request that opened it; the registry's key
  std::string name;       // the credential's name
  std::string kind;       // the credential's kind, as delivered
  std::string deviceID;   // the phone that approved it
  // The digest of that phone's device secret when it approved: it tells the
  // record that opened the allowance from one that took its id since.
  std::string record;
  std::string client;         // the agent's client name; "" when it gave none
  AgentProcess agent;         // the one process allowed to spend it
  std::int64_t openedAt = 0;  // epoch seconds
  std::int64_t until = 0;     // epoch seconds at which it ends, as shown
  // The boot second at which it ends, the one its window is enforced by:
  // a step of the wall clock moves `until` for the eye only.
  std::int64_t endsAt = 0;
  std::int64_t uses = 0;  // requests it has settled
  std::shared_ptr<crypto::Held> held;

  // secondsLeft is how long the window still runs on the boot clock, never
  // below 0.
  std::int64_t secondsLeft(const platform::Clock& clock = platform::Clock::system()) const;
  // asDictionary has exactly "request_id", "name", "client", "opened_at",
  // "until", "seconds_left" and "uses": never the value, kind, device or
  // process.
  nlohmann::json asDictionary(const platform::Clock& clock = platform::Clock::system()) const;
};

class Allowances {
 public:
  // kLongest: no window outlasts an hour, whatever the phone granted.
  static constexpr std::int64_t kLongest = 3600;
  // kAgentLook: while any allowance is open, the alarm looks this often,
  // in seconds, whether its agent process still runs, so the value of one
  // whose agent exited is wiped within that time with nobody calling.
  static constexpr std::int64_t kAgentLook = 2;

  // Use is what `use` hands the broker: a copy of the value, wiped when
  // released, and where it came from.
  struct Use {
    crypto::SecureBytes value;
    std::string kind;
    std::string deviceID;
    std::string requestID;
    std::string record;  // as Allowance::record
  };
  using EndedHook = std::function<void(const Allowance& allowance, const std::string& why)>;
  using AliveTest = std::function<bool(const AgentProcess& process)>;

  // Allowances starts empty, with no hook, and asks the system whether a
  // process still runs. `alarm` wakes it when an allowance ends or its
  // agent is due a look; nothing means an alarm of its own on a thread
  // ("vellacort.allow") reading `clock`. `clock` and `alarm` must outlive it.
  explicit Allowances(const platform::Clock& clock = platform::Clock::system(), platform::Alarm* alarm = nullptr);
  // The destructor stops the alarm (waiting for a sweep it has under way),
  // then empties the table and zeroes every value; it calls no hook.
  ~Allowances();
  Allowances(const Allowances&) = delete;
  Allowances& operator=(const Allowances&) = delete;

  // setEnded sets the hook called once for every allowance that ends, with
  // a copy whose value is already zeroed and the reason.
  void setEnded(EndedHook hook);
  // setAlive replaces the test of whether an agent process still runs.
  void setAlive(AliveTest alive);

  // open grants `agent` the credential `name` for `seconds` (at most an
  // hour) with a copy of `value`, ending any open allowance of the same
  // name and process with "replaced". It returns the new allowance, or
  // nothing, opening and ending nothing, when `seconds` is below 1. The
  // caller wipes its own copy of `value`. `record` is kept as
  // Allowance::record.
  std::optional<Allowance> open(const std::string& requestID, const std::string& name, const std::string& kind,
                                std::span<const std::uint8_t> value, const std::string& deviceID,
                                const std::string& client, const AgentProcess& agent, std::int64_t seconds,
                                const std::string& record = {});
  // use gives a copy of the value of the open allowance for `name` and this
  // very process, and counts the use; nothing when none is open or its
  // window has passed.
  std::optional<Use> use(const std::string& name, const AgentProcess& agent);
  // sweep ends every allowance whose window has passed ("expired") or whose
  // process is gone ("session").
  void sweep();
  // end ends the allowance opened by `requestID` with `why` and returns it;
  // nothing, and no hook call, when none is open under that id.
  std::optional<Allowance> end(const std::string& requestID, const std::string& why);
  // endFrom ends every allowance the phone `deviceID` opened with `why`
  // and returns them, unordered.
  std::vector<Allowance> endFrom(const std::string& deviceID, const std::string& why);
  // endAll ends every open allowance with `why` and returns them, unordered.
  std::vector<Allowance> endAll(const std::string& why);
  // all sweeps, then returns the open allowances, oldest first.
  std::vector<Allowance> all();
  // count is how many allowances are open, without sweeping first.
  std::size_t count();

 private:
  void finish(const std::vector<Allowance>& ended, const std::string& why);
  // rearmLocked arms the alarm for the earliest end or the next look at the
  // agents, whichever comes first, or disarms it when none is open.
  void rearmLocked();

  const platform::Clock& clock_;
  std::unique_ptr<platform::Alarm> ownAlarm_;  // when none was given
  platform::Alarm* alarm_;                     // none once the destructor has stopped it
  std::mutex mutex_;                           // guards open_, ended_, alive_ and the arming of alarm_
  std::map<std::string, Allowance> open_;
  EndedHook ended_;
  AliveTest alive_;
};

}  // namespace vellacort::service
