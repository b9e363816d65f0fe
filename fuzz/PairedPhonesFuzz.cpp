// Feeds arbitrary bytes to the app's reader of a home's "devices.json",
// which gives a count only for a whole list of records that each name their
// phone, and otherwise nothing: a count it gives is that list's length, and
// the list written back reads as the same count.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Check.hpp"
#include "app/core/PairedPhones.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vellacort::fuzz::check;
  namespace PairedPhones = vellacort::app::PairedPhones;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto count = PairedPhones::fromText(text);
  if (!count) {
    return 0;
  }
  check(*count >= 0);
  const nlohmann::json records = nlohmann::json::parse(text, nullptr, false);
  check(records.is_array() && static_cast<std::size_t>(*count) == records.size());
  for (const auto& record : records) {
    check(record.is_object() && record.contains("deviceID") && record["deviceID"].is_string());
  }
  check(PairedPhones::fromText(records.dump()) == count);
  return 0;
}
