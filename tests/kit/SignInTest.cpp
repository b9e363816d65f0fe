#include <gtest/gtest.h>

#include "kit/SignIn.hpp"

namespace vellacort::kit {
namespace {

TEST(SignInTest, HostOfAnAcceptableAddress) {
  const struct {
    const char* in;
    const char* host;  // nullptr: not a sign-in address
  } kCases[] = {
      {"https://accounts.example.com/login", "accounts.example.com"},
      {"HTTPS://Accounts.Example.COM/Path?Q=1#Frag", "accounts.example.com"},
      {"https://example.com:443/", "example.com"},
      {"https://example.com", "example.com"},
      {"https://example.com:", "example.com"},         // an empty port is no port
      {"https://example.com:000443/", "example.com"},  // however many zeros lead it
      {"https://example.com/a?b/c?d#e?f/g", "example.com"},
      {"https://192.168.1.10/", "192.168.1.10"},
      {"https://my-site.example.co.uk/a/b", "my-site.example.co.uk"},
      {"http://example.com/", nullptr},
      {"ftp://example.com/", nullptr},
      {"example.com", nullptr},
      {"//example.com/", nullptr},
      {"https:example.com", nullptr},
      {"https://user@example.com/", nullptr},
      {"https://user:pass@example.com/", nullptr},
      {"https://@example.com/", nullptr},
      {"https://example.com:8443/", nullptr},
      {"https://example.com:0/", nullptr},
      {"https://example.com:44x/", nullptr},
      {"https://localhost/", nullptr},
      {"https://.example.com/", nullptr},
      {"https://example.com./", nullptr},
      {"https://my_site.example.com/", nullptr},
      {"https://[::1]/", nullptr},
      {"https://[2001:db8::1]:443/", nullptr},
      {"https:///path", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://example.com/a b", nullptr},
      {"https://ex%61mple.com/", nullptr},  // a percent-encoded host is not a plain name
      {"https://example.com/%zz", nullptr},
      {"https://example.com/?a#b#c", nullptr},
      {"https://example.com:443:443/", nullptr},
      {"https://b\xC3\xA4"
       "ckerei.example/",
       nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    const auto host = SignIn::host(c.in);
    if (c.host == nullptr) {
      EXPECT_FALSE(host.has_value()) << *host;
    } else {
      ASSERT_TRUE(host.has_value());
      EXPECT_EQ(c.host, *host);
    }
  }
}

TEST(SignInTest, NameRule) {
  const struct {
    std::string in;
    bool ok;
  } kCases[] = {
      {"github", true},
      {"9lives", true},
      {"a-b.c_d9", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"-a", false},
      {"_a", false},
      {".a", false},
      {"Github", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.ok, SignIn::isName(c.in));
  }
}

TEST(SignInTest, Constants) {
  EXPECT_EQ("site.signin", SignIn::operation);
  EXPECT_EQ(600, SignIn::window);
}

}  // namespace
}  // namespace vellacort::kit
