#pragma once
// Controls is the one check for control characters in text that will be
// shown, signed or sent: a notice the phone shows, a field of a request, a
// header value, a browser line. Each caller names the set its format
// refuses, since the formats differ on the line feed and on DEL. Only the C0
// controls (U+0000 to U+001F) and DEL (U+007F) are looked at; in UTF-8 each
// is exactly one byte and no byte of a longer scalar falls among them, so
// the check reads bytes.
//
// Where a text is not refused but shown on one line, as the name a phone
// gives itself is, oneLine drops what would change how the rest is drawn
// rather than be drawn itself.
//
// Where a text is refused rather than cleaned (a mail's address, a post's
// caption), firstUnseen finds what would draw as nothing or reorder the text
// round it: Unicode's default-ignorable code points and its direction
// controls, by ICU's properties.
// Pure; callable from any thread.
#include <optional>
#include <string>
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

// steersDirection tells whether `scalar` is a mark that steers the text's
// direction: U+061C, U+200E, U+200F, the embeddings and overrides U+202A to
// U+202E and the isolates U+2066 to U+2069.
constexpr bool steersDirection(char32_t scalar) {
  return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E) ||
         (scalar >= 0x2066 && scalar <= 0x2069);
}

// turnsRuns tells whether `scalar` embeds, overrides or isolates a run of
// text in a direction: U+202A to U+202E and U+2066 to U+2069.
constexpr bool turnsRuns(char32_t scalar) {
  return (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

// takesNoRoom tells whether `scalar` is drawn as nothing and joins nothing:
// U+180E, U+200B, U+2060 to U+2064 and U+FEFF.
constexpr bool takesNoRoom(char32_t scalar) {
  return scalar == 0x180E || scalar == 0x200B || (scalar >= 0x2060 && scalar <= 0x2064) || scalar == 0xFEFF;
}

// Unseen is what a scalar does to the text round it without being seen.
enum class Unseen {
  direction,  // a direction control: the text round it draws in another order
  noWidth,    // default-ignorable: drawn as nothing
};

struct UnseenAt {
  char32_t scalar;
  Unseen kind;
};

// firstUnseen gives the first scalar of the UTF-8 `text` that is a direction
// control or a default-ignorable code point, or nothing. Where
// `emojiJoinersRead`, a zero-width joiner between two pictographs and a
// variation selector after an emoji are read as the emoji sequence they
// belong to, not as unseen.
std::optional<UnseenAt> firstUnseen(std::string_view text, bool emojiJoinersRead);

// described names an unseen scalar for a sentence: "U+202E, a direction
// control", "U+00AD, a character of no width".
std::string described(const UnseenAt& unseen);

// oneLine gives the UTF-8 `text` as one line to show: a line break or a tab
// (U+0009 to U+000D, U+0085, U+2028, U+2029) stands as a space, one for a run
// of them; every other control (U+0000 to U+001F, U+007F to U+009F), every
// mark that steers the text's direction (U+061C, U+200E, U+200F, the
// embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069)
// and the characters that take no room and join nothing (U+180E, U+200B,
// U+2060 to U+2064, U+206A to U+206F, U+FEFF, and every other
// default-ignorable code point) are dropped; blanks are trimmed from both
// ends. The zero-width joiner and non-joiner and the variation selectors
// stay: emoji and scripts are written with them. An ill-formed part reads as U+FFFD.
std::string oneLine(std::string_view text);

// escaped gives `text` on one line with nothing lost, for a name that must
// be shown as it is (a folder's path): each C0 control and DEL is written
// as \n, \r, \t or \xHH, and a backslash as \\, so a name that holds a
// line break reads whole on its own line and can be told from one that
// holds the two characters.
std::string escaped(std::string_view text);

}  // namespace vellacort::kit::Controls
