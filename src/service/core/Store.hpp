#pragma once
// Store holds every request the service raised, in memory, from the moment
// it is raised until an hour or so after it was decided: it mints request
// ids, hands requests out by id, lists the pending ones, moves a request
// from one state to the next, and lets an approved request be taken once.
//
// "decided.log" in the home lists every id that was ever decided or that
// expired, one per line; the store reads it at start, so such an id is
// never minted again, even after a restart, although the requests
// themselves are forgotten when the service stops.
//
// Service owns the one store. Every public call takes the store's one lock
// for its whole run, appends to "decided.log" included, and calls nothing
// outside the store while holding it. Callers get copies.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/Random.hpp"
#include "platform/Clock.hpp"
#include "service/base/AgentProcess.hpp"
#include "service/base/Home.hpp"
#include "service/broker/Fields.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service {

// RequestState is where a request stands. pending moves to approved,
// denied, cancelled or expired; approved moves to taken (used once) or
// expired (not used in time); the rest are final.
enum class RequestState { pending, approved, denied, expired, cancelled, taken };

// toString is the state's wire name: "pending", "approved", ...
std::string_view toString(RequestState state);
// parseRequestState reads exactly one of the six wire names; anything else
// (other capitals, spaces) is nothing.
std::optional<RequestState> parseRequestState(std::string_view text);

// StoredRequest is one raised request as the store keeps it.
struct StoredRequest {
  std::string id;                              // "r" and 16 lower-case hex digits, from Store::mint
  std::string operation;                       // "http.request", "site.signin", "tripwire.replace", ...
  Fields fields;                               // what the phone shows
  std::string canonical;                       // the canonical text of the request object
  std::string digest;                          // SHA-256 of canonical, 64 lower-case hex digits
  std::int64_t issuedAt = 0;                   // epoch seconds when raised
  std::int64_t expiresAt = 0;                  // epoch seconds; overdue at or past this second
  std::string summary;                         // the one line shown in lists
  RequestState state = RequestState::pending;  // changed only by the store
  std::optional<std::string> deviceID;         // the phone that decided
  std::optional<std::int64_t> decidedAt;       // epoch seconds of the decision or the expiry
  std::optional<std::string> credentialName;   // the secret asked for, if any
  std::optional<Wire> http;                    // the brokered call, for "http.request"
  std::optional<std::string> notice;           // the tripwire's notice shown with it
  std::optional<std::string> profile;          // the offered profile of a "tripwire.replace"
  std::optional<AgentProcess> agentProcess;    // the process that raised it

  // hasExpired is whether expiresAt is at or before the current second.
  bool hasExpired(const platform::Clock& clock = platform::Clock::system()) const {
    return expiresAt <= clock.nowSeconds();
  }

  bool operator==(const StoredRequest&) const = default;
};

class Store {
 public:
  static constexpr const char* kFileName = "decided.log";
  // A decided request stays this long past its grace, so a late poll still
  // learns how it ended before it is forgotten.
  static constexpr std::int64_t kKeepSeconds = 3600;

  // Store reads "decided.log" from the home; an absent, unreadable or
  // undecodable file means nothing was decided. `graceSeconds` is how long
  // after its expiry an approved request may still be taken. `clock` and
  // `random` must outlive the store. Never fails.
  Store(Home home, std::int64_t graceSeconds, const platform::Clock& clock = platform::Clock::system(),
        crypto::RandomSource& random = crypto::Random::system());

  // mint gives a fresh id: "r" and 16 random hex digits, neither held nor
  // ever decided. Does not sweep. A failing random source is thrown.
  std::string mint();

  // put stores `request` under its id, replacing any held one, then sweeps.
  void put(StoredRequest request);

  // get sweeps, then gives a copy of the request with that id, or nothing.
  std::optional<StoredRequest> get(std::string_view id);

  // pending sweeps, then gives the pending requests, oldest issuedAt first.
  std::vector<StoredRequest> pending();

  // decide sweeps, then moves a pending request to `state`, setting its
  // deviceID (kept when none is given) and decidedAt, and records its id.
  // Refusals (ServiceError::refused): "no such request"; "that request was
  // already <state>"; "that request has expired" when it fell due after
  // the sweep (it is then left expired).
  StoredRequest decide(std::string_view id, RequestState state, std::optional<std::string> deviceID);

  // take moves an approved request to taken, once, without sweeping.
  // Refusals: "no such request"; "that approval was already spent"; "that
  // approval went stale" at or past expiresAt plus the grace (it is then
  // left expired); "that request is <state>" for any other state.
  StoredRequest take(std::string_view id);

  // wasDecided is whether the id was ever decided or expired.
  bool wasDecided(std::string_view id) const;

 private:
  void sweepLocked(std::int64_t now);
  void recordLocked(const std::string& id);

  Home home_;
  std::int64_t graceSeconds_;
  const platform::Clock* clock_;
  crypto::RandomSource* random_;

  mutable std::mutex mutex_;  // guards requests_, decided_ and the appends to decided.log
  std::map<std::string, StoredRequest, std::less<>> requests_;
  std::set<std::string, std::less<>> decided_;
};

}  // namespace vellacort::service
