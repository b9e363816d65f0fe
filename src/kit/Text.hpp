#pragma once
// Text holds the small byte-level text helpers that the kit, the phone and
// the service each need: joining a list with a separator, and asking whether
// a list holds an item. Hex digits and ASCII case are crypto/Hex.hpp and
// crypto/Ascii.hpp, one layer down, where the platform can use them too.
// Pure; callable from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::kit::Text {

// joined puts `items` one after another with `separator` between each two.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// contains tells whether `items` holds `item`.
bool contains(const std::vector<std::string>& items, std::string_view item);

}  // namespace vellacort::kit::Text
