#pragma once
// Pins say where a credential may be sent and how it is put on the request:
// the scheme, hosts, methods, paths and access rules it may reach, and the
// one header that carries it (its name and a template for its value). The
// broker derives a secret's pins from what the phone announced
// (`derived`), the named operations fix their own, and the broker checks
// every call against them before it is raised and again before it is made
// (`allow`), then builds the credential's header (`attach`).
// Values are plain; every member is pure and callable from any thread.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/SecureBytes.hpp"
#include "kit/AccessRule.hpp"
#include "service/broker/SecretNames.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service {

struct Pins {
  // Attached is the credential's header, ready to send: the value holds
  // the credential itself, so it lives in wiped memory.
  struct Attached {
    std::string header;  // lower case
    crypto::SecureBytes value;
  };

  std::vector<std::string> hosts;    // compared with Wire::netloc
  std::vector<std::string> methods;  // upper case
  std::vector<std::string> paths;    // prefixes; empty is any path; unused when there are rules
  std::vector<kit::AccessRule> rules;
  std::string scheme;         // "https" for derived pins
  std::string authKind;       // only "header" is attached
  std::string header;         // the header carrying the credential, lower case
  std::string valueTemplate;  // its value, each "{value}" standing for the credential

  bool operator==(const Pins&) const = default;

  // defaultKind is the kind assumed for a kind this build does not know.
  static constexpr std::string_view defaultKind = "bearer";
  // defaultMethods: GET, POST, PUT, PATCH, DELETE, in this order.
  static const std::vector<std::string>& defaultMethods();
  // byKind gives the header name and value template of a credential kind:
  // "bearer", "basic", "api_key" and "cookie". The value is put in exactly
  // as the phone delivered it; the computer encodes nothing.
  static std::optional<std::pair<std::string, std::string>> byKind(std::string_view kind);
  // transportHeaders are the lower-case header names only the transport
  // may set, and the method overrides, which nobody may.
  static const std::set<std::string, std::less<>>& transportHeaders();

  // derived gives the pins of an announced secret, or nothing when the
  // secret names no usable host.
  static std::optional<Pins> derived(const SecretName& secret);

  // asDictionary is the listing form: "hosts", "methods", "paths",
  // "scheme", "auth", "header", and "rules" when there are rules. The
  // template is never listed.
  nlohmann::json asDictionary() const;

  // allow returns when `wire` stays within the pins, else throws
  // ServiceError::refused with a sentence that begins with `called` ("the
  // github credential", "mail.send").
  void allow(const Wire& wire, std::string_view called) const;

  // attach builds the header that carries the credential bytes `value`
  // (decoded as UTF-8, an invalid sequence becoming U+FFFD). Throws
  // ServiceError::refused when the pins attach no header, the template
  // wants anything but the one value, the result is empty or it holds a
  // control character. Nothing of the credential reaches a sentence.
  Attached attach(std::span<const std::uint8_t> value) const;
};

}  // namespace vellacort::service
