// Feeds arbitrary bytes to the reader that gives the phone a body as text:
// the first byte picks the reader (even: JSON, odd: a form), the rest is
// the body. Beyond never failing but with a refusal, what is shown is
// bounded UTF-8 that draws every character it holds (no control but the
// line feed, no direction control), answers the same twice, and reads, as
// JSON, as the body reads: the same JSON value, or the form's pairs in
// order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/Controls.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Ops.hpp"
#include "service/broker/ShownBody.hpp"

using vellacort::fuzz::check;
namespace service = vellacort::service;
namespace kit = vellacort::kit;

namespace {

// outcome is what the reader shows, "-" for nothing, or the refusal.
std::string outcome(bool form, std::string_view body) {
  try {
    const auto shown = form ? service::ShownBody::form(body) : service::ShownBody::json(body);
    return shown ? "shown " + *shown : "-";
  } catch (const service::ServiceError& e) {
    check(e.kind() == service::ServiceError::Kind::refused);
    return std::string("refused ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8193) {
    return 0;
  }
  const bool form = (data[0] & 1) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string first = outcome(form, body);
  check(first == outcome(form, body));
  if (!first.starts_with("shown ")) {
    return 0;
  }
  const std::string_view shown = std::string_view(first).substr(6);
  check(shown.size() <= service::ShownBody::kMaxShown);
  check(kit::Utf8::isWellFormed(shown));
  check(!kit::Controls::any(shown, kit::Controls::Set::c0ExceptLineFeed));
  kit::Utf8::forEachScalar(shown, [](char32_t scalar, std::string_view) { check(!kit::Controls::turnsRuns(scalar)); });
  const auto read = nlohmann::ordered_json::parse(shown);
  if (!form) {
    check(read == nlohmann::ordered_json::parse(body));
    return 0;
  }
  const auto pairs = service::Ops::parseQSL(body);
  check(read.is_object() && read.size() == pairs.size());
  std::size_t at = 0;
  for (const auto& [name, value] : read.items()) {
    check(name == pairs[at].first && value == pairs[at].second);
    ++at;
  }
  return 0;
}
