#include "service/broker/GmailAddress.hpp"

#include <string>
#include <vector>

#include "service/broker/UrlParts.hpp"

namespace vellacort::service::GmailAddress {
namespace {

bool isUnder(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

bool isGoogleHost(std::string_view host) {
  // A name with its root's dot is the same host to the resolver.
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  return isUnder(host, "googleapis.com") || isUnder(host, "clients6.google.com");
}

Address of(const Wire& wire) {
  if (!isGoogleHost(wire.host) || wire.method == "GET" || wire.method == "DELETE" || wire.method == "HEAD") {
    return {};
  }
  const std::vector<std::string> segments = UrlParts::segments(wire.path);
  if (!segments.empty() && segments[0] == "batch" && (segments.size() == 1 || segments[1] == "gmail")) {
    // The batch endpoints of other APIs carry only their own API's calls.
    return {Kind::batch, false};
  }
  const bool upload = !segments.empty() && segments[0] == "upload";
  // After an "upload": gmail, the version, users, the user, then the call.
  const std::size_t at = upload ? 1 : 0;
  if (segments.size() < at + 5 || segments[at] != "gmail" || segments[at + 2] != "users") {
    return {};
  }
  const std::vector<std::string> call(segments.begin() + static_cast<std::ptrdiff_t>(at + 4), segments.end());
  if (call == std::vector<std::string>{"messages", "send"}) {
    return {Kind::send, upload};
  }
  if (call.size() == 2 && call[0] == "drafts" && call[1] == "send") {
    return {Kind::draftSend, upload};
  }
  if (!call.empty() && call.size() <= 2 && call[0] == "drafts") {
    return {Kind::draft, upload};
  }
  return {};
}

}  // namespace vellacort::service::GmailAddress
