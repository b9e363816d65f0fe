#pragma once
// ProfileCheck is the one check every behaviour profile passes before it is
// used or stored: the tripwire runs it when it loads the profile file, the
// profile store before it writes one, and the service when a profile is
// offered and again when the offer is installed. It bounds the size,
// parses the JSON (refusing duplicate keys, so every reader sees the same
// profile, and past the reader's caps on nesting and on values), ignores
// keys it does not know wherever they are, demands the keys a profile cannot do
// without, reads when it was fitted, builds the profile and re-scores its
// stored checks, so a profile this scorer disagrees with never goes in.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/tripwire/Profile.hpp"

namespace vellacort::service {

// Inspected is a profile that passed every check.
struct Inspected {
  Scoring::Profile profile;
  std::int64_t fittedAt = 0;  // when it was fitted, epoch seconds
  std::size_t checked = 0;    // how many stored checks re-scored identically
  std::string fingerprint;    // ProfileCheck::digest of the profile's bytes

  const std::string& fitted() const { return profile.fitted; }
  std::int64_t messages() const { return profile.messages; }
  // about is {"checked", "fitted", "fingerprint", "messages"}.
  nlohmann::json about() const;
};

namespace ProfileCheck {

// kMaxBytes is the largest profile JSON: 4 MiB, far above what a fitter
// writes for one person, and small enough to re-score whole on every load.
inline constexpr std::size_t kMaxBytes = 4194304;
// kMaxValues bounds the values a profile's JSON holds, counted before any
// is built: a fitter writes at least 8 bytes of text per value (a
// vocabulary entry, its densest part, is three values in 28 bytes or
// more), so the largest real profile fits, while 4 MiB of "{}," under a
// key nobody reads would have built a tree of some 150 MB.
inline constexpr std::size_t kMaxValues = kMaxBytes / 8;

// inspect checks the profile JSON `data` whole. Refuses
// (ServiceError::refused) with "a profile over 4096kb is not a profile, it
// is a file", "that is not a readable profile: <why>", "a profile is a json
// object", "a profile needs <key> in it", "a profile has to say when it was
// fitted, as YYYY-MM-DD HH:MM", or the scorer's own sentence.
Inspected inspect(std::span<const std::uint8_t> data);

// fittedAt reads "YYYY-MM-DD HH:MM" (month, day, hour and minute of one or
// two digits) at three hours east of UTC, as epoch seconds; nothing for any
// other form or a day its month lacks.
std::optional<std::int64_t> fittedAt(std::string_view text);

// digest is the profile's fingerprint: the first 16 lower-case hex digits
// of the SHA-256 of `data`.
std::string digest(std::span<const std::uint8_t> data);

}  // namespace ProfileCheck
}  // namespace vellacort::service
