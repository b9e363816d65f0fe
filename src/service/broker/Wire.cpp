#include "service/broker/Wire.hpp"

#include "service/broker/UrlParts.hpp"

namespace vellacort::service {

std::string Wire::netloc() const {
  const int standard = scheme == "https" ? 443 : 80;
  if (port == standard) {
    return host;
  }
  return host + ":" + std::to_string(port);
}

std::optional<std::string> Wire::url() const {
  std::string text = scheme + "://" + netloc() + path;
  auto parts = UrlParts::split(text);
  if (!parts || parts->scheme != scheme || parts->userinfo || parts->fragment || parts->host.empty()) {
    return std::nullopt;
  }
  std::string pathAndQuery = parts->path;
  if (parts->query) {
    pathAndQuery += "?" + *parts->query;
  }
  // The host and port must come back as they were put in, and the path
  // must go out unchanged: otherwise the text would name another call.
  if (parts->host != host || parts->portNumber().value_or(port) != port || pathAndQuery != path ||
      UrlParts::pathProblem(path) != UrlParts::PathProblem::none) {
    return std::nullopt;
  }
  return text;
}

}  // namespace vellacort::service
