#pragma once
// AnswerStamps builds the timing record every answer the phone posts
// carries, approval or denial: when the phone posted it, how it came to
// draw the request (DrawnFrom) and when it drew it. The service reads it
// for its approval-latency log; the roads merge it into the body of every
// approve and deny call. Times are whole epoch milliseconds.
// Pure apart from the clock; callable from any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"

namespace vellacort::phone {

// DrawnFrom says how the phone came to the request it answers.
enum class DrawnFrom { push, cloud, poll };

// toString gives "push", "cloud" or "poll".
std::string_view toString(DrawnFrom from);
// parseDrawnFrom reads those words back exactly, or gives nothing.
std::optional<DrawnFrom> parseDrawnFrom(std::string_view text);

namespace AnswerStamps {

// milliseconds gives epoch `seconds` in whole milliseconds, rounded to the
// nearest with halves away from zero.
std::int64_t milliseconds(double seconds);

// of gives {"timing": {"posted_at", "source", "drawn_at"}}: "posted_at" is
// the clock's time now, "drawn_at" is there only when `drawnAt` is given.
nlohmann::json of(std::optional<double> drawnAt, DrawnFrom from,
                  const platform::Clock& clock = platform::Clock::system());

// merged gives `body` with the members of `stamps` added where `body` has
// no member of that name.
nlohmann::json merged(nlohmann::json body, const nlohmann::json& stamps);

}  // namespace AnswerStamps
}  // namespace vellacort::phone
