#include "kit/Controls.hpp"

#include <algorithm>

namespace vellacort::kit {

bool Controls::any(std::string_view text, Set set) {
  return std::any_of(text.begin(), text.end(), [set](char c) { return is(static_cast<unsigned char>(c), set); });
}

}  // namespace vellacort::kit
