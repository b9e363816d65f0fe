// Feeds arbitrary text to the URL splitter and to the broker's url rule.
// The splitter must lose nothing (its parts join back to the very text), and
// whatever the url rule admits must be a call that goes out exactly as it
// was read: a url the wire rebuilds unchanged, with nothing libcurl would
// re-encode and no dot segment a server would resolve past a pinned path.
// The segments a lenient server would route are never empty and hold no
// separator and no capital.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/RequestScreen.hpp"
#include "service/broker/UrlParts.hpp"
#include "service/broker/Wire.hpp"

using namespace vellacort::service;
using vellacort::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parts = UrlParts::split(text);
  check(!parts || parts->join() == text);
  // A path's segments as a lenient server routes them: none empty, none
  // holding a separator, none with a capital letter.
  for (const std::string& segment : UrlParts::segments(text)) {
    check(!segment.empty() && segment.find_first_of("/\\;ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
  }

  static const Pins pins = [] {
    Pins out;
    out.hosts = {"api.example.com"};
    out.methods = {"GET"};
    out.scheme = "https";
    out.authKind = "header";
    out.header = "authorization";
    out.valueTemplate = "Bearer {value}";
    return out;
  }();
  const nlohmann::json value = text;
  RequestScreen::UrlSplit split;
  try {
    split = RequestScreen::url(&value, pins, "http.request");
  } catch (const ServiceError&) {
    return 0;
  }
  check(parts && split.scheme == "https" && !split.path.empty());
  const Wire wire{"GET", split.scheme, split.host, split.port, split.path, {}, "", "x"};
  const auto url = wire.url();
  // An empty host is refused later, by the pins; anything else must go out.
  check(split.host.empty() || (url && UrlParts::pathProblem(split.path) == UrlParts::PathProblem::none));
  if (url) {
    const auto again = UrlParts::split(*url);
    check(again && again->host == split.host && again->join() == *url);
  }
  return 0;
}
