// Feeds arbitrary text to the three base64 decoders, and arbitrary bytes
// to the encoder. Beyond never crashing: a text the strict decoder accepts
// is the one text of its bytes, so encoding them gives it back; the
// forgiving decoders read every strict text as the strict one does (the
// URL-safe one also once "+" and "/" are written "-" and "_"); the lenient
// one never fails and the URL-safe one fails exactly when its letter count
// leaves a remainder of 1; and whatever is encoded decodes back, strictly
// or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/Base64.hpp"

namespace kit = vellacort::kit;

namespace {

using vellacort::fuzz::check;

bool isUrlSafeLetter(char c) { return kit::Base64::isLetter(c) || c == '-' || c == '_'; }

void checkText(std::string_view text) {
  const auto letters = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), kit::Base64::isLetter));
  const auto lenient = kit::Base64::decodeLenient(text);
  check(lenient.size() == (letters - (letters % 4 == 1 ? 1 : 0)) * 3 / 4);
  const auto urlLetters = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isUrlSafeLetter));
  const auto urlSafe = kit::Base64::decodeUrlSafe(text);
  check(urlSafe.has_value() != (urlLetters % 4 == 1));

  const auto strict = kit::Base64::decode(text);
  const auto secret = kit::Base64::decodeSecret(text);
  check(strict.has_value() == secret.has_value());
  if (!strict) {
    return;
  }
  check(std::ranges::equal(*strict, secret->view()) && kit::Base64::encode(*strict) == text && lenient == *strict &&
        urlSafe == strict);
  std::string translated(text);
  std::replace(translated.begin(), translated.end(), '+', '-');
  std::replace(translated.begin(), translated.end(), '/', '_');
  check(kit::Base64::decodeUrlSafe(translated) == strict);
}

void checkBytes(std::span<const std::uint8_t> bytes) {
  const std::string text = kit::Base64::encode(bytes);
  const vellacort::crypto::Bytes in(bytes.begin(), bytes.end());
  check(kit::Base64::decode(text) == in && kit::Base64::decodeLenient(text) == in &&
        kit::Base64::decodeUrlSafe(text) == in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkText(std::string_view(reinterpret_cast<const char*>(data), size));
  checkBytes(std::span(data, size));
  return 0;
}
