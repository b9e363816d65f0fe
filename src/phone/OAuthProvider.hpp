#pragma once
// OAuthProvider is the fixed catalogue of the services a person can sign in
// to from the phone to keep an OAuth access token as a secret: for each,
// its endpoints, how the phone names itself at the token endpoint, which
// grant it uses, the redirect address, the extra parameters of the
// authorization request, and its abilities, each with the scopes to ask
// for and the access rules that say where a token carrying it may be sent.
// From a choice of abilities a provider derives the scopes to ask for and
// the rules and hosts a secret's announcement carries, and it tells which
// chosen abilities a provider did not grant. The catalogue holds no client
// ids and no client secrets: the phone app hands its client id to
// OAuthFlow, and no flow sends a secret. Every endpoint is a constant
// here; only a test points a provider elsewhere (testingAt).
// Immutable values built once; callable from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/AccessRule.hpp"
#include "phone/Ability.hpp"

namespace vellacort::phone {

struct OAuthProvider {
  // Redirect is how the redirect address is formed: a custom scheme
  // followed by "://oauth/", or the client id reversed under a fixed
  // reverse-domain prefix of the provider's (which ends in a dot).
  struct Redirect {
    enum class Kind { scheme, reversedClientID };
    Kind kind = Kind::scheme;
    std::string text;  // the scheme, or the reversed client id's prefix
    bool operator==(const Redirect&) const = default;
  };
  // ClientAuth is how the client id travels to the token endpoint: as the
  // form field "client_id", or in an HTTP Basic header with no password.
  enum class ClientAuth { form, basic };
  // Grant is the grant the phone uses: the device-code flow with its
  // device-authorization endpoint, or the authorization-code flow with PKCE.
  struct Grant {
    std::optional<std::string> deviceURL;  // present for the device flow
    bool isDevice() const { return deviceURL.has_value(); }
    bool operator==(const Grant&) const = default;
  };

  std::string id;                                          // lower case ("google", ...)
  std::string name;                                        // shown to the person
  std::string authorizationURL;                            // an https URL
  std::string tokenURL;                                    // an https URL
  std::vector<std::string> baseScopes;                     // asked for whatever is chosen
  std::vector<Ability> abilities;                          // in the catalogue's order
  std::map<std::string, std::string> authorizationExtras;  // extra query items, sent by name
  Redirect redirect;
  ClientAuth clientAuth = ClientAuth::form;
  Grant grant;
  std::string symbol;  // the system symbol image shown for it

  static const OAuthProvider& google();
  static const OAuthProvider& github();
  static const OAuthProvider& microsoft();
  static const OAuthProvider& dropbox();
  static const OAuthProvider& gitlab();
  static const OAuthProvider& reddit();
  static const OAuthProvider& spotify();
  static const OAuthProvider& discord();
  // all lists the eight providers in catalogue order.
  static const std::vector<OAuthProvider>& all();
  // named gives the provider whose id is exactly `id`, or nothing.
  static const OAuthProvider* named(std::string_view id);

  // testingAt gives this provider with every endpoint moved to `origin`
  // ("https://127.0.0.1:port"), paths kept, so a test's local server can
  // play it. Never used outside tests.
  OAuthProvider testingAt(std::string_view origin) const;

  // allAbilities gives the id of every ability, in order.
  std::vector<std::string> allAbilities() const;
  // scopes gives the base scopes and then the chosen abilities' scopes, in
  // the provider's order, each once; unknown ids are ignored.
  std::vector<std::string> scopes(const std::vector<std::string>& ids) const;
  std::vector<std::string> scopes() const { return scopes(allAbilities()); }
  // rules gives the chosen abilities' rules one after another.
  std::vector<kit::AccessRule> rules(const std::vector<std::string>& ids) const;
  // hosts gives every host of those rules once, sorted.
  std::vector<std::string> hosts(const std::vector<std::string>& ids) const;
  std::vector<std::string> hosts() const { return hosts(allAbilities()); }
  // ungranted gives the chosen abilities of which a scope is missing from
  // `granted` (the token answer's scope text, split at spaces and commas);
  // an answer that names no scope grants everything.
  std::vector<Ability> ungranted(const std::vector<std::string>& ids, std::string_view granted) const;
  // redirectURI gives the address the provider redirects to after sign-in.
  std::string redirectURI(std::string_view clientID) const;
  // callbackScheme gives the scheme of that address: its text before the
  // first ":", or all of it when there is none.
  std::string callbackScheme(std::string_view clientID) const;

  bool operator==(const OAuthProvider&) const = default;
};

}  // namespace vellacort::phone
