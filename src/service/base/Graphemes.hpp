#pragma once
// Graphemes counts user-perceived characters (extended grapheme clusters),
// the unit in which request fields, header values, ids and notices state
// their length limits: "é" written as e plus a combining accent, or a
// family emoji, is one character, whatever its bytes or code points.
// Segmentation is ICU's. Pure; callable from any thread.
#include <cstddef>
#include <string_view>

namespace vellacort::service::Graphemes {

// count is the number of user-perceived characters in the UTF-8 `text`.
// Ill-formed UTF-8 is counted as ICU reads it (each bad byte one character).
std::size_t count(std::string_view text);

// atMost is true when `text` has at most `limit` characters. It answers
// from the byte length when that settles it and stops segmenting once the
// limit is passed, so checking a huge text against a small limit is cheap.
bool atMost(std::string_view text, std::size_t limit);

}  // namespace vellacort::service::Graphemes
