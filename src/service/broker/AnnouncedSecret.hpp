#pragma once
// AnnouncedSecret reads one entry of the list of secrets a phone announces
// into the SecretName the computer keeps. The entry's name must be usable;
// everything else is dropped or defaulted field by field, within bounds on
// what a phone can make the computer store and show. The service's announcement
// handler reads every entry through here before it replaces the list.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/broker/SecretNames.hpp"

namespace vellacort::service::AnnouncedSecret {

// kMaxHosts and kMaxRules bound how many hosts and access rules of one
// entry are kept; the rest are dropped.
inline constexpr std::size_t kMaxHosts = 32;
inline constexpr std::size_t kMaxRules = 16;
// kMaxAgentLine bounds a sign-in's browser line, which the app shows.
inline constexpr std::size_t kMaxAgentLine = 512;

// read is `entry` as the computer keeps it, updated at `now` (epoch seconds):
// its hosts that are non-empty single lines (at most kMaxHosts), its rules
// that read (at most kMaxRules) with every host a rule names added to the
// hosts, its kind ("bearer" when it gives none) and its sign-in dates and
// browser line when they read. Refuses with ServiceError::refused "a
// secret has no usable name" when its name is missing or not an id.
SecretName read(const nlohmann::json& entry, std::int64_t now);

// epoch is `value` when it is a whole JSON number above 0, else nothing.
std::optional<std::int64_t> epoch(const nlohmann::json* value);
// agentLine is `value` when it is text of 1 to kMaxAgentLine characters,
// every one printable ASCII (U+0020 to U+007E), else nothing.
std::optional<std::string> agentLine(const nlohmann::json* value);

}  // namespace vellacort::service::AnnouncedSecret
