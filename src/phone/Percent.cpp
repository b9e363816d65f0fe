#include "phone/Percent.hpp"

#include "crypto/Hex.hpp"

namespace vellacort::phone::Percent {
namespace {

bool unreserved(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::size_t encodedSize(std::span<const std::uint8_t> bytes) {
  std::size_t size = 0;
  for (const std::uint8_t c : bytes) {
    size += unreserved(c) ? 1 : 3;
  }
  return size;
}

std::size_t encodeInto(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = 0;
  for (const std::uint8_t c : bytes) {
    if (unreserved(c)) {
      out[at++] = c;
    } else {
      out[at++] = '%';
      out[at++] = static_cast<std::uint8_t>(kHex[c >> 4]);
      out[at++] = static_cast<std::uint8_t>(kHex[c & 0x0F]);
    }
  }
  return at;
}

std::string encode(std::string_view text) {
  const auto bytes = crypto::bytesOf(text);
  std::string out(encodedSize(bytes), '\0');
  encodeInto(bytes, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

crypto::SecureBytes encodeSecret(std::span<const std::uint8_t> bytes) {
  crypto::SecureBytes out(encodedSize(bytes));
  encodeInto(bytes, out.data());
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = crypto::hexDigitValue(text[i + 1]);
    const int low = crypto::hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> queryItems(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> items;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    auto name = decode(item.substr(0, equals));
    auto value = equals == std::string_view::npos ? std::optional<std::string>("") : decode(item.substr(equals + 1));
    if (!name || !value) {
      return std::nullopt;
    }
    items.emplace_back(std::move(*name), std::move(*value));
    if (amp == std::string_view::npos) {
      return items;
    }
    query = query.substr(amp + 1);
  }
}

}  // namespace vellacort::phone::Percent
