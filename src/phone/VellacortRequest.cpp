/*
 * Turns the JSON message of the paired computer into a request that can be shown, and gives the
 * bytes that bind an answer to it. fromDaemon checks in a fixed order: required members, canonical
 * text, digest, then signatures over bindingText; only after that does it read the operation and
 * fields, and a failed check throws RequestError. show and label turn each field into display
 * text, kept both as an ordered list and by key. binding later rebuilds the same text from the
 * stored members, provided secondsLeft is not 0.
 */
#include "phone/VellacortRequest.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "kit/Base64.hpp"
#include "kit/Binding.hpp"
#include "kit/Canonical.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Text.hpp"
#include "phone/Uuid.hpp"

namespace vellacort::phone {
namespace {

// kNoticeContext opens the text the computer signs over a warning notice.
constexpr std::string_view kNoticeContext = "vellacort-notice-v1";

const char* const kLeftOut = "the daemon left a field out";

// verifies tells whether the base64 text `signature` is a signature over
// `message` by the pinned key that `read` makes from `pinned`; any fault
// (no signature, bad base64, an unreadable key) is false.
template <typename ReadKey>
bool verifies(const std::string* signature, std::span<const std::uint8_t> pinned, std::span<const std::uint8_t> message,
              ReadKey read) {
  if (signature == nullptr) {
    return false;
  }
  const auto decoded = kit::Base64::decode(*signature);
  if (!decoded) {
    return false;
  }
  // Reading the key or verifying may throw on bytes that cannot be used; that has to count as a
  // failed check and not escape to the caller.
  try {
    return read(pinned).verify(*decoded, message);
  } catch (const std::exception&) {
    return false;
  }
}

bool verifiesP256(const std::string* signature, std::span<const std::uint8_t> pinned,
                  std::span<const std::uint8_t> message) {
  return verifies(signature, pinned, message, &crypto::P256PublicKey::fromDer);
}

// The ML-DSA key is pinned as raw bytes and the P-256 key as DER, so each wrapper brings its own
// reader.
bool verifiesMlDsa(const std::string* signature, std::span<const std::uint8_t> pinned,
                   std::span<const std::uint8_t> message) {
  return verifies(signature, pinned, message, &crypto::MlDsa65PublicKey::fromRaw);
}

}  // namespace

// The id is drawn anew each time, so the same request read twice has fields with different ids. A
// failing random source throws from here and out of fromDaemon.
Field::Field(std::string label, std::string value, bool isLong)
    : id(Uuid::make()), label(std::move(label)), value(std::move(value)), isLong(isLong) {}

// A key missing here is still shown, after these. label has a wording for the same keys, so a new
// key belongs in both.
const std::vector<std::string_view>& VellacortRequest::order() {
  static const std::vector<std::string_view> keys = {
      "reason",    "site",        "secret",     "to",        "cc",     "subject",      "platform",
      "account",   "provider",    "credential", "change",    "payee",  "amount_minor", "currency",
      "reference", "media",       "slides",     "container", "fitted", "replaces",     "messages",
      "checks",    "fingerprint", "text",       "alt_text",  "note",   "body"};
  return keys;
}

// Gives six lines joined by line breaks, with none at the end; the times are plain decimal digits.
// The computer's signature covers exactly these bytes, so another order, separator or number
// format would make every check fail.
std::string VellacortRequest::bindingText(std::string_view daemonID, std::string_view requestID,
                                          std::string_view digest, std::int64_t issuedAt, std::int64_t expiresAt) {
  std::string text(kit::Binding::version);
  text.append("\n").append(daemonID);
  text.append("\n").append(requestID);
  text.append("\n").append(digest);
  text.append("\n").append(std::to_string(issuedAt));
  text.append("\n").append(std::to_string(expiresAt));
  return text;
}

VellacortRequest VellacortRequest::fromDaemon(const nlohmann::json& object,
                                              std::span<const std::uint8_t> pinnedDaemonSPKI,
                                              std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ) {
  const std::string* canonical = kit::JsonValues::text(object, "canonical");
  const std::string* digest = kit::JsonValues::text(object, "digest");
  const std::string* daemonID = kit::JsonValues::text(object, "daemon_id");
  const std::string* requestID = kit::JsonValues::text(object, "request_id");
  const auto issuedAt = kit::JsonValues::time(object, "issued_at");
  const auto expiresAt = kit::JsonValues::time(object, "expires_at");
  if (canonical == nullptr || digest == nullptr || daemonID == nullptr || requestID == nullptr || !issuedAt ||
      !expiresAt) {
    throw RequestError::malformed(kLeftOut);
  }

  // Re-encoding what the text reads as must give the very same bytes, so
  // the text shown is the one text the digest and signatures cover.
  nlohmann::json inner;
  try {
    inner = kit::JsonReader::read(*canonical);
    if (!inner.is_object() || kit::Canonical::encode(inner) != *canonical) {
      throw RequestError::notCanonical();
    }
  } catch (const RequestError&) {
    throw;
  } catch (const std::exception&) {
    throw RequestError::notCanonical();
  }

  const std::string computed = kit::Canonical::digestOfText(*canonical);
  if (!crypto::constantTimeEqual(computed, *digest)) {
    throw RequestError::digestMismatch();
  }

  // Without a pinned key nothing shows that the request comes from the computer, so it is refused
  // rather than taken unchecked.
  if (pinnedDaemonSPKI.empty()) {
    throw RequestError::notFromMyDaemon();
  }
  // The text carries the digest, so a signature over it also covers the canonical text, together
  // with the ids and times.
  const std::string bound = bindingText(*daemonID, *requestID, computed, *issuedAt, *expiresAt);
  if (!verifiesP256(kit::JsonValues::text(object, "daemon_sig"), pinnedDaemonSPKI, crypto::bytesOf(bound))) {
    throw RequestError::notFromMyDaemon();
  }
  // When a second key is pinned both signatures must hold, and a missing daemon_sig_pq is a
  // refusal.
  if (pinnedDaemonPQ &&
      !verifiesMlDsa(kit::JsonValues::text(object, "daemon_sig_pq"), *pinnedDaemonPQ, crypto::bytesOf(bound))) {
    throw RequestError::notFromMyDaemon();
  }

  // Operation and fields are taken from inner, the text just checked, and not from the outer
  // object.
  const std::string* operation = kit::JsonValues::text(inner, "operation");
  const nlohmann::json* fields = kit::JsonValues::object(inner, "fields");
  if (operation == nullptr || fields == nullptr) {
    throw RequestError::malformed("no operation and fields inside");
  }

  VellacortRequest request;
  request.version = kit::JsonValues::whole(object, "version").value_or(1);
  request.daemonID = *daemonID;
  request.requestID = *requestID;
  request.canonicalText = *canonical;
  request.digest = computed;
  request.issuedAt = *issuedAt;
  request.expiresAt = *expiresAt;
  request.operation = *operation;
  try {
    request.payloadJSON = kit::JsonWriter::write(object);
  } catch (const std::exception&) {
    // payload reads this as an empty object, so a failed write costs the stored payload but not
    // the request.
    request.payloadJSON = "{}";
  }
  const std::string* summary = kit::JsonValues::text(object, "summary");
  request.summary = summary != nullptr ? *summary : *operation;
  request.notice = checkedNotice(object, *requestID, pinnedDaemonSPKI);

  // Known keys first in their display order, then the rest by code point
  // (the byte order of UTF-8).
  std::vector<std::string> keys;
  // For example, the fields zeta, body, reason and alpha come out as reason, body, alpha, zeta.
  for (const auto key : order()) {
    if (fields->contains(key)) {
      keys.emplace_back(key);
    }
  }
  std::vector<std::string> others;
  for (const auto& [key, value] : fields->items()) {
    if (std::find(order().begin(), order().end(), key) == order().end()) {
      others.push_back(key);
    }
  }
  std::sort(others.begin(), others.end());
  keys.insert(keys.end(), others.begin(), others.end());

  for (const auto& key : keys) {
    std::string value = show(key, fields->at(key));
    // This copy has to come before the move below, after which value no longer holds the text.
    request.named[key] = value;
    request.fields.emplace_back(label(key), std::move(value), key == "body" || key == "text");
  }
  return request;
}

// The signed text has three lines: the context, the request id and the notice. The id ties a
// notice to its request, so one signed for another request does not verify. Any fault gives no
// notice and leaves the request standing.
std::optional<std::string> VellacortRequest::checkedNotice(const nlohmann::json& object, std::string_view requestID,
                                                           std::span<const std::uint8_t> pinned) {
  const std::string* notice = kit::JsonValues::text(object, "notice");
  // A line break is refused because it is what separates the parts of the signed text.
  if (notice == nullptr || kit::Text::trimBlanks(*notice).empty() || notice->find('\n') != std::string::npos) {
    return std::nullopt;
  }
  if (pinned.empty()) {
    return std::nullopt;
  }
  std::string signedText(kNoticeContext);
  signedText.append("\n").append(requestID).append("\n").append(*notice);
  if (!verifiesP256(kit::JsonValues::text(object, "notice_sig"), pinned, crypto::bytesOf(signedText))) {
    return std::nullopt;
  }
  return *notice;
}

// With expiresAt 160, a clock at 100.9 is cut to 100 and leaves 60; at 160 or later the result is
// 0, which binding treats as expired.
std::int64_t VellacortRequest::secondsLeft(const platform::Clock& clock) const {
  const double now = clock.now();
  // A clock beyond the range of whole seconds reads as the far end of it.
  std::int64_t nowSeconds = 0;
  // Converting a double outside the 64-bit range is undefined, so both ends are tested first;
  // 9.2e18 lies just below 2^63. The negated comparison also catches a NaN clock, which then
  // counts as the far future and so as expired.
  if (!(now < 9.2e18)) {
    nowSeconds = std::numeric_limits<std::int64_t>::max();
  } else if (!(now > -9.2e18)) {
    nowSeconds = std::numeric_limits<std::int64_t>::min();
  } else {
    nowSeconds = static_cast<std::int64_t>(now);  // cut toward zero
  }
  std::int64_t left = 0;
  // The subtraction can overflow upwards only when the clock is negative, which means time beyond
  // measure is left; otherwise the expiry lies far in the past and nothing is left.
  if (__builtin_sub_overflow(expiresAt, nowSeconds, &left)) {
    return nowSeconds < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  return std::max<std::int64_t>(left, 0);
}

// The time is checked on each call, before any text is built. digest holds the value fromDaemon
// worked out, so the bytes equal those the computer signed.
crypto::Bytes VellacortRequest::binding(const platform::Clock& clock) const {
  if (secondsLeft(clock) == 0) {
    throw RequestError::expired();
  }
  const std::string text = bindingText(daemonID, requestID, digest, issuedAt, expiresAt);
  return crypto::Bytes(text.begin(), text.end());
}

nlohmann::json VellacortRequest::payload() const {
  try {
    nlohmann::json value = kit::JsonReader::read(payloadJSON);
    return value.is_object() ? value : nlohmann::json::object();
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

std::optional<std::string> VellacortRequest::value(std::string_view key) const {
  const auto found = named.find(std::string(key));
  if (found == named.end()) {
    return std::nullopt;
  }
  return found->second;
}

// An empty credential counts as none, so callers have one case to handle.
std::optional<std::string> VellacortRequest::credentialName() const {
  auto credential = value("credential");
  if (credential && credential->empty()) {
    return std::nullopt;
  }
  return credential;
}

// The amount is tested first, or it would appear as a bare count of minor units. An amount that is
// not a whole number falls through to the general forms.
std::string VellacortRequest::show(std::string_view key, const nlohmann::json& value) {
  if (key == "amount_minor") {
    if (const auto amount = kit::JsonValues::whole(value)) {
      // The magnitude in unsigned arithmetic, so the most negative amount
      // is shown rather than overflowing.
      const std::uint64_t magnitude =
          *amount < 0 ? 0 - static_cast<std::uint64_t>(*amount) : static_cast<std::uint64_t>(*amount);
      // -1205 splits into 12 and 5, and the padding zero makes it "-12.05"; 7 becomes "0.07".
      const std::uint64_t cents = magnitude % 100;
      return std::string(*amount < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + (cents < 10 ? "0" : "") +
             std::to_string(cents);
    }
  }
  if (const auto list = kit::JsonValues::texts(value)) {
    return kit::Text::joined(*list, ", ");
  }
  // Strings are returned as they are, because dump would add quotes and escapes.
  if (value.is_string()) {
    return value.get<std::string>();
  }
  // Everything else is shown as compact JSON, such as "true". The replace handler puts a
  // substitute for invalid UTF-8, where the default would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string VellacortRequest::label(std::string_view key) {
  static const std::map<std::string_view, std::string_view> labels = {
      {"reason", "Why"},
      {"to", "To"},
      {"cc", "Cc"},
      {"subject", "Subject"},
      {"body", "Body"},
      {"platform", "Platform"},
      {"account", "Account"},
      {"text", "Post"},
      {"media", "Attachments"},
      {"slides", "Slides"},
      {"container", "Container"},
      {"alt_text", "Alt text"},
      {"provider", "Provider"},
      {"credential", "Credential"},
      {"change", "Change"},
      {"payee", "Payee"},
      {"amount_minor", "Amount"},
      {"currency", "Currency"},
      {"reference", "Reference"},
      {"note", "Note"},
      {"fitted", "Fitted"},
      {"replaces", "Replaces the one fitted"},
      {"messages", "Messages behind it"},
      {"checks", "Check rows replayed"},
      {"fingerprint", "Fingerprint"},
      {"site", "Site"},
      {"secret", "Saved as"},
  };
  const auto found = labels.find(key);
  if (found != labels.end()) {
    return std::string(found->second);
  }
  // A key without a wording stays readable: "due_date" becomes "due date".
  std::string spoken(key);
  std::replace(spoken.begin(), spoken.end(), '_', ' ');
  return spoken;
}

}  // namespace vellacort::phone
