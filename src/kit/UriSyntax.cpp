/*
 * Splits a URI reference from left to right by RFC 3986's delimiters, cutting each component off
 * the front of a shrinking view. The scheme goes first, then the authority with its user, host and
 * port, then path, query and fragment. That order matters, since each step relies on the earlier
 * delimiters being gone. The character tests serve both the split and callers, who pass them to
 * isSpelled to judge the components left unchecked.
 */
#include "kit/UriSyntax.hpp"

#include <algorithm>

#include "crypto/Hex.hpp"

namespace vellacort::kit::UriSyntax {
namespace {

// isIpLiteralBody tells whether `text` may stand between "[" and "]" (an
// IPv6 address or a future form), checked for its alphabet only.
bool isIpLiteralBody(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

}  // namespace

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The view's length leaves out the literal's closing NUL, so a NUL byte is not taken for a
// delimiter.
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

bool isPathChar(char c) { return isPchar(c) || c == '/'; }

bool isQueryChar(char c) { return isPchar(c) || c == '/' || c == '?'; }

bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }

bool isEscapeAt(std::string_view text, std::size_t at) {
  // The bound is tested first, so both digit reads stay inside the text: in "%4" at 0, 2 < 2 fails
  // and nothing is read.
  return at + 2 < text.size() && text[at] == '%' && crypto::isHexDigit(text[at + 1]) &&
         crypto::isHexDigit(text[at + 2]);
}

bool isSpelled(std::string_view text, bool (*allowed)(char)) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (!isEscapeAt(text, i)) {
        return false;
      }
      // Passes the two hex digits; the loop's own step passes the "%".
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  return !text.empty() && isAlpha(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<Parts> split(std::string_view text) {
  Parts out;
  std::string_view rest = text;

  // The earliest delimiter decides: "a/b:c" stops at "/" and has no scheme, while ":x" offers an
  // empty scheme and is refused.
  const auto first = rest.find_first_of(":/?#");
  if (first != std::string_view::npos && rest[first] == ':') {
    // A colon before any "/", "?" or "#" ends a scheme; a relative
    // reference may not hold one in its first segment.
    if (!isScheme(rest.substr(0, first))) {
      return std::nullopt;
    }
    out.scheme = rest.substr(0, first);
    rest.remove_prefix(first + 1);
  }

  if (rest.starts_with("//")) {
    out.hasAuthority = true;
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);

    // The user part must be cut off before the port is looked for, because it may hold a ":"
    // itself. "a:b@h:1" gives the user "a:b", the host "h" and the port "1".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos || !isIpLiteralBody(authority.substr(1, close - 1))) {
        return std::nullopt;
      }
      out.host = authority.substr(0, close + 1);
      authority.remove_prefix(close + 1);
      // Only a port may follow the "]". The colons inside the brackets are already behind, so they
      // are not mistaken for its start.
      if (!authority.empty() && authority.front() != ':') {
        return std::nullopt;
      }
    } else {
      out.host = authority.substr(0, authority.find(':'));
      authority.remove_prefix(out.host.size());
      if (!isSpelled(out.host, isRegNameChar)) {
        return std::nullopt;
      }
    }
    if (!authority.empty()) {
      authority.remove_prefix(1);  // the ":"
      // An empty run passes, so "h:" has a port that is present but empty. "h:80:1" fails on its
      // second colon.
      if (!std::all_of(authority.begin(), authority.end(), isDigit)) {
        return std::nullopt;
      }
      out.port = authority;
    }
  }

  const auto pathEnd = rest.find_first_of("?#");
  out.path = rest.substr(0, pathEnd);
  rest.remove_prefix(pathEnd == std::string_view::npos ? rest.size() : pathEnd);
  if (rest.starts_with('?')) {
    const auto queryEnd = rest.find('#');
    // The count leaves out the "?": for "?a=1#f" queryEnd is 4, and 3 bytes from 1 give "a=1".
    out.query = rest.substr(1, queryEnd == std::string_view::npos ? std::string_view::npos : queryEnd - 1);
    rest.remove_prefix(queryEnd == std::string_view::npos ? rest.size() : queryEnd);
  }
  // What remains is empty or starts at the first "#", so any later "?" or "#" belongs to the
  // fragment.
  if (rest.starts_with('#')) {
    out.fragment = rest.substr(1);
  }
  return out;
}

}  // namespace vellacort::kit::UriSyntax
