// Feeds arbitrary bytes to the reader of a credential offer's plaintext.
// It must read exactly the JSON objects the general reader reads, and give
// each field it keeps as that reader sees it: texts byte for byte, the
// secret value included, and integers only where they are written as such.
// The end the offer names is then placed on this computer's clock with the
// input's "timing", if any, as an answer's stamps: it is nothing only
// without an end, else a second still to come, or a refusal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/JsonReader.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Approval.hpp"

namespace {

using vellacort::fuzz::check;
using vellacort::service::Approval::Offer;

// sameText checks one kept text against the general reader's value.
bool sameText(const std::optional<std::string>& kept, const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  const bool isText = found != object.end() && found->is_string();
  return kept.has_value() == isText && (!isText || *kept == found->get<std::string>());
}

bool sameInteger(const std::optional<std::int64_t>& kept, const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return !kept;
  }
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX) {
    return !kept;
  }
  return kept == found->get<std::int64_t>();
}

// nesting is the most brackets open at once, counted roughly (inside
// texts too), to keep inputs near the depth cap out of the comparison.
int nesting(std::string_view text) {
  int depth = 0;
  int most = 0;
  for (const char c : text) {
    depth += c == '[' || c == '{';
    most = depth > most ? depth : most;
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Offer> offer = vellacort::service::Approval::readOffer(std::span(data, size));

  std::optional<nlohmann::json> general;
  try {
    general = vellacort::kit::JsonReader::read(text);
  } catch (const std::exception&) {
  }
  const bool object = general && general->is_object();
  // The general reader stops at a NUL byte as if the text ended there; the
  // offer reader reads every byte it is given, and no JSON text holds one.
  if (text.find('\0') != std::string_view::npos) {
    check(!offer);
    return 0;
  }
  check(nesting(text) >= 500 || object == offer.has_value());
  if (!offer || !object) {
    return 0;
  }
  const auto value = general->find("value");
  const bool valueIsText = value != general->end() && value->is_string();
  check(offer->value.has_value() == valueIsText);
  if (valueIsText) {
    const auto& expected = value->get_ref<const std::string&>();
    const auto kept = offer->value->view();
    check(std::string_view(reinterpret_cast<const char*>(kept.data()), kept.size()) == expected);
  }
  check(sameText(offer->requestID, *general, "request_id") && sameText(offer->name, *general, "name") &&
        sameText(offer->kind, *general, "kind") && sameInteger(offer->holdSeconds, *general, "hold_seconds") &&
        sameInteger(offer->expiresAt, *general, "expires_at"));

  constexpr std::int64_t kNowMs = 1800000000500;
  const auto timing = general->find("timing");
  try {
    const std::optional<std::int64_t> end = vellacort::service::Approval::deadline(
        offer->expiresAt, timing == general->end() ? nlohmann::json() : *timing, kNowMs);
    check(end.has_value() == offer->expiresAt.has_value());
    check(!end || *end > kNowMs / 1000);
  } catch (const vellacort::service::ServiceError&) {
    check(offer->expiresAt.has_value());
  }
  return 0;
}
