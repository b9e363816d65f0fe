#pragma once
// Store holds every request the service raised, in memory, from the moment
// it is raised until an hour or so after it was decided: it mints request
// ids, hands requests out by id, lists the pending ones, moves a request
// from one state to the next, and lets an approved request be taken once.
//
// "decided.log" in the home lists every id that was ever decided or that
// expired, one per line; the store reads it at start, so such an id is
// never minted again, even after a restart, although the requests
// themselves are forgotten when the service stops. As the service stops,
// every request still open (waiting for the phone, or approved and not yet
// used) is withdrawn, and its id goes to "decided.log" and to
// "withdrawn.log" (one per line, as there): an agent that asks after an id
// of an earlier run then hears that the service restarted, and whether the
// request was withdrawn, rather than that no such request was ever made.
//
// A request that ends without an approval (denied, cancelled, expired) or
// without its approval used (withdrawn) keeps only what later calls read:
// its id, operation, digest, summary, times, state, deciding phone,
// credential name, raiser and "client" field.
// Its call, fields, canonical text, notice and profile are dropped at once,
// so a flood of large requests is not held for the hour it is remembered.
// Pending requests are indexed by expiry and decided ones by decision time,
// so a sweep touches only what falls due.
//
// The pending list is what a phone fetches in one sealed answer, so it is
// capped: 64 pending requests per agent process and 512 in all. Decided
// requests are capped too, at kMaxDecided: past it the earliest decided
// is forgotten first, whatever is left of its hour.
//
// Service owns the one store. Every public call takes the store's one lock
// for its whole run, appends to "decided.log" included, and calls nothing
// outside the store while holding it. Callers get copies.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/Random.hpp"
#include "platform/Clock.hpp"
#include "service/base/AgentProcess.hpp"
#include "service/base/Home.hpp"
#include "service/broker/Fields.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service {

// RequestState is where a request stands. pending moves to approved,
// denied, cancelled or expired; approved moves to taken (used once),
// withdrawn (given up by its agent before it was used) or expired (not
// used in time); the rest are final.
enum class RequestState { pending, approved, denied, expired, cancelled, taken, withdrawn };

// toString is the state's wire name: "pending", "approved", ...
std::string_view toString(RequestState state);
// parseRequestState reads exactly one of the seven wire names; anything
// else (other capitals, spaces) is nothing.
std::optional<RequestState> parseRequestState(std::string_view text);

// untakable is the sentence that refuses taking a request in `state`:
// "that approval was already spent" for taken, "that request was
// withdrawn" for withdrawn, "that request is <state>" for pending, denied,
// expired and cancelled, and nothing for approved (whose approval may
// still go stale, which only the store can tell).
std::optional<std::string> untakable(RequestState state);

// StoredRequest is one raised request as the store keeps it.
struct StoredRequest {
  std::string id;              // "r" and 16 lower-case hex digits, from Store::mint
  std::string operation;       // "http.request", "site.signin", "tripwire.replace", ...
  Fields fields;               // what the phone shows
  std::string canonical;       // the canonical text of the request object
  std::string digest;          // SHA-256 of canonical, 64 lower-case hex digits
  std::int64_t issuedAt = 0;   // epoch seconds when raised
  std::int64_t expiresAt = 0;  // epoch seconds; overdue at or past this second
  // The boot second that expiresAt stood for when the store took it in, the
  // one the request is held to: a step of the wall clock after that moves
  // no request's end. The store sets it when it is 0.
  std::int64_t endsAt = 0;
  std::string summary;                         // the one line shown in lists
  RequestState state = RequestState::pending;  // changed only by the store
  std::optional<std::string> deviceID;         // the phone that decided
  std::optional<std::int64_t> decidedAt;       // epoch seconds of the decision or the expiry
  // The boot second of that decision, which how long a decided request is
  // kept counts from: a step of the wall clock forgets none early, nor keeps
  // one longer. The store sets it when it is 0.
  std::int64_t decidedBoot = 0;
  std::optional<std::string> credentialName;  // the secret asked for, if any
  std::optional<Wire> http;                   // the brokered call, for "http.request"
  std::optional<std::string> notice;          // the tripwire's notice shown with it
  std::optional<std::string> profile;         // the offered profile of a "tripwire.replace"
  std::optional<AgentProcess> agentProcess;   // the process that raised it
  // Why a withdrawn approval was taken from its agent when the agent did not
  // give it up itself (its phone was forgotten, say): the sentence its agent
  // is told. Nothing for every other request.
  std::optional<std::string> withdrawnFor;

  // hasExpired is whether endsAt is at or before the current boot second.
  bool hasExpired(const platform::Clock& clock = platform::Clock::system()) const {
    return endsAt <= clock.bootSeconds();
  }

  bool operator==(const StoredRequest&) const = default;
};

// untakable of a request is untakable of its state, except that a request
// withdrawn for a reason of the computer's own is refused with that reason.
std::optional<std::string> untakable(const StoredRequest& request);

