/*
 * Keeps raised requests in one map under a single mutex, with ordered indexes beside it, so that
 * what falls due is found at the front of an index. Methods ending in Locked expect the caller to
 * hold that mutex; it is not recursive, so they call one another but no public method. A pending
 * request ends through endLocked, which takes its index entries out, changes it, indexes it again
 * and records its id. An approved one then changes state in place, because its index entry rests
 * on its decision time. Whether something is overdue, stale or old enough to forget is judged in
 * boot seconds.
 */
#include "service/core/Store.hpp"

#include <algorithm>
#include <tuple>

#include "kit/SaturatingSum.hpp"
#include "service/base/LogFile.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

// The order must match RequestState: toString indexes this list by the enumerator, and
// parseRequestState casts the position back, so "expired" at position 3 is the enumerator of value
// 3.
constexpr std::string_view kNames[] = {"pending", "approved", "denied", "expired", "cancelled", "taken", "withdrawn"};

// shed drops what a request that ended without an approval no longer
// needs: nothing reads its call, its signed text or what the phone was
// shown, and each can be large. The client's name stays for journal lines.
void shed(StoredRequest& request) {
  // The client's name is copied out before fields is overwritten, since it is read from there.
  Fields kept;
  if (auto client = request.fields.text("client")) {
    kept.set("client", std::move(*client));
  }
  request.fields = std::move(kept);
  // Swapping with an empty temporary gives up the string's buffer; clear() could leave its
  // capacity allocated.
  std::string().swap(request.canonical);
  request.http.reset();
  request.notice.reset();
  request.profile.reset();
}

}  // namespace

std::string_view toString(RequestState state) { return kNames[static_cast<int>(state)]; }

std::optional<RequestState> parseRequestState(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == text) {
      return static_cast<RequestState>(i);
    }
  }
  return std::nullopt;
}

std::optional<std::string> untakable(RequestState state) {
  switch (state) {
    case RequestState::approved:
      return std::nullopt;
    case RequestState::taken:
      return "that approval was already spent";
    case RequestState::withdrawn:
      return "that request was withdrawn";
    default:
      return "that request is " + std::string(toString(state));
  }
}

std::optional<std::string> untakable(const StoredRequest& request) {
  if (request.state == RequestState::withdrawn && request.withdrawnFor) {
    return request.withdrawnFor;
  }
  return untakable(request.state);
}

Store::Store(Home home, std::int64_t graceSeconds, const platform::Clock& clock, crypto::RandomSource& random)
    : home_(std::move(home)), graceSeconds_(graceSeconds), clock_(&clock), random_(&random) {
  // A last id without its newline still counts: never minting it again
  // costs nothing, and a fragment matches no id an agent holds.
  const auto readIDs = [&](const char* name, std::set<std::string, std::less<>>& into) {
    if (auto text = LogFile::read(home_, name)) {
      into.insert(text->lines.begin(), text->lines.end());
      if (text->torn) {
        into.insert(*text->torn);
      }
    }
  };
  readIDs(kFileName, decidedBefore_);
  readIDs(kWithdrawnFile, withdrawnBefore_);
}

std::string Store::mint() {
  std::lock_guard lock(mutex_);
  for (;;) {
    // The id is not reserved: it counts as held once put stores a request under it. Ids of earlier
    // runs are checked too, so an old id cannot come to name a new request.
    std::string id = "r" + random_->hex(8);
    if (!requests_.contains(id) && !decided_.contains(id) && !decidedBefore_.contains(id) &&
        !withdrawnBefore_.contains(id)) {
      return id;
    }
  }
}

void Store::admit(const std::optional<AgentProcess>& agent) {
  std::lock_guard lock(mutex_);
  sweepLocked(clock_->nowSeconds());
  admitLocked(agent, nullptr);
}

