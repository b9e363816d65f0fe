#pragma once
// Text holds the small byte-level text helpers that the kit, the phone and
// the service each need: the value of a hex digit, ASCII lower-casing,
// joining a list with a separator, and asking whether a list holds an item.
// They look at ASCII only and copy every other byte unchanged.
// Pure; callable from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::kit::Text {

// hexValue gives the value of the hex digit `c` (either case), or -1 when
// `c` is not one.
int hexValue(char c);

// asciiLower gives `text` with A-Z lowered and every other byte as it was.
std::string asciiLower(std::string_view text);

// joined puts `items` one after another with `separator` between each two.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// contains tells whether `items` holds `item`.
bool contains(const std::vector<std::string>& items, std::string_view item);

}  // namespace vellacort::kit::Text
