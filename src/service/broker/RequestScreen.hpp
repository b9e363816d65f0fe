#pragma once
// RequestScreen holds the broker's rules for the url and the headers of a
// call an agent asks it to make, before anything of the call is stored or
// shown: the url must parse, speak the pinned scheme, carry no credentials
// or fragment, and have a path that goes out exactly as written; the
// headers must be few, well named, named once, none of them the
// transport's nor one asking for a part of the answer (any name ending in
// "range"), short and free of control characters, and must leave the
// credential's header for the broker to fill. The broker's screening calls
// it; its pins and its presenters are its neighbours here.
//
// Pure; callable from any thread. Every refusal is a
// ServiceError::refused carrying the sentence the agent is shown.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/broker/Pins.hpp"

namespace vellacort::service::RequestScreen {

inline constexpr std::size_t kMaxHeaders = 16;        // caller headers
inline constexpr std::size_t kMaxHeaderValue = 1024;  // characters of one header value
inline constexpr std::size_t kMaxURL = 4096;          // characters of the url

// UrlSplit is an agent's url as the call will use it.
struct UrlSplit {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 443;
  std::string path;  // percent-encoded as written, "/" when empty, with "?" and the query when there is one
};

// url parses the value an agent gave as "url" (nullptr when missing) under
// `pins`; `called` names the operation in the scheme sentence.
UrlSplit url(const nlohmann::json* value, const Pins& pins, std::string_view called);

// headers parses the value an agent gave as "headers" (nullptr when
// missing) into lower-case names and values, adding the credential's
// header (`pins.header`) with an empty value for the broker to fill.
std::map<std::string, std::string> headers(const nlohmann::json* value, const Pins& pins);

// isHeaderName is whether `name` may name a header: 1 to 64 characters,
// an ASCII letter first, then ASCII letters, digits and "-".
bool isHeaderName(std::string_view name);

}  // namespace vellacort::service::RequestScreen