void Store::admitLocked(const std::optional<AgentProcess>& agent, const StoredRequest* replaced) const {
  // A replaced request counts as gone only if it was pending, as others hold no place in the list.
  // With 512 pending, a put that replaces one of them is judged against 511 and fits, while a new
  // one is refused.
  const bool replacesPending = replaced != nullptr && replaced->state == RequestState::pending;
  std::size_t all = pendingByExpiry_.size();
  if (replacesPending) {
    --all;
  }
  if (agent) {
    const auto found = pendingBy_.find(*agent);
    std::size_t own = found == pendingBy_.end() ? 0 : found->second;
    if (replacesPending && replaced->agentProcess == agent) {
      // This cannot wrap below zero: the replaced request is pending and indexed under this same
      // agent, so the count found is at least 1.
      --own;
    }
    if (own >= kMaxPendingPerAgent) {
      throw ServiceError::refused("this agent already has " + std::to_string(kMaxPendingPerAgent) +
                                  " requests waiting for the phone \u2014 let one be answered or cancel one first");
    }
  }
  if (all >= kMaxPending) {
    throw ServiceError::refused("the phone already has " + std::to_string(kMaxPending) +
                                " requests waiting \u2014 let one be answered first");
  }
}

void Store::put(StoredRequest request) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_->nowSeconds();
  // Overdue requests leave the list before the room in it is judged.
  sweepLocked(now);
  // The lookup follows the sweep because a sweep can erase or expire the very request being
  // replaced. The pointer into the map then stays good until insert_or_assign overwrites what it
  // points to.
  const auto found = requests_.find(request.id);
  const StoredRequest* replaced = found == requests_.end() ? nullptr : &found->second;
  if (request.state == RequestState::pending) {
    admitLocked(request.agentProcess, replaced);
  }
  // A request given back with its end unchanged keeps the boot second it
  // was held to; one without a boot end is held to what its epoch end means
  // now.
  if (request.endsAt == 0) {
    request.endsAt = replaced != nullptr && replaced->expiresAt == request.expiresAt
                         ? replaced->endsAt
                         : bootEndLocked(request.expiresAt, now);
  }
  // Likewise a decision given back keeps the boot second it was made at.
  if (request.decidedAt && request.decidedBoot == 0) {
    // The age of the decision is taken off the current boot second: one made 30 seconds ago, seen
    // at boot second 500, gets 470.
    request.decidedBoot =
        replaced != nullptr && replaced->decidedAt == request.decidedAt
            ? replaced->decidedBoot
            : kit::saturatingSum(clock_->bootSeconds(), -kit::remainingSeconds(now, *request.decidedAt));
  }
  if (replaced != nullptr) {
    // The old entries must go while the old values are still held, because they are found by those
    // values; after the overwrite they would stay behind in the indexes.
    unindexLocked(*replaced);
  }
  indexLocked(request);
  // The key is a separate copy because the request, its id included, is moved in the same call.
  std::string id = request.id;
  requests_.insert_or_assign(std::move(id), std::move(request));
  // A second sweep handles what this put brought in: a pending request already past its end
  // expires at once, and a decided one may push the list over kMaxDecided.
  sweepLocked(now);
}