class Store {
 public:
  static constexpr const char* kFileName = "decided.log";
  // kWithdrawnFile lists the ids withdrawn because the service stopped.
  static constexpr const char* kWithdrawnFile = "withdrawn.log";
  // kWithdrawnAtStop and kDecidedBeforeStart tell an agent why a request of
  // an earlier run of the service is not held: it was open when the
  // service stopped, or it had been decided (and perhaps used) before.
  static constexpr const char* kWithdrawnAtStop =
      "the service restarted before that request was used, so it was withdrawn \u2014 ask again";
  static constexpr const char* kDecidedBeforeStart =
      "that request was decided before the service restarted, and nothing of it is held now \u2014 the journal says "
      "how it ended";
  // A decided request stays this long past its grace, so a late poll still
  // learns how it ended before it is forgotten.
  static constexpr std::int64_t kKeepSeconds = 3600;
  // kMaxPending: the phone's pending list travels in one sealed answer, and
  // 512 entries at their longest take about 35 KB of its 256 KB.
  // kMaxPendingPerAgent: one agent process may not fill it alone.
  static constexpr std::size_t kMaxPending = 512;
  static constexpr std::size_t kMaxPendingPerAgent = 64;
  // kMaxDecided: decided requests kept. A person decides a few an hour, and
  // an agent spending a standing approval on every call of a busy hour
  // decides a few thousand; at about 1 KB each the cap holds some 10 MB.
  static constexpr std::size_t kMaxDecided = 10000;

  // Store reads "decided.log" from the home; an absent, unreadable or
  // undecodable file means nothing was decided. `graceSeconds` is how long
  // after its expiry an approved request may still be taken. `clock` and
  // `random` must outlive the store. Never fails.
  Store(Home home, std::int64_t graceSeconds, const platform::Clock& clock = platform::Clock::system(),
        crypto::RandomSource& random = crypto::Random::system());

  // mint gives a fresh id: "r" and 16 random hex digits, neither held nor
  // ever decided. Does not sweep. A failing random source is thrown.
  std::string mint();

  // admit refuses (ServiceError::refused) when a new pending request of
  // `agent` would not fit: "this agent already has 64 requests waiting for
  // the phone — let one be answered or cancel one first", or "the phone
  // already has 512 requests waiting — let one be answered first". It
  // sweeps first, so overdue requests never count. put checks again.
  void admit(const std::optional<AgentProcess>& agent);

  // put stores `request` under its id, replacing any held one, then sweeps.
  // A pending request that adds to the pending list is refused as admit
  // refuses when there is no room for it, and nothing is stored.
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

  // withdraw moves an approved request to withdrawn, once, without
  // sweeping, and drops what it no longer needs, as for a request that
  // ended without an approval; `reason`, when given, is the sentence its
  // agent is then told for it (withdrawnFor). Refusals as take's.
  StoredRequest withdraw(std::string_view id, std::optional<std::string> reason = std::nullopt);

  // approvedBy sweeps, then gives the ids of the approved requests not yet
  // used that the phone `deviceID` decided, in id order.
  std::vector<std::string> approvedBy(std::string_view deviceID);

  // wasDecided is whether the id was ever decided or expired.
  bool wasDecided(std::string_view id) const;

  // withdrawAll withdraws every request still open, as the service stops:
  // pending ones, and approved ones not yet used whose grace has not run
  // out. Their ids are recorded in "decided.log" and "withdrawn.log"
  // (failed appends are ignored); a take or decide after it is refused.
  // Gives how many it withdrew.
  std::size_t withdrawAll();

  // gone is why the request `id`, which the store does not hold, is not
  // held: kWithdrawnAtStop for one an earlier run withdrew as it stopped,
  // kDecidedBeforeStart for one an earlier run decided; nothing for an id
  // held now, or never seen.
  std::optional<std::string> gone(std::string_view id) const;

  // openByRaiser sweeps, then gives the ids of the requests still open to
  // their raisers, by raising process: pending ones, and approved ones not
  // yet used whose grace has not run out. A request whose raiser is unknown
  // belongs to no process and is left out.
  std::unordered_map<AgentProcess, std::vector<std::string>> openByRaiser();

 private:
  using Due = std::pair<std::int64_t, std::string>;  // a second and a request id

  void sweepLocked(std::int64_t now);
  // bootEndLocked is the boot second that the epoch second `expiresAt`
  // stands for, read at the epoch second `now`.
  std::int64_t bootEndLocked(std::int64_t expiresAt, std::int64_t now) const;
  void recordLocked(const std::string& id);
  // admitLocked refuses a new pending request of `agent` when the pending
  // list, less `replaced` (the request a put replaces), has no room.
  void admitLocked(const std::optional<AgentProcess>& agent, const StoredRequest* replaced) const;
  // indexLocked and unindexLocked add and remove a held request's entries
  // in the indexes below; every change of a held request's state,
  // expiresAt, decidedAt, decidedBoot or raiser goes between the two.
  void indexLocked(const StoredRequest& request);
  void unindexLocked(const StoredRequest& request);
  // endLocked moves the held pending `request` to the final `state` with
  // `now` as its decision time, records its id and drops what it no
  // longer needs.
  void endLocked(StoredRequest& request, RequestState state, std::int64_t now);
  // takableLocked is the held approved request `id` that may still be
  // used, refused as take refuses (a stale one is left expired).
  StoredRequest& takableLocked(std::string_view id);

  Home home_;
  std::int64_t graceSeconds_;
  const platform::Clock* clock_;
  crypto::RandomSource* random_;

  // guards requests_, its three indexes, decided_ and the appends to decided.log
  mutable std::mutex mutex_;
  std::map<std::string, StoredRequest, std::less<>> requests_;
  std::set<Due> pendingByExpiry_;                            // (expiresAt, id) of every pending request
  std::set<Due> decidedByTime_;                              // (decidedBoot, id) of every request with a decidedAt
  std::unordered_map<AgentProcess, std::size_t> pendingBy_;  // pending requests per raising process
  std::set<std::string, std::less<>> decided_;               // decided or expired in this run
  std::set<std::string, std::less<>> decidedBefore_;         // "decided.log" as it was at start
  std::set<std::string, std::less<>> withdrawnBefore_;       // "withdrawn.log" as it was at start
};

}  // namespace vellacort::service
