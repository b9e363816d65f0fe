#include "service/broker/GraphMail.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/Text.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/UrlParts.hpp"

namespace vellacort::service::GraphMail {

bool isGraphHost(std::string_view host) {
  // A name with its root's dot is the same host to the resolver.
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  static constexpr std::string_view kHosts[] = {"graph.microsoft.com", "canary.graph.microsoft.com",
                                                "graph.microsoft.us", "dod-graph.microsoft.us",
                                                "microsoftgraph.chinacloudapi.cn"};
  return std::find(std::begin(kHosts), std::end(kHosts), host) != std::end(kHosts);
}

void refuseMime(const Wire& wire) {
  if (!isGraphHost(wire.host) || wire.method != "POST" || wire.body.empty()) {
    return;
  }
  // Graph reads its paths in any letter case.
  const std::vector<std::string> segments = UrlParts::segments(wire.path);
  const bool mail =
      std::any_of(segments.begin(), segments.end(), [](const std::string& segment) { return segment == "messages"; }) ||
      (!segments.empty() && segments.back() == "sendmail");
  const auto found = wire.headers.find("content-type");
  if (!mail || found == wire.headers.end()) {
    return;
  }
  const std::string_view declared = kit::Text::trimAsciiBlanks(found->second);
  const std::string media = crypto::asciiLower(kit::Text::trimAsciiBlanks(declared.substr(0, declared.find(';'))));
  if (declared.empty() || (media == "application/json" && declared.find(',') == std::string_view::npos)) {
    return;
  }
  throw ServiceError::refused(
      "Microsoft Graph reads a mail sent as " + std::string(declared) +
      " as a Base64 MIME message, which the phone could show only as Base64 \u2014 send the JSON form as "
      "application/json, {\"message\": {\"subject\": ..., \"body\": ..., \"toRecipients\": [...]}}, whose "
      "recipients the phone shows");
}

}  // namespace vellacort::service::GraphMail
