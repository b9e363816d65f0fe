#pragma once
// Freshness is the one line that describes a website sign-in session in the
// list of secret names: how long ago the phone signed in, and how long its
// cookies have left ("signed in 2h ago · ends in 3d"). A session that ends
// in under a minute still reads "1m", never "0m", so it does not look ended.
// Pure; callable from any thread.
#include <QString>

#include <cstdint>
#include <optional>

namespace vellacort::app::Freshness {

// line gives the sign-in line of a session signed in at `signedInAt` that
// ends at `expiresBy` (none: no known end), both whole epoch seconds, read
// at `now`.
QString line(std::int64_t signedInAt, std::optional<std::int64_t> expiresBy, std::int64_t now);

}  // namespace vellacort::app::Freshness
