#include "kit/SignIn.hpp"

#include <algorithm>

#include "crypto/Ascii.hpp"
#include "crypto/Hex.hpp"

namespace vellacort::kit::SignIn {
namespace {

// The character classes of RFC 3986's generic syntax. A sign-in address is
// read by that grammar alone: anything it does not allow makes the address
// unusable, rather than being guessed at.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
         c == ';' || c == '=';
}

// matches tells whether every character of `part` is allowed by `allowed`
// or starts a percent-encoded octet.
template <typename Allowed>
bool matches(std::string_view part, Allowed allowed) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      if (i + 2 >= part.size() || !crypto::isHexDigit(part[i + 1]) || !crypto::isHexDigit(part[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// isHttpsPort tells whether `digits` is a port number that means 443; an empty
// port is no port at all.
bool isHttpsPort(std::string_view digits) {
  if (!std::all_of(digits.begin(), digits.end(), isDigit)) {
    return false;
  }
  const auto firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string_view::npos) {
    return false;  // 0, 00, ...
  }
  return digits.substr(firstNonZero) == "443";
}

}  // namespace

std::optional<std::string> host(std::string_view text) {
  // scheme ":" "//" authority path-abempty [ "?" query ] [ "#" fragment ]
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  const std::string_view scheme = text.substr(0, colon);
  if (!isAlpha(scheme[0]) || !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  if (crypto::asciiLower(scheme) != "https") {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    return std::nullopt;
  }
  rest.remove_prefix(2);
  const auto authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  // The path, query and fragment are ignored, but must still be well formed.
  const auto fragmentAt = tail.find('#');
  const std::string_view beforeFragment = tail.substr(0, fragmentAt);
  const auto queryAt = beforeFragment.find('?');
  const std::string_view path = beforeFragment.substr(0, queryAt);
  const auto isQueryChar = [](char c) { return isPchar(c) || c == '/' || c == '?'; };
  if (!matches(path, [](char c) { return isPchar(c) || c == '/'; })) {
    return std::nullopt;
  }
  if (queryAt != std::string_view::npos && !matches(beforeFragment.substr(queryAt + 1), isQueryChar)) {
    return std::nullopt;
  }
  if (fragmentAt != std::string_view::npos && !matches(tail.substr(fragmentAt + 1), isQueryChar)) {
    return std::nullopt;
  }

  // Any "@" means a user (and perhaps a password) before the host.
  if (authority.find('@') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view hostPart = authority;
  if (!hostPart.empty() && hostPart[0] == '[') {
    return std::nullopt;  // an address literal is never a site's name
  }
  const auto portColon = hostPart.rfind(':');
  if (portColon != std::string_view::npos) {
    const std::string_view port = hostPart.substr(portColon + 1);
    if (!port.empty() && !isHttpsPort(port)) {
      return std::nullopt;
    }
    hostPart = hostPart.substr(0, portColon);
  }
  if (hostPart.empty() || !matches(hostPart, [](char c) { return isUnreserved(c) || isSubDelim(c); })) {
    return std::nullopt;
  }
  std::string out = crypto::asciiLower(hostPart);
  if (out.find('.') == std::string::npos || out.front() == '.' || out.back() == '.') {
    return std::nullopt;
  }
  const bool plain = std::all_of(out.begin(), out.end(),
                                 [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '.'; });
  if (!plain) {
    return std::nullopt;
  }
  return out;
}

bool isName(std::string_view text) {
  if (text.empty() || text.size() > 64) {
    return false;
  }
  const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c); };
  if (!lowerOrDigit(text[0])) {
    return false;
  }
  return std::all_of(text.begin() + 1, text.end(),
                     [&](char c) { return lowerOrDigit(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace vellacort::kit::SignIn
