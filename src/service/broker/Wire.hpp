#pragma once
// Wire is one brokered HTTP call exactly as it will be made once the person
// approves it: the method, the URL split into scheme, host, port and path,
// the headers, the body and the name of the credential to attach. The
// broker builds it when it screens an agent's request, the request store
// keeps it unchanged with the request, the phone is shown fields derived
// from it, pins check it, and the broker finally sends it. It never holds a
// credential's value, only its name: the credential's header is present
// with an empty value until the call is performed.
// A plain value; callable from any thread.
#include <map>
#include <optional>
#include <string>

namespace vellacort::service {

struct Wire {
  std::string method;  // upper case: "GET", "POST", ...
  std::string scheme;  // lower case: "https"
  std::string host;    // lower case
  int port = 443;      // explicit, or the scheme's default
  // The percent-encoded path as written, never empty, followed by "?" and
  // the percent-encoded query when the URL had one.
  std::string path;
  // Lower-case names to values; always holds the credential's header name
  // with an empty value, filled only in a copy when the call is made.
  std::map<std::string, std::string> headers;
  std::string body;    // the request body as text; empty for none
  std::string secret;  // the name of the credential to attach

  bool operator==(const Wire&) const = default;

  // netloc is the host alone when the port is the scheme's default (443
  // for https, 80 for any other scheme), else the host, ":" and the port:
  // what pins name and what the phone is shown as "host".
  std::string netloc() const;

  // url is scheme + "://" + netloc + path when that text is a URL this
  // service will send (it splits as a URL and its path and query hold only
  // what goes on the wire unchanged), else nothing.
  std::optional<std::string> url() const;
};

}  // namespace vellacort::service
