#pragma once
// OAuthFlow is the phone's side of an OAuth sign-in with one provider of
// the catalogue and the client id the phone app registered there. For the
// authorization-code grant with PKCE it builds the authorization URL, reads
// the code out of the redirect (refusing one that is not this attempt's),
// exchanges the code for tokens and refreshes them; for the device grant it
// asks for a device code and polls the token endpoint until the person has
// approved, refused, or the code ran out. Every request is one https POST
// of a form through a FormPoster, encoded by Percent with nothing left
// unencoded, and every answer is judged by its body alone.
//
// The kit opens no browser and keeps no state between calls: the caller
// shows the authorization URL (the phone's sign-in sheet does; on Linux
// there is none, so a caller supplies that step), catches the redirect,
// and keeps the verifier, the state and the tokens. The clock and the
// sleeper are injected, so a device sign-in's waits can be run by a test;
// a device sign-in under way can be cancelled from another thread.
// Holds no mutable state; any number of calls may run at once. The poster,
// clock and sleeper must outlive the flow.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"
#include "phone/DeviceCode.hpp"
#include "phone/FormPoster.hpp"
#include "phone/OAuthProvider.hpp"
#include "phone/OAuthTokens.hpp"
#include "platform/Cancellation.hpp"
#include "platform/Clock.hpp"
#include "platform/Sleeper.hpp"

namespace vellacort::phone {

// DevicePoll is the outcome of one poll of a device sign-in.
struct DevicePoll {
  enum class Kind { tokens, waiting, slower };
  Kind kind = Kind::waiting;
  std::optional<OAuthTokens> tokens;  // present for Kind::tokens
};

class OAuthFlow {
 public:
  // Form is a form's fields by name; the values may be codes and tokens.
  using Form = std::map<std::string, crypto::SecureBytes>;

  // kTimeoutSeconds bounds each request to a provider.
  static constexpr double kTimeoutSeconds = 60;
  // kSlowDownSeconds is what each "slow_down" adds to the wait between polls.
  static constexpr std::int64_t kSlowDownSeconds = 5;

  OAuthFlow(OAuthProvider provider, std::string clientID, FormPoster& poster,
            const platform::Clock& clock = platform::Clock::system(),
            platform::Sleeper& sleeper = platform::Sleeper::system());

  const OAuthProvider& provider() const { return provider_; }
  const std::string& clientID() const { return clientID_; }
  std::string redirectURI() const { return provider_.redirectURI(clientID_); }
  std::string callbackScheme() const { return provider_.callbackScheme(clientID_); }

  // authorizationURL gives the address to open for the person: the
  // provider's authorization endpoint with "response_type", "client_id",
  // "redirect_uri", "scope" (`scopes` as given, or every scope of the
  // provider), "state", "code_challenge" and "code_challenge_method", then
  // the provider's extras by name. `state` must differ between attempts.
  std::string authorizationURL(std::string_view state, std::span<const std::uint8_t> verifier,
                               const std::optional<std::vector<std::string>>& scopes) const;

  // code gives the authorization code a redirect `url` carries. It throws
  // OAuthError: malformed("the callback is not this attempt's") when its
  // state is missing or not `state` (or the redirect names an item twice
  // or does not read), denied with the provider's description (else its
  // error code) for an "error", malformed("the callback carried no code")
  // for a missing or empty code.
  static crypto::SecureBytes code(std::string_view url, std::string_view state);

  // exchange trades a code and its verifier for tokens; it throws as token
  // does.
  OAuthTokens exchange(std::span<const std::uint8_t> code, std::span<const std::uint8_t> verifier) const;
  // refresh renews `tokens`, keeping their refresh token when the answer
  // brings none. It throws OAuthError::needsReconnect("no refresh token was
  // issued") without sending anything when they have none, else as token.
  OAuthTokens refresh(const OAuthTokens& tokens) const;
  // token posts `form` to the token endpoint and reads the answer at the
  // current second; it throws URLError when no answer came back and
  // OAuthError as OAuthTokens::parse does.
  OAuthTokens token(Form form, std::optional<std::span<const std::uint8_t>> previousRefresh) const;
  // post sends `form` to `url` with the provider's client authentication
  // and gives the answer's body; it throws URLError when none came back.
  crypto::SecureBytes post(const std::string& url, Form form) const;
  // encode gives the form body: the fields by name, each name and value
  // percent-encoded, joined by "=" and "&".
  static crypto::SecureBytes encode(const Form& form);

  // deviceCode starts a device sign-in for `scopes` (every scope of the
  // provider when none are given). It throws OAuthError::malformed(name +
  // " does not use the device flow") without sending anything for a
  // provider of the code grant, URLError when no answer came back, and as
  // DeviceCode::parse does.
  DeviceCode deviceCode(const std::optional<std::vector<std::string>>& scopes) const;
  // devicePoll reads one answer of the token endpoint during a device
  // sign-in. It throws OAuthError: denied for an expired code or a refusal,
  // else as OAuthTokens::parse does.
  static DevicePoll devicePoll(std::span<const std::uint8_t> body, std::int64_t now);
  // waitForDevice polls until the person approved `code`, each poll one
  // interval after the last ("slow_down" adds kSlowDownSeconds to every
  // later wait). It throws OAuthError::denied("The code expired before it
  // was entered. Start again.") once the code has run out, and every
  // failure of a poll unchanged.
  OAuthTokens waitForDevice(const DeviceCode& code) const;
  // This waitForDevice also ends, with URLError::cancelled, as soon as
  // `cancellation` is cancelled: a sleep under way ends at once, and a
  // request under way is the last one sent.
  OAuthTokens waitForDevice(const DeviceCode& code, platform::Cancellation& cancellation) const;

 private:
  OAuthProvider provider_;
  std::string clientID_;
  FormPoster* poster_;
  const platform::Clock* clock_;
  platform::Sleeper* sleeper_;
};

}  // namespace vellacort::phone
