#include "service/core/Approval.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "crypto/Hex.hpp"
#include "crypto/VectorRegisters.hpp"
#include "kit/Binding.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Chain.hpp"

namespace vellacort::service::Approval {

namespace {

// kMaxDepth matches the general reader's cap: an offer is flat, but a
// phone may add keys the computer skips, and skipping must not exhaust the stack.
constexpr int kMaxDepth = 512;

// OfferReader walks the plaintext once, never past its end. Every string
// is decoded into a wiped buffer, so the value never passes through an
// ordinary string; a failed read leaves nothing behind either.
class OfferReader {
 public:
  explicit OfferReader(std::span<const std::uint8_t> in) : in_(in) {}

  std::optional<Offer> read() {
    Offer offer;
    space();
    if (!eat('{')) {
      return std::nullopt;
    }
    space();
    if (!eat('}')) {
      for (;;) {
        space();
        auto key = string();
        if (!key) {
          return std::nullopt;
        }
        space();
        if (!eat(':')) {
          return std::nullopt;
        }
        space();
        if (!member(textOf(*key), offer)) {
          return std::nullopt;
        }
        space();
        if (eat(',')) {
          continue;
        }
        if (eat('}')) {
          break;
        }
        return std::nullopt;
      }
    }
    space();
    if (at_ != in_.size()) {
      return std::nullopt;
    }
    return offer;
  }

 private:
  static std::string textOf(const crypto::SecureBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // member reads the value of `key` into the offer; a value of the wrong
  // type leaves the field empty.
  bool member(const std::string& key, Offer& offer) {
    std::optional<std::string>* text = key == "request_id" ? &offer.requestID
                                       : key == "name"     ? &offer.name
                                       : key == "kind"     ? &offer.kind
                                                           : nullptr;
    std::optional<std::int64_t>* integer = key == "hold_seconds" ? &offer.holdSeconds
                                           : key == "expires_at" ? &offer.expiresAt
                                                                 : nullptr;
    const bool isValue = key == "value";
    if (text) {
      text->reset();
    }
    if (integer) {
      integer->reset();
    }
    if (isValue) {
      offer.value.reset();
    }
    const int next = peek();
    if (next == '"') {
      auto bytes = string();
      if (!bytes) {
        return false;
      }
      if (text) {
        *text = textOf(*bytes);
      } else if (isValue) {
        offer.value = std::move(*bytes);
      }
      return true;
    }
    if (next == '-' || (next >= '0' && next <= '9')) {
      std::optional<std::int64_t> whole;
      if (!number(whole)) {
        return false;
      }
      if (integer) {
        *integer = whole;
      }
      return true;
    }
    return skip(1);
  }

  int peek() const { return at_ < in_.size() ? in_[at_] : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) {
      return false;
    }
    ++at_;
    return true;
  }
  void space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') {
      ++at_;
    }
  }
  bool literal(std::string_view word) {
    if (in_.size() - at_ < word.size()) {
      return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (in_[at_ + i] != static_cast<unsigned char>(word[i])) {
        return false;
      }
    }
    at_ += word.size();
    return true;
  }

