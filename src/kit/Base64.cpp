#include "kit/Base64.hpp"

#include <openssl/evp.h>

namespace vellacort::kit::Base64 {
namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::uint8_t sextet(char c) {
  if (c >= 'A' && c <= 'Z') {
    return static_cast<std::uint8_t>(c - 'A');
  }
  if (c >= 'a' && c <= 'z') {
    return static_cast<std::uint8_t>(c - 'a' + 26);
  }
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0' + 52);
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return kInvalid;
}

// decodedSize checks the text's shape (length and padding) and gives the
// number of bytes it holds, or nothing.
std::optional<std::size_t> decodedSize(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  if (text.empty()) {
    return 0;
  }
  std::size_t padding = 0;
  if (text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  return text.size() / 4 * 3 - padding;
}

// decodeInto writes the bytes of a text whose shape decodedSize accepted
// into `out`, which has exactly that size; false when a letter is outside
// the alphabet or the last group carries bits that no byte uses.
bool decodeInto(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint8_t s[4];
    int letters = 4;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && last && k >= 2) {
        // Padding only at the end: "x=" must be followed by "=" only.
        if (k == 2 && text[i + 3] != '=') {
          return false;
        }
        letters = k;
        break;
      }
      s[k] = sextet(c);
      if (s[k] == kInvalid) {
        return false;
      }
    }
    if (letters == 4) {
      out[o++] = static_cast<std::uint8_t>(s[0] << 2 | s[1] >> 4);
      out[o++] = static_cast<std::uint8_t>((s[1] & 0x0f) << 4 | s[2] >> 2);
      out[o++] = static_cast<std::uint8_t>((s[2] & 0x03) << 6 | s[3]);
    } else if (letters == 3) {
      if ((s[2] & 0x03) != 0) {
        return false;
      }
      out[o++] = static_cast<std::uint8_t>(s[0] << 2 | s[1] >> 4);
      out[o++] = static_cast<std::uint8_t>((s[1] & 0x0f) << 4 | s[2] >> 2);
    } else {
      if ((s[1] & 0x0f) != 0) {
        return false;
      }
      out[o++] = static_cast<std::uint8_t>(s[0] << 2 | s[1] >> 4);
    }
  }
  return o == out.size();
}

// decodeForgiving reads the letters `value` finds in `text` and skips every
// character it maps to kInvalid: four letters are three bytes, a last two
// or three are one or two, and bits left over in them are ignored. A lone
// last letter is dropped when `dropLone`, else the text is nothing.
template <typename Value>
std::optional<crypto::Bytes> decodeForgiving(std::string_view text, Value&& value, bool dropLone) {
  crypto::Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int letters = 0;
  for (const char c : text) {
    const std::uint8_t s = value(c);
    if (s == kInvalid) {
      continue;
    }
    group = group << 6 | s;
    if (++letters == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      letters = 0;
    }
  }
  if (letters == 1 && !dropLone) {
    return std::nullopt;
  }
  if (letters == 2) {
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (letters == 3) {
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) {
    return out;
  }
  // EVP_EncodeBlock takes an int length; no text the kit writes comes near it.
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

crypto::SecureBytes encodeSecret(std::span<const std::uint8_t> bytes) {
  const std::size_t length = 4 * ((bytes.size() + 2) / 3);
  if (bytes.empty()) {
    return {};
  }
  // EVP_EncodeBlock writes a NUL after the text, so it writes into one more
  // byte than the text needs; both buffers are wiped when released.
  crypto::SecureBytes written(length + 1);
  EVP_EncodeBlock(written.data(), bytes.data(), static_cast<int>(bytes.size()));
  return crypto::SecureBytes(written.view().first(length));
}

std::optional<crypto::Bytes> decode(std::string_view text) {
  const auto size = decodedSize(text);
  if (!size) {
    return std::nullopt;
  }
  crypto::Bytes out(*size);
  if (!decodeInto(text, out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<crypto::SecureBytes> decodeSecret(std::string_view text) {
  const auto size = decodedSize(text);
  if (!size) {
    return std::nullopt;
  }
  crypto::SecureBytes out(*size);
  if (!decodeInto(text, out.mutableView())) {
    return std::nullopt;  // `out` wipes itself
  }
  return out;
}

crypto::Bytes decodeLenient(std::string_view text) { return *decodeForgiving(text, sextet, true); }

std::optional<crypto::Bytes> decodeUrlSafe(std::string_view text) {
  const auto urlSafeSextet = [](char c) -> std::uint8_t { return c == '-' ? 62 : c == '_' ? 63 : sextet(c); };
  return decodeForgiving(text, urlSafeSextet, false);
}

bool isLetter(char c) { return sextet(c) != kInvalid; }

}  // namespace vellacort::kit::Base64
