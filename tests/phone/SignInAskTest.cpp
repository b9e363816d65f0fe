/*
 * Checks when a received request counts as a request to sign in to a site. Each row is turned into
 * a request, and SignInAsk::of must give the expected ask or nothing.
 */
#include "phone/SignInAsk.hpp"

#include <gtest/gtest.h>

#include "support/ReceivedRequest.hpp"

namespace vellacort::phone {
namespace {

using test::receivedRequest;

TEST(SignInAskTest, AsksOnlyForAUsableSiteAndName) {
  const struct {
    const char* why;
    const char* operation;
    nlohmann::json fields;
    std::optional<SignInAsk> ask;
  } kCases[] = {
      {"a good ask",
       "site.signin",
       {{"site", "https://Shop.Example.com/account"}, {"secret", "shop.session"}},
       SignInAsk{"https://Shop.Example.com/account", "shop.example.com", "shop.session"}},
      {"another operation", "http.request", {{"site", "https://shop.example.com"}, {"secret", "shop"}}, std::nullopt},
      {"no site", "site.signin", {{"secret", "shop"}}, std::nullopt},
      {"an http site", "site.signin", {{"site", "http://shop.example.com"}, {"secret", "shop"}}, std::nullopt},
      {"a site on another port",
       "site.signin",
       {{"site", "https://shop.example.com:8443"}, {"secret", "shop"}},
       std::nullopt},
      {"no name", "site.signin", {{"site", "https://shop.example.com"}}, std::nullopt},
      {"an upper-case name", "site.signin", {{"site", "https://shop.example.com"}, {"secret", "Shop"}}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.ask, SignInAsk::of(receivedRequest(c.operation, c.fields)));
  }
}

}  // namespace
}  // namespace vellacort::phone
