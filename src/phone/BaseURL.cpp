/*
 * Checks and joins URL text by its characters, without looking up or splitting out a host.
 * fromAddress settles the scheme first and then runs the whole text through urlCharacter, so a
 * scheme it added itself meets the same tests as a typed one.
 */
#include "phone/BaseURL.hpp"

#include "kit/Text.hpp"
#include "phone/Percent.hpp"

namespace vellacort::phone::BaseURL {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool urlCharacter(char c) {
  // Where char is signed, bytes from 0x80 up would be negative; as unsigned they fall under the
  // second test.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) {
    return false;
  }
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

std::optional<std::string> fromAddress(std::string_view address) {
  std::string text(kit::Text::trimBlanks(address));
  if (text.find("://") == std::string::npos) {
    text.insert(0, "http://");
  }
  const std::size_t colon = text.find("://");
  // "://host" has its separator at 0, an empty scheme, and gives nothing.
  if (colon == 0 || !isAlpha(text[0])) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  for (const char c : text) {
    if (!urlCharacter(c)) {
      return std::nullopt;
    }
  }
  return text;
}

std::string appending(std::string_view base, std::string_view path) {
  std::string url(base);
  if (url.empty() || url.back() != '/') {
    url.push_back('/');
  }
  url.append(path);
  return url;
}

std::string segment(std::string_view text) { return Percent::encode(text); }

}  // namespace vellacort::phone::BaseURL
