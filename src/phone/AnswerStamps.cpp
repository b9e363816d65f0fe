#include "phone/AnswerStamps.hpp"

#include <cmath>
#include <limits>

namespace vellacort::phone {

std::string_view toString(DrawnFrom from) {
  switch (from) {
    case DrawnFrom::push:
      return "push";
    case DrawnFrom::cloud:
      return "cloud";
    case DrawnFrom::poll:
      return "poll";
  }
  return "poll";
}

std::optional<DrawnFrom> parseDrawnFrom(std::string_view text) {
  for (const DrawnFrom from : {DrawnFrom::push, DrawnFrom::cloud, DrawnFrom::poll}) {
    if (toString(from) == text) {
      return from;
    }
  }
  return std::nullopt;
}

namespace AnswerStamps {

std::int64_t milliseconds(double seconds) {
  const double millis = std::round(seconds * 1000.0);  // halves away from zero
  // A time beyond what 64 bits of milliseconds hold is pinned to the end of
  // the range rather than left to undefined conversion.
  if (!(millis < 9.2e18)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (!(millis > -9.2e18)) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(millis);
}

nlohmann::json of(std::optional<double> drawnAt, DrawnFrom from, const platform::Clock& clock) {
  nlohmann::json timing = {{"posted_at", milliseconds(clock.now())}, {"source", toString(from)}};
  if (drawnAt) {
    timing["drawn_at"] = milliseconds(*drawnAt);
  }
  return {{"timing", timing}};
}

nlohmann::json merged(nlohmann::json body, const nlohmann::json& stamps) {
  for (const auto& [key, value] : stamps.items()) {
    if (!body.contains(key)) {
      body[key] = value;
    }
  }
  return body;
}

}  // namespace AnswerStamps
}  // namespace vellacort::phone
