#include "service/broker/RequestScreen.hpp"

#include <algorithm>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/UrlParts.hpp"

namespace vellacort::service::RequestScreen {
namespace {

using nlohmann::json;

constexpr std::string_view kScreenDash = " \u2014 ";

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

}  // namespace

UrlSplit url(const json* value, const Pins& governing, std::string_view called) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty() ||
      !kit::Graphemes::atMost(value->get_ref<const std::string&>(), kMaxURL)) {
    refuse("the url is missing or implausibly long");
  }
  const auto parts = UrlParts::split(value->get_ref<const std::string&>());
  if (!parts) {
    refuse("that is not a usable url");
  }
  const std::string scheme = crypto::asciiLower(parts->scheme);
  if (scheme != governing.scheme) {
    refuse(std::string(called) + " speaks " + governing.scheme + ", not " + (scheme.empty() ? "nothing" : scheme));
  }
  if (parts->userinfo) {
    refuse("credentials in the url are not how this works");
  }
  if (parts->fragment) {
    refuse("a fragment never reaches the server, so it has no business in something the user approves");
  }
  UrlSplit out;
  out.scheme = scheme;
  out.host = crypto::asciiLower(parts->host);
  out.port = parts->portNumber().value_or(scheme == "https" ? 443 : 80);
  out.path = parts->path.empty() ? "/" : parts->path;
  if (parts->query) {
    out.path += "?" + *parts->query;
  }
  switch (UrlParts::pathProblem(out.path)) {
    case UrlParts::PathProblem::none:
      break;
    case UrlParts::PathProblem::spaceOrControl:
      refuse("the path has a space or a control character in it" + std::string(kScreenDash) +
             "percent-encode it, so what the user reads is what goes on the wire");
    case UrlParts::PathProblem::unusable:
      // Sent as written it would not be what the phone showed: libcurl
      // would encode some of it, and a server would resolve dot segments
      // past the pinned path.
      refuse("that is not a usable url");
  }
  return out;
}

std::map<std::string, std::string> headers(const json* value, const Pins& credentialPins) {
  std::map<std::string, std::string> out;
  if (value != nullptr && !value->is_null()) {
    if (!value->is_object()) {
      refuse("headers are an object of names to text");
    }
    if (value->size() > kMaxHeaders) {
      refuse("more than " + std::to_string(kMaxHeaders) + " headers");
    }
    for (const auto& [name, given] : value->items()) {
      if (!isHeaderName(name)) {
        refuse("header name not usable: " + name);
      }
      const std::string lower = crypto::asciiLower(name);
      if (out.contains(lower)) {
        refuse(lower + " is named twice, and two spellings of one header are two requests" + std::string(kScreenDash) +
               "send it once, under one name");
      }
      if (Pins::transportHeaders().contains(lower)) {
        refuse(lower + " belongs to the transport, not to the caller");
      }
      if (lower.ends_with("range")) {
        // An upstream that echoes the request could answer with just the
        // parts of it that hold the credential, each beginning or ending
        // inside the value, several in one multipart answer where no piece
        // touches the answer's ends; and the phone shows header names, not
        // where a range points. Servers honour ranges under other names
        // too (Request-Range, X-Range, X-Ms-Range), so every name that ends
        // as the standard one does is taken to ask for a part.
        refuse(lower +
               " asks for a part of the answer, and a part can carry a piece of the credential past "
               "redaction" +
               std::string(kScreenDash) + "leave it out and take the whole answer");
      }
      if (!given.is_string() || !kit::Graphemes::atMost(given.get_ref<const std::string&>(), kMaxHeaderValue)) {
        refuse(lower + ": expected text under " + std::to_string(kMaxHeaderValue) + " characters");
      }
      if (kit::Controls::any(given.get_ref<const std::string&>(), kit::Controls::Set::c0AndDelete)) {
        refuse(lower + ": control characters in a header value are how one header becomes two");
      }
      out.emplace(lower, given.get<std::string>());
    }
  }
  if (const auto found = out.find(credentialPins.header); found != out.end() && !found->second.empty()) {
    refuse(credentialPins.header + " is the broker's to fill" + std::string(kScreenDash) +
           "send it empty, or leave it out");
  }
  out[credentialPins.header] = "";
  return out;
}

bool isHeaderName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front())) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace vellacort::service::RequestScreen
