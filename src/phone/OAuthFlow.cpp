/*
 * Turns each step of an OAuth sign-in into a URL or a form and reads what comes back. exchange,
 * refresh, deviceCode and waitForDevice each fill a Form that ends in post, which adds the client
 * id, has encode flatten the fields into one buffer and hands that to the poster. The browser path
 * runs authorizationURL, then code on the redirect, then exchange, with one state and one verifier
 * throughout. The device path runs deviceCode, then waitForDevice, where devicePoll sorts the
 * answers.
 */
#include "phone/OAuthFlow.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "kit/Base64.hpp"
#include "kit/Text.hpp"
#include "phone/OAuthAnswer.hpp"
#include "phone/OAuthError.hpp"
#include "phone/PKCE.hpp"
#include "phone/Percent.hpp"
#include "phone/URLError.hpp"

namespace vellacort::phone {
namespace {

// Shared by the local clock checks and the provider's "expired_token", so the person reads the
// same words whichever notices first.
constexpr const char* kExpired = "The code expired before it was entered. Start again.";
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

crypto::SecureBytes field(std::string_view text) { return crypto::SecureBytes(crypto::bytesOf(text)); }

// Items are a redirect's query items; their values are wiped when they go,
// since one of them is the authorization code.
struct Items {
  std::vector<std::pair<std::string, std::string>> list;
  bool refused = false;  // the redirect named an item twice
  // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
  // away.
  ~Items() {
    for (auto& [name, value] : list) {
      OPENSSL_cleanse(value.data(), value.size());
    }
  }
  // The pointer reaches into `list`, so it lasts only as long as this Items. A refused redirect
  // looks the same as a missing item.
  const std::string* find(std::string_view name) const {
    if (refused) {
      return nullptr;
    }
    for (const auto& [key, value] : list) {
      if (key == name) {
        return &value;
      }
    }
    return nullptr;
  }
};

// queryOf gives the query of `url`, the text between "?" and "#", or
// nothing when it has none.
std::optional<std::string_view> queryOf(std::string_view url) {
  // The fragment goes first, so a "?" inside it does not count: "a#b?c" has no query, "a?b=1#c"
  // gives "b=1", and "a?" gives an empty query rather than none.
  url = url.substr(0, url.find('#'));
  const std::size_t mark = url.find('?');
  if (mark == std::string_view::npos) {
    return std::nullopt;
  }
  return url.substr(mark + 1);
}

// uniqueItems reads the query items of `url`; a redirect that names an item
// twice gives none, since which of its values counts would be a guess.
Items uniqueItems(std::string_view url) {
  Items items;
  const auto query = queryOf(url);
  if (!query) {
    return items;
  }
  auto read = Percent::queryItems(*query);
  if (!read) {
    return items;
  }
  items.list = std::move(*read);
  for (std::size_t i = 0; i < items.list.size(); ++i) {
    for (std::size_t j = i + 1; j < items.list.size(); ++j) {
      if (items.list[i].first == items.list[j].first) {
        items.refused = true;
        return items;
      }
    }
  }
  return items;
}

}  // namespace

// Keeps only the addresses of the poster, clock and sleeper; the provider and client id are its
// own.
OAuthFlow::OAuthFlow(OAuthProvider provider, std::string clientID, FormPoster& poster, const platform::Clock& clock,
                     platform::Sleeper& sleeper)
    : provider_(std::move(provider)),
      clientID_(std::move(clientID)),
      poster_(&poster),
      clock_(&clock),
      sleeper_(&sleeper) {}

std::string OAuthFlow::authorizationURL(std::string_view state, std::span<const std::uint8_t> verifier,
                                        const std::optional<std::vector<std::string>>& scopes) const {
  // Only an absent `scopes` falls back to the provider's list; an empty list counts as given. The
  // verifier itself stays out of the URL, which carries just its challenge.
  std::vector<std::pair<std::string, std::string>> items = {
      {"response_type", "code"},         {"client_id", clientID_},
      {"redirect_uri", redirectURI()},   {"scope", kit::Text::joined(scopes ? *scopes : provider_.scopes(), " ")},
      {"state", std::string(state)},     {"code_challenge", PKCE::challenge(verifier)},
      {"code_challenge_method", "S256"},
  };
  for (const auto& [name, value] : provider_.authorizationExtras) {
    items.emplace_back(name, value);
  }
  const std::string& base = provider_.authorizationURL;
  // Parameters added behind a "#" would never reach the server, so the fragment is cut. A base
  // with its own query goes on with "&": "a?x=1#top" becomes "a?x=1&response_type=code" and so on.
  std::string out = base.substr(0, base.find('#'));
  char separator = out.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : items) {
    out.push_back(separator);
    out += Percent::encode(name) + "=" + Percent::encode(value);
    separator = '&';
  }
  return out;
}

