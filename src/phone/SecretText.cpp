#include "phone/SecretText.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include "kit/JsonWriter.hpp"

namespace vellacort::phone::SecretText {
namespace {

// escape writes `secret` as the inside of a JSON string into `out` from
// `at` and gives the length written; with no `out` it only counts. Quote,
// backslash and the control characters are escaped; every other byte is
// copied.
std::size_t escape(std::span<const std::uint8_t> secret, std::uint8_t* out, std::size_t at) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t length = 0;
  const auto put = [&](std::uint8_t byte) {
    if (out != nullptr) {
      out[at + length] = byte;
    }
    ++length;
  };
  for (const std::uint8_t byte : secret) {
    if (byte == '"' || byte == '\\') {
      put('\\');
      put(byte);
    } else if (byte < 0x20) {
      put('\\');
      put('u');
      put('0');
      put('0');
      put(static_cast<std::uint8_t>(kHex[byte >> 4]));
      put(static_cast<std::uint8_t>(kHex[byte & 0x0F]));
    } else {
      put(byte);
    }
  }
  return length;
}

}  // namespace

crypto::SecureBytes object(const nlohmann::json& members, std::string_view key, std::span<const std::uint8_t> secret) {
  if (!members.is_object()) {
    throw std::invalid_argument("the members of a secret text must be an object");
  }
  std::string head = kit::JsonWriter::write(members);  // "{...}"
  head.pop_back();                                     // drop the closing brace
  if (head.size() > 1) {
    head.push_back(',');
  }
  head.append(kit::JsonWriter::quote(key)).append(":\"");

  const std::size_t inner = escape(secret, nullptr, 0);
  crypto::SecureBytes out(head.size() + inner + 2);
  std::memcpy(out.data(), head.data(), head.size());
  escape(secret, out.data(), head.size());
  out.data()[head.size() + inner] = '"';
  out.data()[head.size() + inner + 1] = '}';
  return out;
}

}  // namespace vellacort::phone::SecretText

#include <openssl/crypto.h>

namespace vellacort::phone::SecretText {

void wipe(nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return;
  }
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return;
  }
  auto* text = found->get_ptr<std::string*>();
  OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

}  // namespace vellacort::phone::SecretText
