#pragma once
// Graphemes measures and cuts text the way a person sees it: by
// user-perceived characters (extended grapheme clusters). Request fields,
// header values, ids and notices state their length limits in this unit; a
// clipped journal value or agent reply never splits an emoji or an accented
// letter; a word limit counts what is shown. "é" written as e plus a
// combining accent, a family emoji joined by zero-width joiners, a flag and
// CR LF are each one character, whatever their bytes or code points.
//
// Segmentation is ICU's. Where ICU cannot segment (its rules fail to load,
// or a text of 2 GiB or more, past what it takes), every call counts code
// points instead, all four the same way. Code points are the one sensible
// fallback: a character is at least one code point, so a count is never
// below the true one and no limit is passed unnoticed, and a cut never falls
// inside a code point, as a cut by bytes would. Ill-formed UTF-8 reads as
// ICU reads it: each maximal ill-formed part is one U+FFFD, so one
// character. What split and clip return is valid UTF-8, with U+FFFD for
// those parts. Every call stops once it has what it needs, so a huge text
// costs no more than its first few characters.
// Pure; callable from any thread.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::kit::Graphemes {

// count is the number of user-perceived characters in the UTF-8 `text`.
std::size_t count(std::string_view text);

// atMost is true when `text` has at most `limit` characters. It answers
// from the byte length when that settles it and stops segmenting once the
// limit is passed, so checking a huge text against a small limit is cheap.
bool atMost(std::string_view text, std::size_t limit);

// split returns the characters of `text`, in order, at most `limit` of them.
std::vector<std::string> split(std::string_view text, std::size_t limit = std::numeric_limits<std::size_t>::max());

// clip returns the first `count` characters of `text`, or all of it when it
// has no more than that.
std::string clip(std::string_view text, std::size_t count);

}  // namespace vellacort::kit::Graphemes
