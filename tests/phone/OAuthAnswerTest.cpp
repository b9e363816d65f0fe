#include "phone/OAuthAnswer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "phone/DeviceCode.hpp"
#include "phone/OAuthFlow.hpp"
#include "phone/OAuthTokens.hpp"
#include "support/MemoryScan.hpp"

namespace vellacort::phone {
namespace {

using testing::Canary;
using testing::makeCanary;
using testing::plainCopies;

// joined writes plain texts and canaries one after another into wiped
// memory, so the answer a test reads holds its secrets nowhere else.
struct Piece {
  std::string_view text;
  const Canary* canary = nullptr;
};
crypto::SecureBytes joined(std::initializer_list<Piece> pieces) {
  std::size_t size = 0;
  for (const Piece& piece : pieces) {
    size += piece.canary != nullptr ? piece.canary->value.size() : piece.text.size();
  }
  crypto::SecureBytes out(size);
  std::size_t at = 0;
  for (const Piece& piece : pieces) {
    const auto bytes = piece.canary != nullptr ? piece.canary->value.view() : crypto::bytesOf(piece.text);
    if (!bytes.empty()) {
      std::memcpy(out.data() + at, bytes.data(), bytes.size());
    }
    at += bytes.size();
  }
  return out;
}

// kTail is how much of a canary's end the scan looks for: a freed block's
// first bytes hold the heap's own links.
constexpr std::size_t kTail = 24;

// Every token and code of a provider's answer, and of the stored tokens,
// is read straight into wiped memory: once an answer and what was read
// from it are gone, no block of the heap, freed or not, still holds one.
// Each reader is scanned after on its own, before anything else could
// reuse the blocks it freed.
TEST(OAuthAnswerTest, NoFreedBlockKeepsATokenOrACode) {
  using Read = void (*)(const Canary&);
  const struct {
    const char* why;
    Read read;
  } kCases[] = {
      {"a token answer's access token",
       [](const Canary& secret) {
         const crypto::SecureBytes answer = joined(
             {{R"({"token_type":"bearer","access_token":")"}, {"", &secret}, {R"(","expires_in":3600,"scope":"r"})"}});
         const OAuthTokens tokens = OAuthTokens::parse(answer.view(), std::nullopt, 1'700'000'000);
         EXPECT_TRUE(crypto::constantTimeEqual(secret.value.view(), tokens.accessToken.view()));
       }},
      {"a token answer's refresh token",
       [](const Canary& secret) {
         const crypto::SecureBytes answer =
             joined({{R"({"access_token":"A","refresh_token":")"}, {"", &secret}, {R"(","expires_in":3600})"}});
         const OAuthTokens tokens = OAuthTokens::parse(answer.view(), std::nullopt, 1'700'000'000);
         EXPECT_TRUE(crypto::constantTimeEqual(secret.value.view(), tokens.refreshToken->view()));
       }},
      {"a polled token answer",
       [](const Canary& secret) {
         const crypto::SecureBytes answer =
             joined({{R"({"access_token":")"}, {"", &secret}, {R"(","expires_in":3600})"}});
         EXPECT_TRUE(OAuthFlow::devicePoll(answer.view(), 1'700'000'000).tokens);
       }},
      {"a device code",
       [](const Canary& secret) {
         const crypto::SecureBytes answer = joined({{R"({"device_code":")"},
                                                    {"", &secret},
                                                    {R"(","user_code":"WDJB-MJHT",)"
                                                     R"("verification_uri":"https://github.com/login/device",)"
                                                     R"("expires_in":900})"}});
         const DeviceCode code = DeviceCode::parse(answer.view(), 1'700'000'000);
         EXPECT_TRUE(crypto::constantTimeEqual(secret.value.view(), code.deviceCode.view()));
       }},
      {"the stored access token",
       [](const Canary& secret) {
         const crypto::SecureBytes stored = joined(
             {{R"({"scope":"repo","expiresAt":5,"refreshToken":"R","accessToken":")"}, {"", &secret}, {R"("})"}});
         const auto decoded = OAuthTokens::decoded(stored.view());
         ASSERT_TRUE(decoded);
         EXPECT_TRUE(crypto::constantTimeEqual(secret.value.view(), decoded->accessToken.view()));
       }},
      {"the stored refresh token",
       [](const Canary& secret) {
         const crypto::SecureBytes stored = joined(
             {{R"({"scope":"repo","expiresAt":5,"accessToken":"A","refreshToken":")"}, {"", &secret}, {R"("})"}});
         const auto decoded = OAuthTokens::decoded(stored.view());
         ASSERT_TRUE(decoded);
         EXPECT_TRUE(crypto::constantTimeEqual(secret.value.view(), decoded->refreshToken->view()));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Canary secret = makeCanary("vc-secret-", 48);
    c.read(secret);
    secret.value.wipe();
    EXPECT_EQ(0u, plainCopies(secret.tail(kTail)));
  }
}

// The authorization code in a redirect is wiped however reading the
// redirect ends: refused for a broken escape after the code, or read with
// a short code kept inside its string while the items grow. A short text
// moved out of its string keeps all but its first byte there, so the scan
// looks for what follows it.
TEST(OAuthAnswerTest, NoFreedBlockKeepsTheAuthorizationCode) {
  const struct {
    const char* why;
    std::size_t randomBytes;  // 6: a code of 14 bytes, kept inside a std::string
    const char* after;
    bool read;
  } kCases[] = {
      {"a short code, a broken escape later", 6, "&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&bad=%zz", false},
      {"a long code, a broken escape later", 32, "&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&bad=%zz", false},
      {"a short code, the items grown", 6, "&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Canary code = makeCanary("c-", c.randomBytes);
    {
      const crypto::SecureBytes url = joined({{"app:/cb?state=s1&code="}, {"", &code}, {c.after}});
      const std::string_view text(reinterpret_cast<const char*>(url.data()), url.size());
      if (c.read) {
        EXPECT_TRUE(crypto::constantTimeEqual(code.value.view(), OAuthFlow::code(text, "s1").view()));
      } else {
        EXPECT_THROW(OAuthFlow::code(text, "s1"), std::exception);
      }
    }
    code.value.wipe();
    EXPECT_EQ(0u, plainCopies(code.tail(code.masked.size() - 1)));
  }
}

}  // namespace
}  // namespace vellacort::phone
