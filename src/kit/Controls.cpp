#include "kit/Controls.hpp"

#include <algorithm>

#include "kit/Text.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::kit {
namespace {

bool breaksLine(char32_t scalar) {
  return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// hidden tells whether `scalar` changes how the text round it is drawn, or
// takes no room, rather than being drawn itself.
bool hidden(char32_t scalar) {
  return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || Controls::steersDirection(scalar) ||
         Controls::takesNoRoom(scalar) || (scalar >= 0x206A && scalar <= 0x206F);
}

}  // namespace

bool Controls::any(std::string_view text, Set set) {
  return std::any_of(text.begin(), text.end(), [set](char c) { return is(static_cast<unsigned char>(c), set); });
}

std::string Controls::oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool broken = false;
  Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view bytes) {
    if (breaksLine(scalar)) {
      broken = true;
      return;
    }
    if (hidden(scalar)) {
      return;
    }
    // A break stands as one space between words, none at either end.
    if (broken && !out.empty() && out.back() != ' ') {
      out += ' ';
    }
    broken = false;
    out += bytes;
  });
  return std::string(Text::trimBlanks(out));
}

std::string Controls::escaped(std::string_view text) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is(byte, Set::c0AndDelete)) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vellacort::kit
