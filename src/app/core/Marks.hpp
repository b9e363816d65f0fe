#pragma once
// Marks names the outside parties the app shows: the display name of each
// agent client by the key it gives when it says hello ("claude" is
// "Claude"). The journal's reader and the views share this one table; a key
// it does not name is shown as the key itself by the caller. Lookups are
// exact and case-sensitive. Pure; callable from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::app::Marks {

// known is the map from agent client key to display name.
const std::map<std::string, std::string, std::less<>>& known();

// clientName is the display name of the client `key`, or nothing when the
// table has none.
std::optional<std::string> clientName(std::string_view key);

}  // namespace vellacort::app::Marks