crypto::SecureBytes OAuthFlow::code(std::string_view url, std::string_view state) {
  const Items items = uniqueItems(url);
  const std::string* given = items.find("state");
  // The state is judged before anything else, so a redirect from another attempt cannot end this
  // one, not even with an "error".
  if (given == nullptr || !crypto::constantTimeEqual(*given, state)) {
    throw OAuthError::malformed("the callback is not this attempt's");
  }
  if (const std::string* error = items.find("error")) {
    const std::string* description = items.find("error_description");
    throw OAuthError::denied(description != nullptr ? *description : *error);
  }
  const std::string* code = items.find("code");
  if (code == nullptr || code->empty()) {
    throw OAuthError::malformed("the callback carried no code");
  }
  return crypto::SecureBytes::fromText(*code);
}

OAuthTokens OAuthFlow::exchange(std::span<const std::uint8_t> code, std::span<const std::uint8_t> verifier) const {
  Form form;
  form.emplace("grant_type", field("authorization_code"));
  form.emplace("code", crypto::SecureBytes(code));
  // The token endpoint compares this with the redirect_uri of the authorization request; both come
  // from redirectURI(), so they agree.
  form.emplace("redirect_uri", field(redirectURI()));
  form.emplace("code_verifier", crypto::SecureBytes(verifier));
  return token(std::move(form), std::nullopt);
}

OAuthTokens OAuthFlow::refresh(const OAuthTokens& tokens) const {
  if (!tokens.refreshToken || tokens.refreshToken->empty()) {
    throw OAuthError::needsReconnect("no refresh token was issued");
  }
  Form form;
  form.emplace("grant_type", field("refresh_token"));
  form.emplace("refresh_token", tokens.refreshToken->copy());
  // The view points into the caller's `tokens`, which outlive the call; the form holds its own
  // copy.
  return token(std::move(form), tokens.refreshToken->view());
}

OAuthTokens OAuthFlow::token(Form form, std::optional<std::span<const std::uint8_t>> previousRefresh) const {
  const crypto::SecureBytes body = post(provider_.tokenURL, std::move(form));
  // The clock is read after the request has returned, so the time the request took is not counted
  // against the tokens' lifetime.
  return OAuthTokens::parse(body.view(), previousRefresh, clock_->nowSeconds());
}

crypto::SecureBytes OAuthFlow::post(const std::string& url, Form form) const {
  FormPoster::Headers headers = {{"accept", "application/json"}};
  if (provider_.clientAuth == OAuthProvider::ClientAuth::form) {
    // insert_or_assign makes the flow's client id win over a "client_id" already in the form.
    form.insert_or_assign("client_id", field(clientID_));
  } else {
    // The client id is the user name and the password is empty, hence the trailing ":".
    headers.emplace_back("authorization", "Basic " + kit::Base64::encode(crypto::bytesOf(clientID_ + ":")));
  }
  const crypto::SecureBytes body = encode(form);
  return poster_->postForm(url, headers, body.view(), kTimeoutSeconds);
}

crypto::SecureBytes OAuthFlow::encode(const Form& form) {
  std::size_t size = 0;
  for (const auto& [name, value] : form) {
    // The size must match what the second loop writes, as that loop checks no bounds. Each field
    // adds at least its "=", so size is 0 only before the first. Names of 4 and 5 encoded bytes
    // with values of 3 and 1 give 4+1+3 = 8, then 1+5+1+1 = 8, so 16. One allocation also means no
    // outgrown buffer is left holding a token.
    size += (size == 0 ? 0 : 1) + Percent::encodedSize(crypto::bytesOf(name)) + 1 + Percent::encodedSize(value.view());
  }
  crypto::SecureBytes body(size);
  std::size_t at = 0;
  for (const auto& [name, value] : form) {
    if (at != 0) {
      body.data()[at++] = '&';
    }
    at += Percent::encodeInto(crypto::bytesOf(name), body.data() + at);
    body.data()[at++] = '=';
    at += Percent::encodeInto(value.view(), body.data() + at);
  }
  return body;
}

