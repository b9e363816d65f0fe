#include "phone/Percent.hpp"

#include <openssl/crypto.h>

#include <algorithm>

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

namespace {

// wipeText zeroes the whole buffer of `text`, the bytes past its length
// too, and empties it.
void wipeText(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

// decodeInto writes the decoding of `text` into `out`, whose room is made
// once so it never grows; a broken escape wipes what was written.
bool decodeInto(std::string_view text, std::string& out) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 2 < text.size() ? crypto::hexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? crypto::hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      wipeText(out);
      return false;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  if (!decodeInto(text, out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> queryItems(std::string_view query) {
  // A redirect's items hold its authorization code. Each item is decoded in
  // place, in a list made once at its final length, so no item is copied
  // or moved (a short text lives inside its string object, and moving the
  // object copies it); a broken escape wipes every item already read.
  std::vector<std::pair<std::string, std::string>> items(
      static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
  for (auto& [name, value] : items) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    const bool read = decodeInto(item.substr(0, equals), name) &&
                      (equals == std::string_view::npos || decodeInto(item.substr(equals + 1), value));
    if (!read) {
      for (auto& [readName, readValue] : items) {
        wipeText(readName);
        wipeText(readValue);
      }
      return std::nullopt;
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return items;
}

}  // namespace vellacort::phone::Percent
