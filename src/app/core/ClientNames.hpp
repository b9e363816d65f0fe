#pragma once
// ClientNames are the display names of the agent clients, by the key each
// gives when it says hello ("claude" is "Claude"). The journal's reader and
// the views' marks share this one table; a key it does not name is shown as
// the key itself by the caller. Lookups are exact and case-sensitive.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellacort::app::ClientNames {

// table lists every known client, key then display name, in the order the
// views offer them.
const std::vector<std::pair<std::string, std::string>>& table();

// of is the display name of the client `key`, or nothing when the table has
// none.
std::optional<std::string> of(std::string_view key);

}  // namespace vellacort::app::ClientNames
