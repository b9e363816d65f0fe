#pragma once
// SignInAsk is what a site sign-in request asks of the person: the site as
// the request names it, the https host drawn from it, and the name under
// which the session is to be saved. A request that is no sign-in, or whose
// site or name would not do, asks nothing, so the phone never opens a page
// or saves a session the service would refuse.
// An immutable value; callable from any thread.
#include <optional>
#include <string>

#include "phone/VellacortRequest.hpp"

namespace vellacort::phone {

struct SignInAsk {
  std::string site;    // the "site" field as displayed
  std::string host;    // its lower-cased https host
  std::string secret;  // the name to save the session under

  // of gives the ask of a "site.signin" request whose site is a usable
  // https address and whose "secret" is a usable name, or nothing.
  static std::optional<SignInAsk> of(const VellacortRequest& request);

  bool operator==(const SignInAsk&) const = default;
};

}  // namespace vellacort::phone
