/*
 * Reads the pending answer leniently into rows, a nudge and allowances, each on its own, so a bad
 * part does not spoil the others. In both lists, one entry that is no object discards the whole
 * list, while an object lacking a needed key drops only itself.
 */
#include "phone/PendingList.hpp"

#include <cmath>
#include <limits>

#include "kit/JsonValues.hpp"

namespace vellacort::phone {

std::optional<Nudge> Nudge::from(const nlohmann::json& value) {
  const std::string* id = kit::JsonValues::text(value, "id");
  const std::string* kind = kit::JsonValues::text(value, "kind");
  if (id == nullptr || kind == nullptr) {
    return std::nullopt;
  }
  return Nudge{*id, *kind, kit::JsonValues::whole(value, "expires_at").value_or(0)};
}

std::optional<OpenAllowance> OpenAllowance::from(const nlohmann::json& object, double now) {
  const std::string* requestID = kit::JsonValues::text(object, "request_id");
  const std::string* name = kit::JsonValues::text(object, "name");
  const auto secondsLeft = kit::JsonValues::whole(object, "seconds_left");
  if (requestID == nullptr || requestID->empty() || name == nullptr || !secondsLeft || *secondsLeft < 1 ||
      *secondsLeft > kit::JsonValues::kMaxTime) {
    return std::nullopt;
  }
  const std::string* client = kit::JsonValues::text(object, "client");
  // The end is counted from the phone's own time, so the two clocks need not agree: 90 seconds
  // left at 1000 ends at 1090.
  return OpenAllowance{*requestID, *name, client != nullptr ? *client : std::string(),
                       now + static_cast<double>(*secondsLeft), kit::JsonValues::whole(object, "uses").value_or(0)};
}

std::int64_t OpenAllowance::secondsLeft(double at) const {
  // Rounding up keeps a started second: until 1090 at 1000.4 leaves 89.6, given as 90.
  const double left = std::ceil(until - at);
  // Written as a negation so that a NaN also gives 0.
  if (!(left > 0)) {
    return 0;
  }
  // Casting a double beyond the 64-bit range is undefined, so anything from just under 2^63 is
  // capped first.
  if (!(left < 9.2e18)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(left);
}

PendingList PendingList::from(const nlohmann::json& answer, double now) {
  PendingList list;
  const nlohmann::json* pending = kit::JsonValues::member(answer, "pending");
  if (pending != nullptr && pending->is_array()) {
    bool allObjects = true;
    for (const auto& entry : *pending) {
      allObjects = allObjects && entry.is_object();
    }
    if (allObjects) {
      for (const auto& entry : *pending) {
        const std::string* id = kit::JsonValues::text(entry, "request_id");
        const auto expiresAt = kit::JsonValues::whole(entry, "expires_at");
        if (id != nullptr && expiresAt) {
          list.rows.push_back({*id, *expiresAt});
        }
      }
    }
  }
  const nlohmann::json* nudge = kit::JsonValues::member(answer, "nudge");
  // A missing nudge is passed on as JSON null, which has no "id" and so reads as none.
  list.nudge = Nudge::from(nudge != nullptr ? *nudge : nlohmann::json());

  const nlohmann::json* allowances = kit::JsonValues::member(answer, "allowances");
  if (allowances != nullptr && allowances->is_array()) {
    bool allObjects = true;
    for (const auto& entry : *allowances) {
      allObjects = allObjects && entry.is_object();
    }
    if (allObjects) {
      // Set before the entries are read, so a list that is empty or whose entries are all dropped
      // stays an empty list, distinct from no list at all.
      list.allowances.emplace();
      for (const auto& entry : *allowances) {
        if (auto allowance = OpenAllowance::from(entry, now)) {
          list.allowances->push_back(std::move(*allowance));
        }
      }
    }
  }
  return list;
}

}  // namespace vellacort::phone