  // unit reads the four hex digits of a \u escape at `at`.
  std::optional<char32_t> unit(std::size_t at, std::size_t end) const {
    if (end - at < 4) {
      return std::nullopt;
    }
    char32_t out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = crypto::hexDigitValue(static_cast<char>(in_[at + i]));
      if (digit < 0) {
        return std::nullopt;
      }
      out = out << 4 | static_cast<char32_t>(digit);
    }
    return out;
  }

  // string reads a quoted text at the cursor. The decoded text is never
  // longer than its quoted form, so one buffer of that size, wiped when
  // released, holds it without growing.
  std::optional<crypto::SecureBytes> string() {
    if (peek() != '"') {
      return std::nullopt;
    }
    const std::size_t start = at_ + 1;
    std::size_t end = start;
    while (end < in_.size() && in_[end] != '"') {
      end += in_[end] == '\\' ? 2 : 1;
    }
    if (end >= in_.size()) {
      return std::nullopt;
    }
    // Escapes are ASCII, so the quoted bytes are UTF-8 exactly when each
    // scalar written out in them is. They are checked where they lie,
    // before a byte is copied.
    const std::string_view quoted(reinterpret_cast<const char*>(in_.data()) + start, end - start);
    if (!kit::Utf8::isWellFormed(quoted)) {
      return std::nullopt;
    }
    crypto::SecureBytes decoded(end - start);
    std::size_t length = 0;
    for (std::size_t at = start; at < end;) {
      const std::uint8_t c = in_[at];
      if (c < 0x20) {
        return std::nullopt;
      }
      if (c >= 0x80) {
        decoded.data()[length++] = c;
        ++at;
        continue;
      }
      if (c != '\\') {
        decoded.data()[length++] = c;
        ++at;
        continue;
      }
      const std::uint8_t escape = in_[at + 1];
      at += 2;
      std::uint8_t plain = 0;
      switch (escape) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          auto first = unit(at, end);
          if (!first) {
            return std::nullopt;
          }
          at += 4;
          char32_t scalar = *first;
          if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
            return std::nullopt;  // a low surrogate with no high one before it
          }
          if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (end - at < 6 || in_[at] != '\\' || in_[at + 1] != 'u') {
              return std::nullopt;
            }
            auto second = unit(at + 2, end);
            if (!second || *second < 0xDC00 || *second > 0xDFFF) {
              return std::nullopt;
            }
            at += 6;
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*second - 0xDC00);
          }
          length += kit::Utf8::encode(scalar, decoded.data() + length);
          continue;
        }
        default:
          return std::nullopt;
      }
      decoded.data()[length++] = plain;
    }
    at_ = end + 1;
    return crypto::SecureBytes(decoded.view().first(length));
  }

  // number reads a JSON number; `whole` is set when it is written as an
  // integer that fits in 64 bits.
  bool number(std::optional<std::int64_t>& whole) {
    const std::size_t start = at_;
    eat('-');
    const auto digits = [this] {
      const std::size_t from = at_;
      while (peek() >= '0' && peek() <= '9') {
        ++at_;
      }
      return at_ - from;
    };
    if (eat('0')) {
      // a leading zero stands alone
    } else if (digits() == 0) {
      return false;
    }
    bool integral = true;
    if (eat('.')) {
      integral = false;
      if (digits() == 0) {
        return false;
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++at_;
      if (!eat('+')) {
        eat('-');
      }
      if (digits() == 0) {
        return false;
      }
    }
    const char* first = reinterpret_cast<const char*>(in_.data()) + start;
    const char* last = reinterpret_cast<const char*>(in_.data()) + at_;
    if (integral) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(first, last, value);
      if (error == std::errc() && end == last) {
        whole = value;
        return true;
      }
    }
    // Like the general reader, refuse a number no double can hold (1e999).
    return std::isfinite(std::strtod(std::string(first, last).c_str(), nullptr));
  }

  // skip reads one value of any kind without keeping it.
  bool skip(int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    const int next = peek();
    if (next == '"') {
      return string().has_value();
    }
    if (next == '-' || (next >= '0' && next <= '9')) {
      std::optional<std::int64_t> ignored;
      return number(ignored);
    }
    if (next == 't') {
      return literal("true");
    }
    if (next == 'f') {
      return literal("false");
    }
    if (next == 'n') {
      return literal("null");
    }
    const bool object = next == '{';
    if (!object && next != '[') {
      return false;
    }
    const char close = object ? '}' : ']';
    ++at_;
    space();
    if (eat(close)) {
      return true;
    }
    for (;;) {
      space();
      if (object) {
        if (!string()) {
          return false;
        }
        space();
        if (!eat(':')) {
          return false;
        }
        space();
      }
      if (!skip(depth + 1)) {
        return false;
      }
      space();
      if (eat(',')) {
        continue;
      }
      return eat(close);
    }
  }

  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

// kFarSeconds bounds a phone's end before it is turned into milliseconds:
// about 35,000 years either way of 1970, far past any real time.
constexpr std::int64_t kFarSeconds = std::int64_t{1} << 40;

// span says a stretch of `seconds` in its largest whole unit, as a person
// reads a clock's error: "45 seconds", "3 minutes", "2 hours", "365 days", "56 years".
std::string span(std::int64_t seconds) {
  const auto counted = [](std::int64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
  };
  if (seconds < 120) {
    return counted(seconds, "second");
  }
  if (seconds < 2 * 3600) {
    return counted(seconds / 60, "minute");
  }
  if (seconds < 2 * 86400) {
    return counted(seconds / 3600, "hour");
  }
  if (seconds < 2 * 365 * 86400) {
    return counted(seconds / 86400, "day");
  }
  return counted(seconds / (365 * 86400), "year");
}

}  // namespace