DeviceCode OAuthFlow::deviceCode(const std::optional<std::vector<std::string>>& scopes) const {
  if (!provider_.grant.deviceURL) {
    throw OAuthError::malformed(provider_.name + " does not use the device flow");
  }
  Form form;
  form.emplace("scope", field(kit::Text::joined(scopes ? *scopes : provider_.scopes(), " ")));
  const crypto::SecureBytes body = post(*provider_.grant.deviceURL, std::move(form));
  return DeviceCode::parse(body.view(), clock_->nowSeconds());
}

// The inner block ends `answer` before OAuthTokens::parse reads the same body again. An error code
// not listed here falls through to that parse, which judges it along with real tokens.
DevicePoll OAuthFlow::devicePoll(std::span<const std::uint8_t> body, std::int64_t now) {
  {
    const auto answer = OAuthAnswer::read(body);
    if (!answer) {
      throw OAuthError::malformed("the token answer was not JSON");
    }
    if (const std::string* error = answer->errorCode()) {
      if (*error == "authorization_pending") {
        return {DevicePoll::Kind::waiting, std::nullopt};
      }
      if (*error == "slow_down") {
        return {DevicePoll::Kind::slower, std::nullopt};
      }
      if (*error == "expired_token") {
        throw OAuthError::denied(kExpired);
      }
      if (*error == "access_denied") {
        throw OAuthError::denied("You declined the sign-in.");
      }
    }
  }
  return {DevicePoll::Kind::tokens, OAuthTokens::parse(body, std::nullopt, now)};
}

OAuthTokens OAuthFlow::waitForDevice(const DeviceCode& code) const {
  // No one else can reach `never`, so this wait ends only with tokens, expiry or a failure.
  platform::Cancellation never;
  return waitForDevice(code, never);
}

OAuthTokens OAuthFlow::waitForDevice(const DeviceCode& code, platform::Cancellation& cancellation) const {
  const auto cancelled = [] { return URLError(URLError::cancelled, "the device sign-in was cancelled"); };
  // An interval of 0 or less becomes 1, so the loop cannot poll without pausing.
  std::int64_t interval = std::clamp(code.interval, std::int64_t{1}, DeviceCode::kMaxInterval);
  if (cancellation.cancelled()) {
    throw cancelled();
  }
  // A code whose last second is the current one already counts as expired.
  if (code.expiresAt <= clock_->nowSeconds()) {
    throw OAuthError::denied(kExpired);
  }
  // Each round sleeps before it asks, and expiry is checked only between rounds. A code with 2
  // seconds left and an interval of 5 therefore still gets one poll, whose answer decides.
  do {
    if (!sleeper_->sleepUnless(std::chrono::seconds(interval), cancellation)) {
      throw cancelled();
    }
    Form form;
    form.emplace("device_code", code.deviceCode.copy());
    form.emplace("grant_type", field(kDeviceGrant));
    const crypto::SecureBytes body = post(provider_.tokenURL, std::move(form));
    // A cancellation during the request wins over its answer, even one that carries tokens.
    if (cancellation.cancelled()) {
      throw cancelled();
    }
    DevicePoll poll = devicePoll(body.view(), clock_->nowSeconds());
    if (poll.kind == DevicePoll::Kind::tokens) {
      return std::move(*poll.tokens);
    }
    if (poll.kind == DevicePoll::Kind::slower) {
      // Two "slow_down" answers take a wait of 5 to 10 and then 15, as far as the cap allows; the
      // wait never shrinks again.
      interval = std::min(interval + kSlowDownSeconds, DeviceCode::kMaxInterval);
    }
  } while (code.expiresAt > clock_->nowSeconds());
  throw OAuthError::denied(kExpired);
}

}  // namespace vellacort::phone
