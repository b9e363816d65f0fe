// Implementation details: `takeAll` walks the top level of the object just far
// enough to find where each member's value starts and ends, tracking texts
// and brackets without recursion; each secret member's text is decoded in
// two passes over its escapes, one counting and one writing, so its bytes
// land once in memory of their final size. The reader then reads a copy of
// the text in which that member's text is written "", so no JSON value and
// no growing string ever holds the secret; the copy's own structure is what
// the reader checks, and it is the original's, since only the inside of a
// text changed.
#include "kit/SecretText.hpp"

#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/Hex.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::kit::SecretText {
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

// hex4 reads the four hex digits of a "\u" escape at `at`, or -1.
long hex4(std::string_view body, std::size_t at) {
  if (at + 4 > body.size()) {
    return -1;
  }
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = crypto::hexDigitValue(body[i]);
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// unescape writes the text between a JSON string's quotes, `body`, as
// UTF-8 into `out` and gives the length written; with no `out` it only
// counts. Nothing when `body` is not the inside of a JSON string: a raw
// control character, an unknown escape, a lone surrogate or bytes that are
// not UTF-8.
std::optional<std::size_t> unescape(std::string_view body, std::uint8_t* out) {
  std::size_t length = 0;
  const auto put = [&](std::uint32_t byte) {
    if (out != nullptr) {
      out[length] = static_cast<std::uint8_t>(byte);
    }
    ++length;
  };
  std::size_t plainFrom = 0;  // start of the run of unescaped bytes being copied
  const auto plainIsWellFormed = [&](std::size_t to) {
    return Utf8::isWellFormed(body.substr(plainFrom, to - plainFrom));
  };
  std::size_t at = 0;
  while (at < body.size()) {
    const auto c = static_cast<unsigned char>(body[at]);
    if (c < 0x20) {
      return std::nullopt;
    }
    if (c != '\\') {
      put(c);
      ++at;
      continue;
    }
    if (!plainIsWellFormed(at) || at + 1 >= body.size()) {
      return std::nullopt;
    }
    const char kind = body[at + 1];
    at += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        put(static_cast<unsigned char>(kind));
        break;
      case 'b':
        put('\b');
        break;
      case 'f':
        put('\f');
        break;
      case 'n':
        put('\n');
        break;
      case 'r':
        put('\r');
        break;
      case 't':
        put('\t');
        break;
      case 'u': {
        long scalar = hex4(body, at);
        if (scalar < 0 || (scalar >= 0xDC00 && scalar <= 0xDFFF)) {
          return std::nullopt;
        }
        at += 4;
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
          const long low = at + 1 < body.size() && body[at] == '\\' && body[at + 1] == 'u' ? hex4(body, at + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) {
            return std::nullopt;
          }
          at += 6;
          scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
        }
        const auto value = static_cast<std::uint32_t>(scalar);
        if (value < 0x80) {
          put(value);
        } else if (value < 0x800) {
          put(0xC0 | (value >> 6));
          put(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
          put(0xE0 | (value >> 12));
          put(0x80 | ((value >> 6) & 0x3F));
          put(0x80 | (value & 0x3F));
        } else {
          put(0xF0 | (value >> 18));
          put(0x80 | ((value >> 12) & 0x3F));
          put(0x80 | ((value >> 6) & 0x3F));
          put(0x80 | (value & 0x3F));
        }
        break;
      }
      default:
        return std::nullopt;
    }
    plainFrom = at;
  }
  if (!plainIsWellFormed(body.size())) {
    return std::nullopt;
  }
  return length;
}

// Member is where one top-level member's value lies in the text.
struct Member {
  std::size_t begin = 0;  // its first byte
  std::size_t end = 0;    // one past its last byte
  bool isText = false;
  std::size_t key = 0;  // which of the keys looked for names it
};

// Scan finds the values of the top-level members named `key`. It checks
// only what it needs to keep its place; the reader checks the rest.
class Scan {
 public:
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

  explicit Scan(std::string_view text) : in_(text) {}

