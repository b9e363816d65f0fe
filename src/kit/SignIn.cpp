#include "kit/SignIn.hpp"

#include <algorithm>

#include "crypto/Ascii.hpp"
#include "kit/UriSyntax.hpp"

namespace vellacort::kit::SignIn {
namespace {

// isHttpsPort tells whether `digits` is a port number that means 443; an empty
// port is no port at all.
bool isHttpsPort(std::string_view digits) {
  const auto firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string_view::npos) {
    return false;  // 0, 00, ...
  }
  return digits.substr(firstNonZero) == "443";
}

}  // namespace

std::optional<std::string> host(std::string_view text) {
  // A sign-in address is read by RFC 3986's grammar alone: anything it does
  // not allow makes the address unusable, rather than being guessed at.
  const auto parts = UriSyntax::split(text);
  if (!parts || crypto::asciiLower(parts->scheme) != "https" || !parts->hasAuthority) {
    return std::nullopt;
  }
  // The path, query and fragment are ignored, but must still be well formed.
  if (!UriSyntax::isSpelled(parts->path, UriSyntax::isPathChar) ||
      (parts->query && !UriSyntax::isSpelled(*parts->query, UriSyntax::isQueryChar)) ||
      (parts->fragment && !UriSyntax::isSpelled(*parts->fragment, UriSyntax::isQueryChar))) {
    return std::nullopt;
  }
  // A user (and perhaps a password) before the host, or an address literal,
  // is never a site's name.
  if (parts->userinfo || parts->host.empty() || parts->host.front() == '[') {
    return std::nullopt;
  }
  if (parts->port && !parts->port->empty() && !isHttpsPort(*parts->port)) {
    return std::nullopt;
  }
  std::string out = crypto::asciiLower(parts->host);
  if (out.find('.') == std::string::npos || out.front() == '.' || out.back() == '.') {
    return std::nullopt;
  }
  const bool plain = std::all_of(out.begin(), out.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || UriSyntax::isDigit(c) || c == '-' || c == '.';
  });
  if (!plain) {
    return std::nullopt;
  }
  return out;
}

bool isName(std::string_view text) {
  if (text.empty() || text.size() > 64) {
    return false;
  }
  const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || UriSyntax::isDigit(c); };
  if (!lowerOrDigit(text[0])) {
    return false;
  }
  return std::all_of(text.begin() + 1, text.end(),
                     [&](char c) { return lowerOrDigit(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace vellacort::kit::SignIn
