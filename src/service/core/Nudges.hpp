#pragma once
// Nudges holds the one nudge the service has for the phones: the computer
// calling the phone's attention to something (today only its secrets)
// without a request to approve. The admin raises one; the phone finds it in
// its pending list or a cloud record and says when it has seen it. A nudge
// lives a short window, in memory only.
//
// Service owns one holder with a 300-second window; any thread may call it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "platform/Clock.hpp"

namespace vellacort::service {

// Nudge is one nudge.
struct Nudge {
  std::string id;              // "n" and 16 lower-case hex digits
  std::string kind;            // one of Nudges::kinds()
  std::int64_t raisedAt = 0;   // epoch seconds; never sent
  std::int64_t expiresAt = 0;  // raisedAt plus the holder's window
  // The boot second the nudge is held until, which a step of the wall clock
  // does not move; never sent.
  std::int64_t endsAt = 0;

  // asDictionary is the nudge as the phone sees it: "id", "kind" and
  // "expires_at", nothing else.
  nlohmann::json asDictionary() const;

  bool operator==(const Nudge&) const = default;
};

class Nudges {
 public:
  // Nudges is an empty holder whose nudges live `windowSeconds`. `clock`
  // and `random` must outlive it.
  explicit Nudges(std::int64_t windowSeconds, const platform::Clock& clock = platform::Clock::system(),
                  crypto::RandomSource& random = crypto::Random::system());

  // kinds is what a phone can be nudged about: "secret".
  static const std::set<std::string, std::less<>>& kinds();

  // raise makes a new nudge of `kind` and holds it in place of any other.
  // A kind outside kinds() is refused (ServiceError::refused "this computer has
  // nothing to nudge a phone about called <kind>") and the held nudge stays.
  Nudge raise(std::string_view kind);

  // current is the held nudge while its boot end (endsAt) is later than the
  // boot clock.
  std::optional<Nudge> current() const;

  // clear forgets the held nudge.
  void clear();

 private:
  const std::int64_t window_;
  const platform::Clock* clock_;
  crypto::RandomSource* random_;

  mutable std::mutex mutex_;  // guards held_
  std::optional<Nudge> held_;
};

}  // namespace vellacort::service
