#include "service/broker/UrlParts.hpp"

#include <algorithm>
#include <charconv>

#include "crypto/Hex.hpp"

namespace vellacort::service {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) {
    return false;
  }
  for (const char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// percentAt tells whether text[at] starts a percent escape: "%" and two hex digits.
bool percentAt(std::string_view text, std::size_t at) {
  return text[at] == '%' && at + 2 < text.size() && crypto::isHexDigit(text[at + 1]) &&
         crypto::isHexDigit(text[at + 2]);
}

// isRegName: unreserved characters, sub-delimiters and percent escapes.
bool isRegName(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (!percentAt(text, i)) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c)) {
      return false;
    }
  }
  return true;
}

// isIpLiteralBody: what may stand between "[" and "]" (an IPv6 address or
// a future form), checked for its alphabet only.
bool isIpLiteralBody(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':') {
      return false;
    }
  }
  return true;
}

bool isPort(std::string_view text) {
  if (text.empty()) {
    return true;  // "host:" is allowed and means the default port
  }
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), isDigit)) {
    return false;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= 65535;
}

// isDotSegment tells whether a path segment means "." or ".." to a server
// that decodes escapes: with %2e read as "." and %2f and %5c read as
// separators, one of its pieces is "." or "..". A piece's parameters (from
// ";" on, literal or %3b) are left out first, since servers that strip path
// parameters resolve "..;x" as "..".
bool isDotSegment(std::string_view segment) {
  std::string piece;
  bool inParameters = false;
  auto dots = [&piece] { return piece == "." || piece == ".."; };
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%' && i + 2 < segment.size()) {
      const char a = segment[i + 1];
      const char b = static_cast<char>(segment[i + 2] | 0x20);
      if (a == '2' && b == 'e') {
        c = '.';
        i += 2;
      } else if ((a == '2' && b == 'f') || (a == '5' && b == 'c')) {
        if (dots()) {
          return true;
        }
        piece.clear();
        inParameters = false;
        i += 2;
        continue;
      } else if (a == '3' && b == 'b') {
        c = ';';
        i += 2;
      }
    }
    if (c == ';') {
      inParameters = true;
    }
    if (!inParameters) {
      piece += c;
    }
  }
  return dots();
}

}  // namespace

std::optional<UrlParts> UrlParts::split(std::string_view text) {
  UrlParts out;
  std::string_view rest = text;

  const auto first = rest.find_first_of(":/?#");
  if (first != std::string_view::npos && rest[first] == ':') {
    // A colon before any "/", "?" or "#" ends a scheme; a relative
    // reference may not hold one in its first segment.
    if (!isScheme(rest.substr(0, first))) {
      return std::nullopt;
    }
    out.scheme = std::string(rest.substr(0, first));
    rest.remove_prefix(first + 1);
  }

  if (rest.starts_with("//")) {
    out.hasAuthority = true;
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos || !isIpLiteralBody(authority.substr(1, close - 1))) {
        return std::nullopt;
      }
      host = authority.substr(0, close + 1);
      authority.remove_prefix(close + 1);
      if (!authority.empty() && authority.front() != ':') {
        return std::nullopt;
      }
    } else {
      host = authority.substr(0, authority.find(':'));
      authority.remove_prefix(host.size());
      if (!isRegName(host)) {
        return std::nullopt;
      }
    }
    if (!authority.empty()) {
      authority.remove_prefix(1);  // the ":"
      if (!isPort(authority)) {
        return std::nullopt;
      }
      out.port = std::string(authority);
    }
    out.host = std::string(host);
  }

  const auto pathEnd = rest.find_first_of("?#");
  out.path = std::string(rest.substr(0, pathEnd));
  rest.remove_prefix(pathEnd == std::string_view::npos ? rest.size() : pathEnd);
  if (rest.starts_with('?')) {
    const auto queryEnd = rest.find('#');
    out.query = std::string(rest.substr(1, queryEnd == std::string_view::npos ? std::string_view::npos : queryEnd - 1));
    rest.remove_prefix(queryEnd == std::string_view::npos ? rest.size() : queryEnd);
  }
  if (rest.starts_with('#')) {
    out.fragment = std::string(rest.substr(1));
  }
  return out;
}

std::string UrlParts::join() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (hasAuthority) {
    out += "//";
    if (userinfo) {
      out += *userinfo;
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += *port;
    }
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<int> UrlParts::portNumber() const {
  if (!port || port->empty()) {
    return std::nullopt;
  }
  int value = 0;
  std::from_chars(port->data(), port->data() + port->size(), value);
  return value;
}

UrlParts::PathProblem UrlParts::pathProblem(std::string_view pathAndQuery) {
  for (const char c : pathAndQuery) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      return PathProblem::spaceOrControl;
    }
  }
  for (std::size_t i = 0; i < pathAndQuery.size(); ++i) {
    const char c = pathAndQuery[i];
    if (c == '%') {
      if (!percentAt(pathAndQuery, i)) {
        return PathProblem::unusable;
      }
      i += 2;
      continue;
    }
    // RFC 3986 pchar, "/" and "?"; the "#" of a fragment never reaches here.
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':' && c != '@' && c != '/' && c != '?') {
      return PathProblem::unusable;
    }
  }
  std::string_view path = pathAndQuery.substr(0, pathAndQuery.find('?'));
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (isDotSegment(path.substr(0, slash))) {
      return PathProblem::unusable;
    }
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return PathProblem::none;
}

}  // namespace vellacort::service
