/*
 * Keeps one nudge in memory, which a successful raise replaces and clear drops. The wall clock
 * gives the expiry a phone is told, while the boot clock alone decides whether current still
 * returns the nudge.
 */
#include "service/core/Nudges.hpp"

#include "kit/SaturatingSum.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

nlohmann::json Nudge::asDictionary() const { return {{"id", id}, {"kind", kind}, {"expires_at", expiresAt}}; }

Nudges::Nudges(std::int64_t windowSeconds, const platform::Clock& clock, crypto::RandomSource& random)
    : window_(windowSeconds), clock_(&clock), random_(&random) {}

const std::set<std::string, std::less<>>& Nudges::kinds() {
  static const std::set<std::string, std::less<>> kKinds{"secret"};
  return kKinds;
}

Nudge Nudges::raise(std::string_view kind) {
  if (!kinds().contains(kind)) {
    throw ServiceError::refused("this computer has nothing to nudge a phone about called " + std::string(kind));
  }
  Nudge nudge;
  nudge.raisedAt = clock_->nowSeconds();
  nudge.id = "n" + random_->hex(8);
  nudge.kind = std::string(kind);
  nudge.expiresAt = kit::saturatingSum(nudge.raisedAt, window_);
  // With a 300-second window, a nudge raised at boot second 1000 is returned through second 1299
  // and no longer at 1300.
  nudge.endsAt = kit::saturatingSum(clock_->bootSeconds(), window_);
  std::lock_guard lock(mutex_);
  held_ = nudge;
  return nudge;
}

std::optional<Nudge> Nudges::current() const {
  std::lock_guard lock(mutex_);
  // An ended nudge is only hidden here; it stays in held_ until the next raise or clear.
  if (held_ && held_->endsAt > clock_->bootSeconds()) {
    return held_;
  }
  return std::nullopt;
}

void Nudges::clear() {
  std::lock_guard lock(mutex_);
  held_.reset();
}

}  // namespace vellacort::service
