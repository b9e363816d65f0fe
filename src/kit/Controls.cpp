/*
 * Finds, names, removes or escapes characters that a reader of a text would not see. any and
 * escaped work on single bytes, while firstUnseen and oneLine decode scalars and sort them by ICU
 * properties and the class's own tests. The two treat joiners and variation selectors differently:
 * firstUnseen reports them unless they are accepted as part of an emoji, and oneLine lets them
 * through.
 */
#include "kit/Controls.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kit/Text.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::kit {
namespace {

bool breaksLine(char32_t scalar) {
  return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// hidden tells whether `scalar` changes how the text round it is drawn, or
// takes no room, rather than being drawn itself.
bool has(char32_t scalar, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), property) != 0;
}

bool isJoiner(char32_t scalar) { return scalar == 0x200C || scalar == 0x200D; }

bool steers(char32_t scalar) { return Controls::steersDirection(scalar) || has(scalar, UCHAR_BIDI_CONTROL); }

bool ignorable(char32_t scalar) {
  return Controls::takesNoRoom(scalar) || (scalar >= 0x206A && scalar <= 0x206F) ||
         has(scalar, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Joiners and variation selectors are exempt from the ignorable test, so joined emoji come through
// oneLine whole.
bool hidden(char32_t scalar) {
  return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || steers(scalar) ||
         (ignorable(scalar) && !isJoiner(scalar) && !has(scalar, UCHAR_VARIATION_SELECTOR));
}

}  // namespace

bool Controls::any(std::string_view text, Set set) {
  // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative.
  return std::any_of(text.begin(), text.end(), [set](char c) { return is(static_cast<unsigned char>(c), set); });
}

std::optional<Controls::UnseenAt> Controls::firstUnseen(std::string_view text, bool emojiJoinersRead) {
  // All scalars are gathered first because judging a joiner takes one scalar ahead and up to two
  // behind.
  std::vector<char32_t> scalars;
  Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view) { scalars.push_back(scalar); });
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t scalar = scalars[i];
    // Direction controls are tested first, so no emoji exception can excuse one.
    if (steers(scalar)) {
      return UnseenAt{scalar, Unseen::direction};
    }
    if (!ignorable(scalar)) {
      continue;
    }
    if (emojiJoinersRead && i > 0) {
      const char32_t before = scalars[i - 1];
      // A joiner binds two pictographs (the one before may wear its
      // presentation selector or a skin tone); a selector follows an emoji.
      const bool joins = scalar == 0x200D && i + 1 < scalars.size() &&
                         has(scalars[i + 1], UCHAR_EXTENDED_PICTOGRAPHIC) &&
                         (has(before, UCHAR_EXTENDED_PICTOGRAPHIC) || has(before, UCHAR_EMOJI_MODIFIER) ||
                          (before == 0xFE0F && i > 1 && has(scalars[i - 2], UCHAR_EXTENDED_PICTOGRAPHIC)));
      // Digits carry the Emoji property too, so the selector in a keycap such as 1 U+FE0F passes.
      const bool selects = (scalar == 0xFE0E || scalar == 0xFE0F) && has(before, UCHAR_EMOJI);
      if (joins || selects) {
        continue;
      }
    }
    return UnseenAt{scalar, Unseen::noWidth};
  }
  return std::nullopt;
}

std::string Controls::described(const UnseenAt& unseen) {
  char code[16];
  // Four digits are the minimum, not the limit: 0xAD gives U+00AD and 0xE0001 gives U+E0001.
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unseen.scalar));
  return std::string(code) + (unseen.kind == Unseen::direction ? ", a direction control" : ", a character of no width");
}

std::string Controls::oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool broken = false;
  Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view bytes) {
    // This must come before the hidden test, which would drop a newline as a control and turn
    // "a\nb" into "ab". Breaks are only noted here, so "a\r\n\tb" becomes "a b" and a break at the
    // end adds nothing.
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
    // Doubling the backslash keeps a typed \n apart from a real newline in the output. The named
    // escapes come before the general one, which writes two hex digits: 0x1B becomes \x1b.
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
