/*
 * Turns an announced secret into limits on where its credential may go, checks requests against
 * those limits, and renders the header that carries the credential. A derived set of pins holds
 * both the announced rules and flat unions of them, and allow uses the unions as a first gate
 * before it asks the rules. attach never consults those limits, so a caller has to run allow on
 * the request itself. Nothing here changes a Pins once it is built, and a refusal leaves by
 * exception, as ServiceError::refused.
 */
#include "service/broker/Pins.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {
namespace {

constexpr std::string_view kDash = " \u2014 ";

// pathAllowed: the bare path is the entry itself or lies below it, never
// a longer name that merely starts with the same letters.
bool pathAllowed(std::string_view bare, const std::string& entry) {
  if (bare == entry) {
    return true;
  }
  // The added slash makes the match end at a segment: "/repos" admits "/repos/x" but not
  // "/repository". An entry that already ends in a slash admits what lies below it, but not the
  // same path without the slash.
  const std::string below = entry.ends_with('/') ? entry : entry + "/";
  return bare.starts_with(below);
}

}  // namespace

// The order matters: derived walks this list, so the methods of a secret with rules, and the
// refusal sentences that join them, follow it.
const std::vector<std::string>& Pins::defaultMethods() {
  static const std::vector<std::string> methods{"GET", "POST", "PUT", "PATCH", "DELETE"};
  return methods;
}

// The match is exact and case-sensitive. An unknown kind gives nullopt, and derived then uses
// defaultKind.
std::optional<std::pair<std::string, std::string>> Pins::byKind(std::string_view kind) {
  if (kind == "bearer") {
    return std::pair{std::string("authorization"), std::string("Bearer {value}")};
  }
  if (kind == "basic") {
    return std::pair{std::string("authorization"), std::string("Basic {value}")};
  }
  if (kind == "api_key") {
    return std::pair{std::string("authorization"), std::string("{value}")};
  }
  if (kind == "cookie") {
    return std::pair{std::string("cookie"), std::string("{value}")};
  }
  return std::nullopt;
}

// The names are stored in lower case, so a lookup must be lowered first. The transparent
// comparator lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& Pins::transportHeaders() {
  static const std::set<std::string, std::less<>> names{
      "host",
      "content-length",
      "transfer-encoding",
      "connection",
      "expect",
      "upgrade",
      "te",
      "trailer",
      "proxy-authorization",
      // Servers that honour these take the method from them: a GET the
      // phone was shown would reach the upstream as a DELETE, past the
      // credential's method rule. Nobody may send them.
      "x-http-method-override",
      "x-http-method",
      "x-method-override",
  };
  return names;
}

std::optional<Pins> Pins::derived(const SecretName& secret) {
  std::vector<std::string> hosts;
  for (const auto& host : secret.hosts) {
    std::string usable(kit::Text::trimBlanks(crypto::asciiLower(host)));
    if (!usable.empty()) {
      hosts.push_back(std::move(usable));
    }
  }
  if (hosts.empty()) {
    return std::nullopt;
  }
  // std::unique drops only neighbours that are equal, so the sort has to come first. It also makes
  // the result independent of the order in which the hosts were announced.
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());

  Pins out;
  // The argument of value_or is evaluated even when the kind is known, so defaultKind must remain
  // a kind byKind answers; otherwise this dereferences an empty optional on every call.
  const auto attach = byKind(secret.kind).value_or(*byKind(defaultKind));
  out.header = attach.first;
  out.valueTemplate = attach.second;

  for (const auto& rule : secret.rules) {
    kit::AccessRule lowered = rule;
    for (auto& host : lowered.hosts) {
      host = crypto::asciiLower(host);
    }
    out.rules.push_back(std::move(lowered));
  }

  if (out.rules.empty()) {
    out.methods = defaultMethods();
  } else {
    // The union keeps only default methods: rules listing GET and DELETE give exactly those two,
    // in default order. A method outside the defaults is left out here, and allow then refuses it
    // before any rule is asked.
    for (const auto& method : defaultMethods()) {
      const bool listed = std::any_of(out.rules.begin(), out.rules.end(), [&](const kit::AccessRule& rule) {
        return kit::Text::contains(rule.methods, method);
      });
      if (listed) {
        out.methods.push_back(method);
      }
    }
    // A rule without paths allows every path, so the union is then "any".
    const bool anyPath =
        std::any_of(out.rules.begin(), out.rules.end(), [](const kit::AccessRule& rule) { return rule.paths.empty(); });
    // With rules present, allow does not read this union; it serves the listing, where an empty
    // list means that some rule takes any path.
    if (!anyPath) {
      for (const auto& rule : out.rules) {
        out.paths.insert(out.paths.end(), rule.paths.begin(), rule.paths.end());
      }
      std::sort(out.paths.begin(), out.paths.end());
      out.paths.erase(std::unique(out.paths.begin(), out.paths.end()), out.paths.end());
    }
  }
  out.hosts = std::move(hosts);
  out.scheme = "https";
  out.authKind = "header";
  return out;
}

nlohmann::json Pins::asDictionary() const {
  nlohmann::json out = {
      {"hosts", hosts},   {"methods", methods}, {"paths", paths},
      {"scheme", scheme}, {"auth", authKind},   {"header", header},
  };
  if (!rules.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& rule : rules) {
      list.push_back(rule.asDictionary());
    }
    out["rules"] = std::move(list);
  }
  return out;
}

