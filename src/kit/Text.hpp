#pragma once
// Text holds the small text helpers that the kit, the phone and the
// service each need: joining a list with a separator and splitting a text
// at one, asking whether a list holds an item, trimming, and upper-casing
// the first character of a sentence or making a whole one of a text. Hex digits and ASCII case are crypto/Hex.hpp and
// crypto/Ascii.hpp, one layer down, where the platform can use them too. Texts are UTF-8. The ASCII trim looks at ASCII
// only and leaves every other byte as it was; the Unicode ones let Unicode's own classes decide what a blank or white
// space is, and a trim stops at the first ill-formed byte from either end. Pure; callable from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::kit::Text {

// joined puts `items` one after another with `separator` between each two.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// split gives the pieces of `text` between occurrences of `separator`,
// which is not empty: every piece, an empty one too, so there is always
// one more piece than separators and joining them with `separator` gives
// `text` again. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

// contains tells whether `items` holds `item`.
bool contains(const std::vector<std::string>& items, std::string_view item);

// trimBlanks drops blanks, the horizontal white space of every script (the
// tab and every Unicode space separator, such as U+00A0 and U+3000, but no
// line break), from both ends of `text`. What a person typed or a phone
// announced is trimmed this way. The result is a view into `text`.
std::string_view trimBlanks(std::string_view text);

// trimAsciiBlanks drops spaces and tabs from both ends of `text`, as the
// optional white space of an HTTP header. The result is a view into `text`.
std::string_view trimAsciiBlanks(std::string_view text);

// trimWhitespace drops white space and line breaks of every kind (Unicode's
// White_Space, CR, LF, U+2028 and U+0085 among them) from both ends of
// `text`, as from a pasted link or an error's text. The result is a view
// into `text`.
std::string_view trimWhitespace(std::string_view text);

// firstPiece gives the first non-empty piece of `text` split at
// `separator`, or `text` itself when every piece is empty. The result is a
// view into `text`.
std::string_view firstPiece(std::string_view text, char separator);

// capitalised gives `text` with its first character in upper case (its full
// upper-case mapping in the root locale, which may be longer) and the rest
// unchanged.
std::string capitalised(std::string_view text);

// sentence makes a sentence for a person of a component's lower-case text:
// trimmed of white space, its first character in upper case and a full stop
// at the end unless it ends in one; empty for a blank text.
std::string sentence(std::string_view text);

}  // namespace vellacort::kit::Text
