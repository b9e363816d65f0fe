/*
 * Draws a sign-in ask out of a request by testing operation, site, host and name in turn; the
 * first test that fails yields nothing.
 */
#include "phone/SignInAsk.hpp"

#include "kit/SignIn.hpp"

namespace vellacort::phone {

std::optional<SignInAsk> SignInAsk::of(const VellacortRequest& request) {
  if (request.operation != kit::SignIn::operation) {
    return std::nullopt;
  }
  auto site = request.value("site");
  if (!site) {
    return std::nullopt;
  }
  auto host = kit::SignIn::host(*site);
  if (!host) {
    return std::nullopt;
  }
  auto secret = request.value("secret");
  if (!secret || !kit::SignIn::isName(*secret)) {
    return std::nullopt;
  }
  // The host was worked out from the site above, before the site is moved away.
  return SignInAsk{std::move(*site), std::move(*host), std::move(*secret)};
}

}  // namespace vellacort::phone
