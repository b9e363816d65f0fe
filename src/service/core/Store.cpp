#include "service/core/Store.hpp"

#include <algorithm>

#include "kit/SaturatingSum.hpp"
#include "service/base/LogFile.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

constexpr std::string_view kNames[] = {"pending", "approved", "denied", "expired", "cancelled", "taken"};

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

Store::Store(Home home, std::int64_t graceSeconds, const platform::Clock& clock, crypto::RandomSource& random)
    : home_(std::move(home)), graceSeconds_(graceSeconds), clock_(&clock), random_(&random) {
  if (auto text = LogFile::read(home_, kFileName)) {
    decided_.insert(text->lines.begin(), text->lines.end());
    // A last id without its newline still counts: never minting it again
    // costs nothing.
    if (text->torn) {
      decided_.insert(*text->torn);
    }
  }
}

std::string Store::mint() {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string id = "r" + random_->hex(8);
    if (!requests_.contains(id) && !decided_.contains(id)) {
      return id;
    }
  }
}

void Store::put(StoredRequest request) {
  std::lock_guard lock(mutex_);
  std::string id = request.id;
  requests_.insert_or_assign(std::move(id), std::move(request));
  sweepLocked(clock_->nowSeconds());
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
  for (const auto& [id, request] : requests_) {
    if (request.state == RequestState::pending) {
      out.push_back(request);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const StoredRequest& a, const StoredRequest& b) { return a.issuedAt < b.issuedAt; });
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
  if (request.expiresAt <= now && state != RequestState::expired) {
    request.state = RequestState::expired;
    request.decidedAt = now;
    recordLocked(request.id);
    throw ServiceError::refused("that request has expired");
  }
  request.state = state;
  if (deviceID) {
    request.deviceID = std::move(deviceID);
  }
  request.decidedAt = now;
  recordLocked(request.id);
  return request;
}

StoredRequest Store::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(id);
  if (found == requests_.end()) {
    throw ServiceError::refused("no such request");
  }
  StoredRequest& request = found->second;
  switch (request.state) {
    case RequestState::taken:
      throw ServiceError::refused("that approval was already spent");
    case RequestState::approved:
      if (kit::saturatingSum(request.expiresAt, graceSeconds_) <= clock_->nowSeconds()) {
        // decided.log has held this id since the approval.
        request.state = RequestState::expired;
        throw ServiceError::refused("that approval went stale");
      }
      request.state = RequestState::taken;
      return request;
    default:
      throw ServiceError::refused("that request is " + std::string(toString(request.state)));
  }
}

bool Store::wasDecided(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return decided_.contains(id);
}

void Store::sweepLocked(std::int64_t now) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    StoredRequest& request = it->second;
    // A request that expires in this sweep is kept until a later one.
    const std::optional<std::int64_t> decidedBefore = request.decidedAt;
    if (request.state == RequestState::pending && request.expiresAt <= now) {
      request.state = RequestState::expired;
      request.decidedAt = now;
      recordLocked(request.id);
    }
    if (decidedBefore && kit::saturatingSum(kit::saturatingSum(*decidedBefore, graceSeconds_), kKeepSeconds) < now) {
      it = requests_.erase(it);
    } else {
      ++it;
    }
  }
}

void Store::recordLocked(const std::string& id) {
  if (!decided_.insert(id).second) {
    return;
  }
  // A failed append leaves the id recorded in memory for this run only.
  LogFile::append(home_, kFileName, id + "\n");
}

}  // namespace vellacort::service