crypto::Bytes binding(std::string_view daemonID, const StoredRequest& request) {
  std::string text;
  text.append(kit::Binding::version).append("\n");
  text.append(daemonID).append("\n");
  text.append(request.id).append("\n");
  text.append(request.digest).append("\n");
  text.append(std::to_string(request.issuedAt)).append("\n");
  text.append(std::to_string(request.expiresAt));
  return crypto::Bytes(text.begin(), text.end());
}

const std::set<std::string, std::less<>>& credentialKinds() {
  static const std::set<std::string, std::less<>> kinds{"bearer", "api_key", "basic", "cookie"};
  return kinds;
}

std::optional<Offer> readOffer(std::span<const std::uint8_t> plaintext) { return OfferReader(plaintext).read(); }

Opened openCredential(const nlohmann::json& envelope, const StoredRequest& request,
                      const crypto::XWingPrivateKey& key) {
  // The plaintext passes through vector registers as it is decrypted,
  // copied and read; what they still hold when this returns would go with
  // the next thread this one starts, and onto a stack at its first
  // library call.
  const crypto::VectorRegisters::WipedOnExit registers;
  kit::CloudEnvelope sealed;
  try {
    sealed = kit::CloudEnvelope::fromObject(envelope);
  } catch (const std::exception&) {
    throw ServiceError::refused("that is not a credential for this request");
  }
  if (sealed.kind != kCredentialKind || sealed.id != request.id) {
    throw ServiceError::refused("that is not a credential for this request");
  }
  crypto::SecureBytes plaintext;
  try {
    plaintext = kit::CloudSeal::open(sealed, key);
  } catch (const std::exception&) {
    throw ServiceError::refused("the credential did not open");
  }
  std::optional<Offer> offer = readOffer(plaintext.view());
  plaintext.wipe();
  if (!offer) {
    throw ServiceError::refused("the credential did not open");
  }
  if (!offer->requestID || *offer->requestID != request.id) {
    throw ServiceError::refused("that credential is for another request");
  }
  if (!offer->name || !request.credentialName || *offer->name != *request.credentialName) {
    throw ServiceError::refused("that credential is not the one asked for");
  }
  if (!offer->value || offer->value->empty()) {
    throw ServiceError::refused("that credential has no value in it");
  }
  if (!offer->kind || !credentialKinds().contains(*offer->kind)) {
    throw ServiceError::refused("that credential's kind is not one this computer knows");
  }
  Opened opened{*offer->name, *offer->kind, std::move(*offer->value), offer->expiresAt, std::nullopt};
  if (offer->holdSeconds && *offer->holdSeconds >= 1) {
    opened.hold = offer->holdSeconds;
  }
  return opened;
}

std::optional<std::int64_t> deadline(std::optional<std::int64_t> expiresAt, const nlohmann::json& stamps,
                                     std::int64_t nowMs) {
  if (!expiresAt) {
    return std::nullopt;
  }
  const std::int64_t wanted = std::clamp(*expiresAt, -kFarSeconds, kFarSeconds) * 1000;
  std::int64_t posted = 0;
  if (stamps.is_object()) {
    if (const auto found = stamps.find("posted_at"); found != stamps.end()) {
      posted = Chain::clock(*found);
    }
  }
  if (posted != 0) {
    // Both times are the phone's, so their difference is true whatever its
    // clock says; the time on the way counts as none of the offer's life.
    const std::int64_t left = wanted - posted;
    if (left <= 0) {
      throw ServiceError::refused("that credential had run out on the phone before the phone sent it");
    }
    const std::int64_t end = kit::saturatingSum(nowMs, left);
    return end / 1000 + (end % 1000 > 0 ? 1 : 0);
  }
  if (wanted <= nowMs) {
    throw ServiceError::refused(
        "that credential had run out when it reached this computer: the phone's clock seems to be at least " +
        span(std::max<std::int64_t>((nowMs - wanted) / 1000, 1)) +
        " behind this computer's \u2014 set both to the network time and approve again");
  }
  return *expiresAt;
}

}  // namespace vellacort::service::Approval
