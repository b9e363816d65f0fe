#pragma once
// Utf8 walks a text by Unicode scalar values, for the writers that escape
// some scalars and copy the rest byte for byte, and for the readers that
// refuse or repair bytes that are not UTF-8. Texts in this system are UTF-8;
// where a byte sequence is not, each maximal ill-formed part stands for one
// U+FFFD (as ICU reads it too), so a writer's output is always valid UTF-8.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellacort::kit::Utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// forEachScalar calls `visit(scalar, bytes)` for each scalar of `text` in
// order, where `bytes` is its UTF-8 form (kReplacement for an ill-formed part).
template <typename Visit>
void forEachScalar(std::string_view text, Visit&& visit);

// next reads the scalar at `text[at]`, sets `length` to the bytes it spans
// (at least 1) and returns it, or U+FFFD when the bytes there are ill-formed.
char32_t next(std::string_view text, std::size_t at, std::size_t& length);

// encode writes `scalar` (a scalar value, at most U+10FFFF) as UTF-8 at
// `out`, which has room for four bytes, and answers how many it wrote.
// It writes nowhere else, so a reader of a secret can wipe those bytes.
std::size_t encode(char32_t scalar, std::uint8_t* out);

// isWellFormed tells whether `text` is UTF-8 throughout: no overlong form,
// no surrogate, nothing above U+10FFFF and no sequence cut short. NUL is a
// character like any other. It reads `text` in place and copies nothing.
bool isWellFormed(std::string_view text);

// wellFormed returns `text` with each maximal ill-formed part replaced by
// U+FFFD, and every well-formed byte as it was.
std::string wellFormed(std::string_view text);

// isWhitespace tells whether `scalar` is one of the 29 white-space scalars
// (Unicode's White_Space property with the four information separators
// U+001C..U+001F) by which the named operations fold text and the style
// scorer splits it; one set, so both read a message alike.
bool isWhitespace(char32_t scalar);

template <typename Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t scalar = next(text, at, length);
    const auto bytes = text.substr(at, length);
    const bool wellFormed = scalar != 0xFFFD || bytes == kReplacement;
    visit(scalar, wellFormed ? bytes : kReplacement);
    at += length;
  }
}

}  // namespace vellacort::kit::Utf8
