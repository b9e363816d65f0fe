#pragma once
// Countdown says how long a request has left before it expires, as the
// home pane's detail line and the views show it: "expired", "42s left",
// "1m left" (minutes are never turned into hours).
// Pure; callable from any thread.
#include <QString>

#include <cstdint>

namespace vellacort::app::Countdown {

// to gives the time left until `expiresAt`, both it and `now` in whole epoch
// seconds.
QString to(std::int64_t expiresAt, std::int64_t now);

}  // namespace vellacort::app::Countdown
