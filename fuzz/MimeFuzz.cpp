// Feeds arbitrary bytes to the MIME reader as a whole message, to the
// encoded-word decoder as a header value and to the URL-safe Base64
// decoder as a "raw" text. Beyond never crashing: the nesting and part caps
// hold at every level, reading the same bytes twice gives the same answers
// (the same texts, or the same refusal),
// the encoded-word decoder agrees with the plain scan it shortcuts, and
// URL-safe Base64 is absent exactly when its digit count cannot be Base64.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "kit/Base64.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/EncodedWords.hpp"
#include "service/broker/Mime.hpp"

using vellacort::fuzz::check;
using vellacort::service::MIMEPart;
using vellacort::service::ServiceError;
namespace kit = vellacort::kit;
namespace EncodedWords = vellacort::service::EncodedWords;

namespace {

// The plain scan: each try found and decoded from scratch.
std::string plainDecode(std::string_view text) {
  std::string out;
  bool afterWord = false;
  std::size_t rest = 0;
  while (true) {
    const auto start = text.find("=?", rest);
    if (start == std::string_view::npos) {
      return out + std::string(text.substr(rest));
    }
    const auto first = text.find('?', start + 2);
    const auto second = first == std::string_view::npos ? first : text.find('?', first + 1);
    const auto end = second == std::string_view::npos ? second : text.find("?=", second + 1);
    const auto word =
        end == std::string_view::npos ? std::nullopt : EncodedWords::word(text.substr(start, end + 2 - start));
    if (!word) {
      out += text.substr(rest, start + 2 - rest);
      rest = start + 2;
      afterWord = false;
      continue;
    }
    // Only ASCII white space here: the decoder's Unicode set differs only
    // on scalars outside ASCII, which the check below skips.
    const std::string_view between = text.substr(rest, start - rest);
    if (!afterWord || between.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) {
      out += between;
    }
    out += *word;
    afterWord = true;
    rest = end + 2;
  }
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

void checkTree(const MIMEPart& part) {
  std::vector<MIMEPart> open{part};
  while (!open.empty()) {
    const MIMEPart current = std::move(open.back());
    open.pop_back();
    const auto parts = current.parts();
    check(current.depth <= MIMEPart::kMaxDepth && parts.size() <= MIMEPart::kMaxParts &&
          (current.depth != MIMEPart::kMaxDepth || parts.empty()) && parts == current.parts());
    for (const auto& child : parts) {
      check(child.depth == current.depth + 1);
      open.push_back(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const MIMEPart message = MIMEPart::parse(bytes);
  check(message == MIMEPart::parse(bytes));
  // A message the reader refuses is refused alike every time it is read.
  std::optional<std::string> refusal;
  try {
    checkTree(message);
  } catch (const ServiceError& error) {
    check(error.kind() == ServiceError::Kind::refused);
  }
  std::optional<std::vector<MIMEPart::Text>> texts;
  try {
    texts = message.texts();
  } catch (const ServiceError& error) {
    check(error.kind() == ServiceError::Kind::refused);
    refusal = error.what();
  }
  try {
    const auto again = message.texts();
    check(!refusal && texts == again);
  } catch (const ServiceError& error) {
    check(refusal == error.what());
  }
  for (const auto& header : message.headers) {
    check(EncodedWords::decode(header.value) == EncodedWords::decode(header.value));
  }

  const std::string decoded = EncodedWords::decode(text);
  check(decoded == EncodedWords::decode(text) && (!isAscii(text) || decoded == plainDecode(text)));

  std::size_t digits = 0;
  for (const char c : text) {
    digits += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '-' || c == '_';
  }
  const auto raw = kit::Base64::decodeUrlSafe(text);
  check(raw.has_value() != (digits % 4 == 1) && (!raw || raw->size() == digits * 3 / 4) &&
        raw == kit::Base64::decodeUrlSafe(text));
  return 0;
}
