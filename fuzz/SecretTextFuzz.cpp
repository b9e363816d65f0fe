// Feeds arbitrary bytes to SecretText::take, the reader of a sealed call
// that keeps the device secret out of JSON values, and checks it reads
// exactly as the kit's JSON reader does: it refuses what the reader
// refuses, its value is the reader's with the member taken out, and the
// secret it gives is the text the reader finds under that key. The first
// byte picks whether an object may name one key twice.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/JsonReader.hpp"
#include "kit/SecretText.hpp"

using namespace vellacort;
using vellacort::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  kit::JsonReader::Options options;
  options.duplicateKeys = (data[0] & 1) == 0;
  const std::span<const std::uint8_t> text(data + 1, size - 1);
  constexpr std::string_view kKey = "device_secret";

  std::optional<nlohmann::json> read;
  try {
    read = kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), options);
  } catch (const kit::JsonReadError&) {
  }
  std::optional<kit::SecretText::Taken> taken;
  try {
    taken = kit::SecretText::take(text, kKey, options);
  } catch (const kit::JsonReadError&) {
  }
  check(read.has_value() == taken.has_value());
  if (!read) {
    return 0;
  }
  nlohmann::json expected = *read;
  std::optional<std::string> secret;
  if (expected.is_object()) {
    if (const auto found = expected.find(kKey); found != expected.end()) {
      if (found->is_string()) {
        secret = found->get<std::string>();
      }
      expected.erase(found);
    }
  }
  check(expected == taken->rest);
  check(secret.has_value() == taken->secret.has_value());
  if (secret) {
    check(*secret == std::string_view(reinterpret_cast<const char*>(taken->secret->data()), taken->secret->size()));
  }
  return 0;
}
