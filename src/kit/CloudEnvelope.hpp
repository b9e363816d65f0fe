#pragma once
// CloudEnvelope is the sealed envelope that carries every private message
// between a phone and the computer: on the local network inside the sealed route,
// as the body of cloud records, and for the credential an approval carries.
// It holds an HPKE encapsulated key and an authenticated ciphertext (both
// base64), bound to a kind and an id; CloudSeal makes and opens them. This
// file holds the value, its two JSON forms and SealedError, the error of
// both. Values are plain; callable from any thread.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellacort::kit {

// SealedError is an envelope's own fault; what() is its sentence.
class SealedError : public std::runtime_error {
 public:
  enum class Case {
    malformed,  // "not a usable envelope: " and the payload
    tooLarge,   // "the payload does not fit the largest bucket"
    refused,    // "the box did not open"
  };

  // The payloads of malformed.
  static constexpr const char* kFieldMissing = "a cloud envelope field is missing";
  static constexpr const char* kNotAnObject = "a cloud envelope is a json object";
  static constexpr const char* kWillNotDecode = "a cloud envelope field will not decode";
  static constexpr const char* kShorterThanPrefix = "shorter than its own length prefix";
  static constexpr const char* kPrefixPastEnd = "the length prefix points past the end";

  static SealedError malformed(const std::string& payload);
  static SealedError tooLarge();
  static SealedError refused();

  Case kind() const { return case_; }
  // payload is malformed's payload; empty for the other cases.
  const std::string& payload() const { return payload_; }

 private:
  SealedError(Case c, std::string payload, const std::string& sentence);
  Case case_;
  std::string payload_;
};

struct CloudEnvelope {
  std::int64_t v = 2;  // the envelope version; every envelope made here has 2
  std::string kind;    // what it carries ("call", "reply", "notify", "cred", ...)
  std::string id;      // the exchange it belongs to, such as a request id
  std::string enc;     // the HPKE encapsulated key, base64
  std::string box;     // the HPKE ciphertext of the padded plaintext, tag included, base64

  CloudEnvelope() = default;
  // CloudEnvelope makes an envelope of version 2.
  CloudEnvelope(std::string kind, std::string id, std::string enc, std::string box);

  // fromObject reads the object form: "v" the number 2 and "kind", "id",
  // "enc" and "box" texts, or throws SealedError malformed(kFieldMissing).
  // Base64 is not checked until the envelope is opened.
  static CloudEnvelope fromObject(const nlohmann::json& object);
  // fromJson reads the text form; a text that is not a JSON object throws
  // SealedError malformed(kNotAnObject), and then it fails as fromObject.
  static CloudEnvelope fromJson(std::string_view text);

  // asDictionary gives {"v", "kind", "id", "enc", "box"}.
  nlohmann::json asDictionary() const;
  // json gives the text form: sorted keys, no whitespace, "/" written "\/";
  // "{}" should writing fail.
  std::string json() const;

  bool operator==(const CloudEnvelope&) const = default;
};

// The keyed form, for an envelope kept inside another JSON value: the same
// five keys. from_json checks only the kinds of the values (any whole "v"
// reads) and throws nlohmann's error otherwise; open judges the rest.
void to_json(nlohmann::json& out, const CloudEnvelope& envelope);
void from_json(const nlohmann::json& in, CloudEnvelope& envelope);

}  // namespace vellacort::kit
