/*
 * Turns a JSON object into one fixed text and digests it with SHA-256. encode sorts and checks the
 * keys and hands each member to value, which calls encode again for a nested object, so the same
 * rules hold at each depth. What cannot be encoded is thrown as a CanonicalError and the text
 * built so far is dropped. reencode enters the same path from text, by way of JsonReader.
 */
#include "kit/Canonical.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "crypto/SecureBytes.hpp"
#include "crypto/Sha.hpp"
#include "kit/JsonReader.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::kit {

CanonicalError::CanonicalError(Case c, std::string payload, const std::string& sentence)
    : std::runtime_error(sentence), case_(c), payload_(std::move(payload)) {}

CanonicalError CanonicalError::badKey(const std::string& key) {
  return CanonicalError(Case::badKey, key, "key not canonical: " + key);
}

CanonicalError CanonicalError::unsupported(const std::string& kind) {
  return CanonicalError(Case::unsupported, kind, "cannot encode " + kind);
}

CanonicalError CanonicalError::outOfRange(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return CanonicalError(Case::outOfRange, digits, "integer out of portable range: " + digits);
}

CanonicalError CanonicalError::notAnObject() {
  return CanonicalError(Case::notAnObject, "", "top level must be an object");
}

namespace Canonical {
namespace {

// Doubles at or beyond ±2^63 are outside the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

std::string integer(std::int64_t n) {
  // -2^63 has no positive counterpart, so compare without negating it.
  if (n <= -maxInt || n >= maxInt) {
    throw CanonicalError::outOfRange(n);
  }
  return std::to_string(n);
}

std::string number(const nlohmann::json& v) {
  // is_number_integer is true for unsigned numbers too, so those are left to the next branch,
  // which checks their size before casting.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    return integer(v.get<std::int64_t>());
  }
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) {
      throw CanonicalError::unsupported("non-integer number");
    }
    return integer(static_cast<std::int64_t>(u));
  }
  // A floating value counts when it is exactly a signed 64-bit whole number.
  const double d = v.get<double>();
  // Must come before the cast below, which is undefined for a double that does not fit. -2^63 fits
  // and 2^63 does not, hence the uneven bounds. 1000.0 goes on as 1000 and 1.5 is refused here;
  // 2^53 passes and is then refused by integer.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -kInt64Limit || d >= kInt64Limit) {
    throw CanonicalError::unsupported("non-integer number");
  }
  return integer(static_cast<std::int64_t>(d));
}

}  // namespace

bool isCanonicalKey(std::string_view key) {
  // The empty test comes first because key[0] is read after it.
  if (key.empty() || key.size() > 32 || key[0] < 'a' || key[0] > 'z') {
    return false;
  }
  return std::all_of(key.begin() + 1, key.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  Utf8::forEachScalar(text, [&out](char32_t scalar, std::string_view bytes) {
    if (scalar == U'\\') {
      out += "\\\\";
    } else if (scalar == U'"') {
      out += "\\\"";
    } else if (scalar < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(scalar));
      out += escaped;
    } else {
      out += bytes;
    }
  });
  out += '"';
  return out;
}

std::string value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return number(v);
    case nlohmann::json::value_t::string:
      return string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (!item.is_string()) {
          throw CanonicalError::unsupported("a list item that is not text");
        }
        if (!first) {
          out += ',';
        }
        first = false;
        out += string(item.get_ref<const std::string&>());
      }
      out += ']';
      return out;
    }
    case nlohmann::json::value_t::object:
      return encode(v);
    case nlohmann::json::value_t::null:
      throw CanonicalError::unsupported("null");
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  throw CanonicalError::unsupported(v.type_name());
}

std::string encode(const nlohmann::json& object) {
  if (!object.is_object()) {
    throw CanonicalError::notAnObject();
  }
  // Order by the keys' UTF-8 bytes as unsigned numbers, which is how
  // std::string compares, whatever order the value keeps its members in.
  std::vector<std::pair<std::string_view, const nlohmann::json*>> members;
  // The views and pointers refer into object, which must stay unchanged until the text is built.
  members.reserve(object.size());
  for (const auto& [key, member] : object.items()) {
    members.emplace_back(key, &member);
  }
  // Keys a1, ab and a_ come out as a1, a_, ab, since their second bytes are 0x31, 0x62 and 0x5F.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  bool first = true;
  for (const auto& [key, member] : members) {
    // Checking inside the sorted loop decides which fault is reported: with null under a and 1
    // under B, B sorts first (0x42 before 0x61) and is thrown as a bad key.
    if (!isCanonicalKey(key)) {
      throw CanonicalError::badKey(std::string(key));
    }
    if (!first) {
      out += ',';
    }
    first = false;
    out += string(key);
    out += ':';
    out += value(*member);
  }
  out += '}';
  return out;
}

std::string reencode(std::string_view text) {
  // The result can differ from text: {"b": 1, "a": 2} gives {"a":2,"b":1}. To learn whether text
  // was canonical, compare the two.
  const nlohmann::json parsed = JsonReader::read(text);
  if (!parsed.is_object()) {
    throw CanonicalError::notAnObject();
  }
  return encode(parsed);
}

std::string digestOfText(std::string_view text) { return crypto::Sha256::hex(crypto::bytesOf(text)); }

// Objects that differ just in member order share a digest, because encode sorts first.
std::string digestOf(const nlohmann::json& object) { return digestOfText(encode(object)); }

}  // namespace Canonical
}  // namespace vellacort::kit