std::optional<StoredRequest> Store::get(std::string_view id) {
  std::lock_guard lock(mutex_);
  sweepLocked(clock_->nowSeconds());
  const auto found = requests_.find(id);
  if (found == requests_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<StoredRequest> Store::pending() {
  std::lock_guard lock(mutex_);
  sweepLocked(clock_->nowSeconds());
  std::vector<StoredRequest> out;
  out.reserve(pendingByExpiry_.size());
  for (const auto& [expiresAt, id] : pendingByExpiry_) {
    // The find needs no check, since an id is in the index only while its request is held. The
    // index runs by expiry, hence the sort by issue time below.
    out.push_back(requests_.find(id)->second);
  }
  // Ties in the second are broken by id, as a list kept by id always was.
  std::sort(out.begin(), out.end(), [](const StoredRequest& a, const StoredRequest& b) {
    return std::tie(a.issuedAt, a.id) < std::tie(b.issuedAt, b.id);
  });
  return out;
}

StoredRequest Store::decide(std::string_view id, RequestState state, std::optional<std::string> deviceID) {
  std::lock_guard lock(mutex_);
  sweepLocked(clock_->nowSeconds());
  const auto found = requests_.find(id);
  if (found == requests_.end()) {
    throw ServiceError::refused("no such request");
  }
  StoredRequest& request = found->second;
  if (request.state != RequestState::pending) {
    throw ServiceError::refused("that request was already " + std::string(toString(request.state)));
  }
  // The sweep read the clock a moment ago; the expiry second may have
  // arrived since.
  const std::int64_t now = clock_->nowSeconds();
  // A caller that itself asks for expired is let through to the ordinary path, and gets the
  // request back instead of a refusal.
  if (request.hasExpired(*clock_) && state != RequestState::expired) {
    endLocked(request, RequestState::expired, now);
    throw ServiceError::refused("that request has expired");
  }
  if (deviceID) {
    request.deviceID = std::move(deviceID);
  }
  // The copy returned is made after this, so for anything but an approval it has already lost its
  // call, profile and fields other than "client".
  endLocked(request, state, now);
  return request;
}

void Store::endLocked(StoredRequest& request, RequestState state, std::int64_t now) {
  // This has to come before the state changes: unindexLocked looks at the state to decide which
  // indexes hold the request, and would otherwise leave it in the pending ones.
  unindexLocked(request);
  request.state = state;
  request.decidedAt = now;
  request.decidedBoot = clock_->bootSeconds();
  if (state != RequestState::approved) {
    shed(request);
  }
  indexLocked(request);
  recordLocked(request.id);
}

StoredRequest Store::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  StoredRequest& request = takableLocked(id);
  // Nothing is shed here, so the copy returned still carries what was approved. The state change
  // under the lock is what makes a second take fail.
  request.state = RequestState::taken;
  return request;
}

StoredRequest Store::withdraw(std::string_view id, std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  StoredRequest& request = takableLocked(id);
  // Its decision time stays the approval's, so no index changes.
  request.state = RequestState::withdrawn;
  request.withdrawnFor = std::move(reason);
  shed(request);
  return request;
}

std::vector<std::string> Store::approvedBy(std::string_view deviceID) {
  std::lock_guard lock(mutex_);
  sweepLocked(clock_->nowSeconds());
  std::vector<std::string> ids;
  for (const auto& [id, request] : requests_) {
    // The grace is not looked at here, so an approval past it can still be listed; takableLocked
    // refuses it when it is used.
    if (request.state == RequestState::approved && request.deviceID == deviceID) {
      ids.push_back(id);
    }
  }
  return ids;
}

StoredRequest& Store::takableLocked(std::string_view id) {
  const auto found = requests_.find(id);
  if (found == requests_.end()) {
    throw ServiceError::refused("no such request");
  }
  StoredRequest& request = found->second;
  if (auto refusal = untakable(request)) {
    throw ServiceError::refused(std::move(*refusal));
  }
  // The end second itself is already too late: with endsAt 1000 and a grace of 60, a take at boot
  // second 1059 succeeds and one at 1060 is stale.
  if (kit::saturatingSum(request.endsAt, graceSeconds_) <= clock_->bootSeconds()) {
    // decided.log has held this id since the approval, and its decision
    // time stays the approval's, so no index changes.
    request.state = RequestState::expired;
    shed(request);
    throw ServiceError::refused("that approval went stale");
  }
  return request;
}

bool Store::wasDecided(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return decided_.contains(id) || decidedBefore_.contains(id);
}

std::size_t Store::withdrawAll() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_->nowSeconds();
  const std::int64_t boot = clock_->bootSeconds();
  sweepLocked(now);
  std::string ids;
  for (auto& [id, request] : requests_) {
    if (request.state == RequestState::pending) {
      // endLocked changes the indexes but adds and removes nothing in requests_, so the loop over
      // it stays valid.
      endLocked(request, RequestState::withdrawn, now);
    } else if (request.state == RequestState::approved && kit::saturatingSum(request.endsAt, graceSeconds_) > boot) {
      // Its decision time stays the approval's, and decided.log has held
      // its id since then, so no index changes.
      request.state = RequestState::withdrawn;
      shed(request);
    } else {
      continue;
    }
    ids += id + "\n";
  }
  if (ids.empty()) {
    return 0;
  }
  // All the ids go out in one append. Each added one newline, so counting newlines gives the
  // number withdrawn.
  LogFile::append(home_, kWithdrawnFile, ids);
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
}