// The checks run from scheme to method to host to path, and the first that fails supplies the
// sentence.
void Pins::allow(const Wire& wire, std::string_view called) const {
  const std::string who(called);
  if (wire.scheme != scheme) {
    throw ServiceError::refused(who + " speaks " + scheme + ", not " + (wire.scheme.empty() ? "nothing" : wire.scheme));
  }
  if (!kit::Text::contains(methods, wire.method)) {
    throw ServiceError::refused(who + " sends " + kit::Text::joined(methods, " or ") + ", not " + wire.method);
  }
  const std::string netloc = wire.netloc();
  if (!kit::Text::contains(hosts, netloc)) {
    throw ServiceError::refused(who + " may only reach " + kit::Text::joined(hosts, ", ") + std::string(kDash) +
                                "not " + (netloc.empty() ? "?" : netloc));
  }
  // The query is cut off, so "/repos/x?page=2" is compared as "/repos/x". Without a "?" find gives
  // npos and substr keeps the whole path.
  const std::string_view bare = std::string_view(wire.path).substr(0, wire.path.find('?'));
  if (rules.empty()) {
    if (paths.empty() ||
        std::any_of(paths.begin(), paths.end(), [&](const std::string& entry) { return pathAllowed(bare, entry); })) {
      return;
    }
    throw ServiceError::refused(who + " may only reach " + kit::Text::joined(paths, ", ") + " on " + netloc);
  }
  // One rule must cover host, method and path together. If one rule grants GET on host a and
  // another POST on host b, POST on host a passes the unions above yet is refused here.
  for (const auto& rule : rules) {
    if (rule.covers(netloc, wire.method, wire.path)) {
      return;
    }
  }
  std::vector<std::string> sentences;
  for (const auto& rule : rules) {
    sentences.push_back(rule.sentence());
  }
  throw ServiceError::refused(who + " may do " + kit::Text::joined(sentences, "; ") + std::string(kDash) + "not " +
                              wire.method + " " + netloc + std::string(bare));
}

Pins::Attached Pins::attach(std::span<const std::uint8_t> value) const {
  if (authKind != "header") {
    throw ServiceError::refused("this build attaches header credentials only");
  }
  const std::string_view credential(reinterpret_cast<const char*>(value.data()), value.size());

  // The credential as UTF-8 text: its length first, so the header value
  // is built once in wiped memory and never grows.
  std::size_t decodedLength = 0;
  // The decoded length can exceed value.size(): the two bytes "a" and 0xFF become four, as U+FFFD
  // takes three bytes in UTF-8.
  kit::Utf8::forEachScalar(credential, [&](char32_t, std::string_view bytes) { decodedLength += bytes.size(); });

  // The template in pieces: literal text, and the places where the
  // credential goes.
  struct Piece {
    std::string_view literal;
    bool credential = false;
  };
  std::vector<Piece> pieces;
  std::string_view rest = valueTemplate;
  while (!rest.empty()) {
    const auto open = rest.find('{');
    if (open == std::string_view::npos) {
      pieces.push_back({rest});
      break;
    }
    const auto close = rest.find('}', open + 1);
    if (close == std::string_view::npos) {
      pieces.push_back({rest});  // no closing brace: the rest is literal text
      break;
    }
    pieces.push_back({rest.substr(0, open)});
    // For "Bearer {value}" open is 7 and close is 13, so the name is the 5 letters from 8, the
    // literal before it is "Bearer " and nothing remains afterwards.
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    if (name != "value") {
      throw ServiceError::refused("the " + header + " template wants " + std::string(name) +
                                  ", and a credential this phone announced is one string");
    }
    pieces.push_back({{}, true});
    rest.remove_prefix(close + 1);
  }

  std::size_t total = 0;
  bool control = false;
  for (const auto& piece : pieces) {
    // A template may name the credential more than once, and each place adds its full decoded
    // length.
    total += piece.credential ? decodedLength : piece.literal.size();
    for (const char c : piece.literal) {
      control = control || kit::Controls::is(static_cast<unsigned char>(c), kit::Controls::Set::c0AndDelete);
    }
    if (piece.credential) {
      // The raw bytes can stand in for the decoded ones: C0 controls and DEL are single bytes in
      // UTF-8, and no byte of U+FFFD is one of them.
      for (const std::uint8_t byte : value) {
        control = control || kit::Controls::is(byte, kit::Controls::Set::c0AndDelete);
      }
    }
  }
  if (total == 0) {
    throw ServiceError::refused("that credential produced no header");
  }
  if (control) {
    throw ServiceError::refused("control characters in a header value are how one header becomes two");
  }

  // put does no bounds check. It relies on total having been summed over the same pieces and the
  // same decoding as the loop below, so a change to either pass must be made in both.
  crypto::SecureBytes built(total);
  std::size_t at = 0;
  auto put = [&](std::string_view bytes) {
    std::memcpy(built.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  for (const auto& piece : pieces) {
    if (piece.credential) {
      kit::Utf8::forEachScalar(credential, [&](char32_t, std::string_view bytes) { put(bytes); });
    } else {
      put(piece.literal);
    }
  }
  return Attached{header, std::move(built)};
}

}  // namespace vellacort::service
