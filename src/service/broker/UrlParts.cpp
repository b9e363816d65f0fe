#include "service/broker/UrlParts.hpp"

#include "crypto/Ascii.hpp"
#include "crypto/Hex.hpp"
#include "kit/UriSyntax.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::service {
namespace {

// isPort tells whether the digits after a host's ":" name a port from 0 to
// 65535; none at all is the default port.
bool isPort(std::string_view digits) {
  if (digits.empty()) {
    return true;
  }
  const auto value = platform::Decimal::readUnsigned(digits);
  return digits.size() <= 5 && value && *value <= 65535;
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
  const auto parts = kit::UriSyntax::split(text);
  if (!parts || (parts->port && !isPort(*parts->port))) {
    return std::nullopt;
  }
  const auto copied = [](const std::optional<std::string_view>& part) {
    return part ? std::optional<std::string>(*part) : std::nullopt;
  };
  return UrlParts{
      .scheme = std::string(parts->scheme),
      .userinfo = copied(parts->userinfo),
      .hasAuthority = parts->hasAuthority,
      .host = std::string(parts->host),
      .port = copied(parts->port),
      .path = std::string(parts->path),
      .query = copied(parts->query),
      .fragment = copied(parts->fragment),
  };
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
  // split let through only ports from 0 to 65535.
  return static_cast<int>(platform::Decimal::readUnsigned(*port).value_or(0));
}

UrlParts::PathProblem UrlParts::pathProblem(std::string_view pathAndQuery) {
  for (const char c : pathAndQuery) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      return PathProblem::spaceOrControl;
    }
  }
  // RFC 3986 pchar, "/" and "?"; the "#" of a fragment never reaches here.
  if (!kit::UriSyntax::isSpelled(pathAndQuery, kit::UriSyntax::isQueryChar)) {
    return PathProblem::unusable;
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

std::vector<std::string> UrlParts::segments(std::string_view pathAndQuery) {
  const std::string_view path = pathAndQuery.substr(0, pathAndQuery.find('?'));
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && crypto::hexDigitValue(path[i + 1]) >= 0 &&
        crypto::hexDigitValue(path[i + 2]) >= 0) {
      decoded += static_cast<char>(crypto::hexDigitValue(path[i + 1]) * 16 + crypto::hexDigitValue(path[i + 2]));
      i += 2;
      continue;
    }
    decoded += path[i];
  }
  std::vector<std::string> out;
  std::string segment;
  bool inParameters = false;
  auto close = [&] {
    if (!segment.empty()) {
      out.push_back(crypto::asciiLower(segment));
    }
    segment.clear();
    inParameters = false;
  };
  for (const char c : decoded) {
    if (c == '/' || c == '\\') {
      close();
    } else if (c == ';') {
      inParameters = true;
    } else if (!inParameters) {
      segment += c;
    }
  }
  close();
  return out;
}

}  // namespace vellacort::service