std::optional<std::string> Store::gone(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (requests_.contains(id)) {
    return std::nullopt;
  }
  // This is asked before decidedBefore_ because a withdrawn id is in "decided.log" as well; the
  // other way round, its agent would hear only that it had been decided.
  if (withdrawnBefore_.contains(id)) {
    return std::string(kWithdrawnAtStop);
  }
  if (decidedBefore_.contains(id)) {
    return std::string(kDecidedBeforeStart);
  }
  return std::nullopt;
}

std::unordered_map<AgentProcess, std::vector<std::string>> Store::openByRaiser() {
  std::lock_guard lock(mutex_);
  sweepLocked(clock_->nowSeconds());
  const std::int64_t boot = clock_->bootSeconds();
  std::unordered_map<AgentProcess, std::vector<std::string>> open;
  for (const auto& [id, request] : requests_) {
    const bool waiting = request.state == RequestState::pending;
    const bool unused =
        request.state == RequestState::approved && kit::saturatingSum(request.endsAt, graceSeconds_) > boot;
    if (request.agentProcess && (waiting || unused)) {
      open[*request.agentProcess].push_back(id);
    }
  }
  return open;
}

std::int64_t Store::bootEndLocked(std::int64_t expiresAt, std::int64_t now) const {
  // With 300 seconds left at boot second 50, the end is boot second 350, whatever the wall clock
  // does afterwards.
  return kit::saturatingSum(clock_->bootSeconds(), kit::remainingSeconds(expiresAt, now));
}

void Store::sweepLocked(std::int64_t now) {
  // Forgetting comes first, so a request that expires in this sweep is
  // kept until a later one.
  const std::int64_t keep = kit::saturatingSum(graceSeconds_, kKeepSeconds);
  // `now` serves only as the decision time stamped on requests that expire here; what is due is
  // measured against this boot second.
  const std::int64_t boot = clock_->bootSeconds();
  while (!decidedByTime_.empty()) {
    const auto& [decidedBoot, id] = *decidedByTime_.begin();
    // The index is in decision order, so the first entry young enough ends the loop unless the cap
    // is exceeded. With a grace of 60, keep is 3660: a request decided at boot second 1000 is held
    // through 4660 and forgotten at 4661.
    if (kit::saturatingSum(decidedBoot, keep) >= boot && decidedByTime_.size() <= kMaxDecided) {
      break;
    }
    // The map entry is looked up first because `id` refers into the index entry that unindexLocked
    // erases.
    const auto found = requests_.find(id);
    unindexLocked(found->second);
    requests_.erase(found);
  }
  while (!pendingByExpiry_.empty() && pendingByExpiry_.begin()->first <= boot) {
    // endLocked takes the front entry out of the index, which is what moves this loop on.
    endLocked(requests_.find(pendingByExpiry_.begin()->second)->second, RequestState::expired, now);
  }
}

void Store::indexLocked(const StoredRequest& request) {
  if (request.state == RequestState::pending) {
    pendingByExpiry_.emplace(request.endsAt, request.id);
    if (request.agentProcess) {
      ++pendingBy_[*request.agentProcess];
    }
  }
  if (request.decidedAt) {
    decidedByTime_.emplace(request.decidedBoot, request.id);
  }
}

void Store::unindexLocked(const StoredRequest& request) {
  if (request.state == RequestState::pending) {
    // The pair must equal the one indexLocked added, so endsAt may not change while the request is
    // indexed.
    pendingByExpiry_.erase(Due{request.endsAt, request.id});
    if (request.agentProcess) {
      const auto found = pendingBy_.find(*request.agentProcess);
      if (--found->second == 0) {
        // Dropping a count at zero keeps processes with nothing pending from piling up in the map.
        pendingBy_.erase(found);
      }
    }
  }
  if (request.decidedAt) {
    decidedByTime_.erase(Due{request.decidedBoot, request.id});
  }
}

void Store::recordLocked(const std::string& id) {
  // An id gets one line however often it is recorded: those read at start are skipped, and insert
  // reports whether this run already had it.
  if (decidedBefore_.contains(id) || !decided_.insert(id).second) {
    return;
  }
  // A failed append leaves the id recorded in memory for this run only.
  LogFile::append(home_, kFileName, id + "\n");
}

}  // namespace vellacort::service
