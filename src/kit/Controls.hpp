#pragma once
// Controls is the one check for control characters in text that will be
// shown, signed or sent: a notice the phone shows, a field of a request, a
// header value, a browser line. Each caller names the set its format
// refuses, since the formats differ on the line feed and on DEL. Only the C0
// controls (U+0000 to U+001F) and DEL (U+007F) are looked at; in UTF-8 each
// is exactly one byte and no byte of a longer scalar falls among them, so
// the check reads bytes.
// Pure; callable from any thread.
#include <string_view>

namespace vellacort::kit::Controls {

// Set names which bytes count as control characters.
enum class Set {
  c0,                // U+0000 to U+001F
  c0AndDelete,       // those and DEL (U+007F)
  c0ExceptLineFeed,  // U+0000 to U+001F but the line feed (U+000A)
};

// is tells whether `byte` is in `set`.
constexpr bool is(unsigned char byte, Set set) {
  switch (set) {
    case Set::c0:
      return byte < 0x20;
    case Set::c0AndDelete:
      return byte < 0x20 || byte == 0x7F;
    case Set::c0ExceptLineFeed:
      return byte < 0x20 && byte != '\n';
  }
  return false;
}

// any tells whether a byte of `text` is in `set`.
bool any(std::string_view text, Set set);

}  // namespace vellacort::kit::Controls
