/*
 * Joins, splits, trims and capitalises UTF-8 text. The two Unicode trims share one template that
 * reads scalars through Utf8::next and lets ICU's character classes decide what to drop, while
 * splitting and the ASCII trim compare bytes alone. A sentence is built by trimming white space
 * and then capitalising what is left. Results returned as views borrow the caller's buffer, so
 * that buffer must outlive them.
 */
#include "kit/Text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "kit/Utf8.hpp"

namespace vellacort::kit::Text {
namespace {

constexpr std::string_view kAsciiBlanks = " \t";

// trim drops the scalars `drop` accepts from both ends of `text`. An
// ill-formed part reads as U+FFFD, which no caller drops, so trimming stops
// there.
template <typename Drop>
std::string_view trim(std::string_view text, Drop drop) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!drop(Utf8::next(text, start, length))) {
      break;
    }
    start += length;
  }
  // Walking forward finds the end of the last kept scalar without reading
  // UTF-8 backwards.
  std::size_t end = start;
  // For "a b " the end moves to 1 after "a", stays there over the inner space, moves to 3 after
  // "b" and stays over the last space, giving "a b". When everything was dropped above, start is
  // already the size and the result is empty.
  for (std::size_t at = start; at < text.size();) {
    std::size_t length = 0;
    const char32_t scalar = Utf8::next(text, at, length);
    at += length;
    if (!drop(scalar)) {
      end = at;
    }
  }
  return text.substr(start, end - start);
}

}  // namespace

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += items[i];
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    // With no separator left, at is npos and this takes the whole remainder, so "a,,b" gives "a",
    // "" and "b", and an empty text gives one empty piece. An empty separator would match at 0 and
    // remove nothing, so the loop would never end.
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(at + separator.size());
  }
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string_view trimBlanks(std::string_view text) {
  // ICU's blank is exactly the tab and the space separators (Zs).
  return trim(text, [](char32_t c) { return u_isblank(static_cast<UChar32>(c)) != 0; });
}

std::string_view trimAsciiBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kAsciiBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  // Both searches succeed here because a non-blank byte exists. For "  ab " first is 2 and last is
  // 3, so the length is 2.
  return text.substr(first, text.find_last_not_of(kAsciiBlanks) - first + 1);
}

std::string_view trimWhitespace(std::string_view text) {
  return trim(text, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
}

std::string_view firstPiece(std::string_view text, char separator) {
  const std::size_t start = text.find_first_not_of(separator);
  if (start == std::string_view::npos) {
    return text;
  }
  const std::size_t end = text.find(separator, start);
  // For "//a/b" split at "/", start is 2 and end is 3, which gives "a".
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string capitalised(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  std::size_t length = 0;
  Utf8::next(text, 0, length);
  // Only the bytes of the first scalar go through ICU. Its upper case may be longer, as "ß"
  // becomes "SS", so the result is built anew instead of changed in place.
  icu::UnicodeString first =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(length)));
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text.substr(length));
  return out;
}

std::string sentence(std::string_view text) {
  const std::string_view trimmed = trimWhitespace(text);
  if (trimmed.empty()) {
    return {};
  }
  std::string out = capitalised(trimmed);
  // The trimmed text was not empty, so out has a last byte to look at.
  if (out.back() != '.') {
    out.push_back('.');
  }
  return out;
}

}  // namespace vellacort::kit::Text
