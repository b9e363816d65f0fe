#pragma once
// Ago says how old a moment is in the largest whole unit that fits ("just
// now", minutes, hours, days), for the MCP section's client rows and the
// sign-in line of a website session. Pure; callable from any thread.
#include <QString>

#include <cstdint>

namespace vellacort::app::Ago {

// of gives the age of `time` at `now` (both whole epoch seconds): "just now"
// under a minute and for a moment still to come, else "<n>m ago", "<n>h ago"
// or "<n>d ago", rounded down.
QString of(std::int64_t time, std::int64_t now);

}  // namespace vellacort::app::Ago