  // members gives the values under any of `keys` in order, each with the
  // index of its key, or nothing when the text cannot be JSON. A top level
  // that is not an object has none.
  std::optional<std::vector<Member>> members(std::span<const std::string_view> keys) {
    std::vector<Member> found;
    if (in_.starts_with(kByteOrderMark)) {
      at_ = kByteOrderMark.size();  // the reader steps over one too
    }
    blank();
    if (at_ >= in_.size() || in_[at_] != '{') {
      return found;
    }
    ++at_;
    blank();
    if (at_ < in_.size() && in_[at_] == '}') {
      return found;
    }
    while (true) {
      blank();
      const std::size_t keyBegin = at_;
      if (at_ >= in_.size() || in_[at_] != '"' || !text()) {
        return std::nullopt;
      }
      const std::string_view quotedKey = in_.substr(keyBegin + 1, at_ - keyBegin - 2);
      const auto keyLength = unescape(quotedKey, nullptr);
      if (!keyLength) {
        return std::nullopt;
      }
      std::string name(*keyLength, '\0');  // a key is no secret
      unescape(quotedKey, reinterpret_cast<std::uint8_t*>(name.data()));
      blank();
      if (at_ >= in_.size() || in_[at_] != ':') {
        return std::nullopt;
      }
      ++at_;
      blank();
      const std::size_t valueBegin = at_;
      if (!value()) {
        return std::nullopt;
      }
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (name == keys[k]) {
          found.push_back({valueBegin, at_, in_[valueBegin] == '"', k});
        }
      }
      blank();
      if (at_ < in_.size() && in_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < in_.size() && in_[at_] == '}') {
        return found;
      }
      return std::nullopt;
    }
  }

 private:
  void blank() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) {
      ++at_;
    }
  }

  // text steps over the JSON string starting at the quote under at_.
  bool text() {
    for (++at_; at_ < in_.size(); ++at_) {
      if (in_[at_] == '\\') {
        ++at_;
      } else if (in_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }

  // value steps over one value: a string, an object or list with all it
  // holds, or a bare word of the characters numbers and literals use.
  bool value() {
    if (at_ >= in_.size()) {
      return false;
    }
    const char first = in_[at_];
    if (first == '"') {
      return text();
    }
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (at_ < in_.size()) {
        const char c = in_[at_];
        if (c == '"') {
          if (!text()) {
            return false;
          }
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          ++at_;
          if (--depth == 0) {
            return true;
          }
          continue;
        }
        ++at_;
      }
      return false;
    }
    const std::size_t begin = at_;
    while (at_ < in_.size() && (std::isalnum(static_cast<unsigned char>(in_[at_])) != 0 || in_[at_] == '-' ||
                                in_[at_] == '+' || in_[at_] == '.')) {
      ++at_;
    }
    return at_ > begin;
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

crypto::SecureBytes object(const nlohmann::json& members, std::string_view key, std::span<const std::uint8_t> secret) {
  if (!members.is_object()) {
    throw std::invalid_argument("the members of a secret text must be an object");
  }
  std::string head = JsonWriter::write(members);  // "{...}"
  head.pop_back();                                // drop the closing brace
  if (head.size() > 1) {
    head.push_back(',');
  }
  head.append(JsonWriter::quote(key)).append(":\"");

  const std::size_t inner = escape(secret, nullptr, 0);
  crypto::SecureBytes out(head.size() + inner + 2);
  std::memcpy(out.data(), head.data(), head.size());
  escape(secret, out.data(), head.size());
  out.data()[head.size() + inner] = '"';
  out.data()[head.size() + inner + 1] = '}';
  return out;
}

Secrets takeAll(std::span<const std::uint8_t> bytes, std::span<const std::string_view> keys,
                const JsonReader::Options& options) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto found = Scan(text).members(keys);
  if (!found) {
    throw JsonReadError("the text is not JSON");
  }
  // Every text under a key must be one the reader would take, though only
  // the last of each key is kept.
  std::vector<const Member*> last(keys.size(), nullptr);
  std::vector<std::size_t> lengths(keys.size(), 0);
  for (const Member& member : *found) {
    last[member.key] = &member;
    if (member.isText) {
      const auto length = unescape(text.substr(member.begin + 1, member.end - member.begin - 2), nullptr);
      if (!length) {
        throw JsonReadError("the text is not JSON (a text that is not UTF-8 or not escaped as JSON asks)");
      }
      lengths[member.key] = *length;
    }
  }

  // The copy the reader reads has every secret text written "", and room
  // for all of it from the start, so it never grows.
  std::string kept;
  kept.reserve(text.size());
  std::size_t from = 0;
  for (const Member& member : *found) {
    if (member.isText) {
      kept.append(text.substr(from, member.begin - from)).append("\"\"");
      from = member.end;
    }
  }
  kept.append(text.substr(from));

  Secrets out;
  out.rest = JsonReader::read(kept, options);
  out.secrets.resize(keys.size());
  out.others.resize(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (last[k] == nullptr || !out.rest.is_object()) {
      continue;
    }
    const std::string key(keys[k]);
    if (!last[k]->isText) {
      out.others[k] = std::move(out.rest[key]);
    }
    out.rest.erase(key);
    if (last[k]->isText) {
      out.secrets[k].emplace(lengths[k]);
      unescape(text.substr(last[k]->begin + 1, last[k]->end - last[k]->begin - 2), out.secrets[k]->data());
    }
  }
  return out;
}

Taken take(std::span<const std::uint8_t> bytes, std::string_view key, const JsonReader::Options& options) {
  const std::string_view keys[] = {key};
  Secrets all = takeAll(bytes, keys, options);
  return Taken{std::move(all.rest), std::move(all.secrets.front())};
}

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

}  // namespace vellacort::kit::SecretText
