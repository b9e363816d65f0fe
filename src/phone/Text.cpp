/*
 * Trims and capitalises UTF-8 text one scalar at a time, with ICU deciding what white space and
 * upper case are.
 */
#include "phone/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "kit/Utf8.hpp"

namespace vellacort::phone::Text {
namespace {

template <typename Drop>
std::string_view trim(std::string_view text, Drop drop) {
  // Walk forward over dropped scalars, then find the end of the last kept one.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    const char32_t scalar = kit::Utf8::next(text, start, length);
    if (!drop(scalar)) {
      break;
    }
    start += length;
  }
  std::size_t end = start;
  std::size_t at = start;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t scalar = kit::Utf8::next(text, at, length);
    at += length;
    // end moves only past kept scalars, so inner blanks stay: in " a b " start is 1, end stops at
    // 4 and the result is "a b".
    if (!drop(scalar)) {
      end = at;
    }
  }
  return text.substr(start, end - start);
}

}  // namespace

// The result is a view into the caller's buffer and must not outlive it.
std::string_view trimWhitespace(std::string_view text) {
  return trim(text, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
}

std::string capitalised(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  std::size_t length = 0;
  kit::Utf8::next(text, 0, length);
  icu::UnicodeString first =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(length)));
  // The root locale keeps the result independent of the phone's language; Turkish rules would give
  // "i" a dotted capital.
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text.substr(length));
  return out;
}

}  // namespace vellacort::phone::Text
