#pragma once
// Road names how the phone stands to its computer: at home on the local
// network, away through the cloud, or out of reach, with the short
// sentence shown for each.
// Pure; callable from any thread.
#include <optional>
#include <string_view>

namespace vellacort::phone {

enum class Road { home, away, gone };

// toString gives "home", "away" or "gone".
std::string_view toString(Road road);
// parseRoad reads those words back exactly (case counts), or gives nothing.
std::optional<Road> parseRoad(std::string_view text);
// reachable is false for `gone` only.
bool reachable(Road road);
// sentence gives the state's sentence; `hasCloud` tells whether the phone
// also has the cloud road to this computer.
std::string_view sentence(Road road, bool hasCloud);

}  // namespace vellacort::phone
