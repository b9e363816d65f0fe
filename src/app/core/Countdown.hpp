#pragma once
// Countdown says how long a request has left before it expires, for the
// model's detail line, the phone preview and the setup window: "expired",
// seconds under a minute, then whole minutes (never hours, so a long window
// still counts down visibly). Pure: the caller reads the clock.
#include <cstdint>
#include <string>

namespace vellacort::app::Countdown {

// to gives the time from `now` to `expiresAt` (both whole epoch seconds) as
// "expired", "<n>s left" or "<n>m left".
std::string to(std::int64_t expiresAt, std::int64_t now);

}  // namespace vellacort::app::Countdown
