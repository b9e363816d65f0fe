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
// is read straight into wiped memory: once the answers and what was read
// from them are gone, no block of the heap, freed or not, still holds one.
TEST(OAuthAnswerTest, NoFreedBlockKeepsATokenOrACode) {
  Canary access = makeCanary("vc-access-", 48);
  Canary refresh = makeCanary("vc-refresh-", 48);
  Canary device = makeCanary("vc-device-", 48);
  Canary stored = makeCanary("vc-stored-", 48);
  {
    const crypto::SecureBytes tokenAnswer = joined({{R"({"token_type":"bearer","access_token":")"},
                                                    {"", &access},
                                                    {R"(","refresh_token":")"},
                                                    {"", &refresh},
                                                    {R"(","expires_in":3600,"scope":"repo"})"}});
    const OAuthTokens tokens = OAuthTokens::parse(tokenAnswer.view(), std::nullopt, 1'700'000'000);
    EXPECT_TRUE(crypto::constantTimeEqual(access.value.view(), tokens.accessToken.view()));
    const auto polled = OAuthFlow::devicePoll(tokenAnswer.view(), 1'700'000'000);
    ASSERT_TRUE(polled.tokens);

    const crypto::SecureBytes deviceAnswer = joined({{R"({"device_code":")"},
                                                     {"", &device},
                                                     {R"(","user_code":"WDJB-MJHT",)"
                                                      R"("verification_uri":"https://github.com/login/device",)"
                                                      R"("expires_in":900})"}});
    const DeviceCode code = DeviceCode::parse(deviceAnswer.view(), 1'700'000'000);
    EXPECT_TRUE(crypto::constantTimeEqual(device.value.view(), code.deviceCode.view()));

    const crypto::SecureBytes storedForm = joined({{R"({"scope":"repo","expiresAt":5,"accessToken":")"},
                                                   {"", &stored},
                                                   {R"(","refreshToken":")"},
                                                   {"", &refresh},
                                                   {R"("})"}});
    const auto decoded = OAuthTokens::decoded(storedForm.view());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(crypto::constantTimeEqual(stored.value.view(), decoded->accessToken.view()));
  }
  for (Canary* canary : {&access, &refresh, &device, &stored}) {
    canary->value.wipe();
  }
  for (const Canary* canary : {&access, &refresh, &device, &stored}) {
    EXPECT_EQ(0u, plainCopies(canary->tail(kTail))) << "a copy of a canary of " << canary->masked.size() << " bytes";
  }
}

// The authorization code in a redirect is wiped however reading the
// redirect ends: refused for a broken escape after the code, or read with
// a short code kept inside its string while the items grow.
TEST(OAuthAnswerTest, NoFreedBlockKeepsTheAuthorizationCode) {
  Canary shortCode = makeCanary("c-", 6);  // 14 bytes: kept inside a std::string
  Canary longCode = makeCanary("vc-code-", 32);
  for (Canary* code : {&shortCode, &longCode}) {
    {
      const crypto::SecureBytes broken =
          joined({{"app:/cb?state=s1&code="}, {"", code}, {"&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&bad=%zz"}});
      EXPECT_THROW(OAuthFlow::code(std::string_view(reinterpret_cast<const char*>(broken.data()), broken.size()), "s1"),
                   std::exception);
      const crypto::SecureBytes grown =
          joined({{"app:/cb?state=s1&code="}, {"", code}, {"&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9"}});
      const crypto::SecureBytes read =
          OAuthFlow::code(std::string_view(reinterpret_cast<const char*>(grown.data()), grown.size()), "s1");
      EXPECT_TRUE(crypto::constantTimeEqual(code->value.view(), read.view()));
    }
    code->value.wipe();
  }
  EXPECT_EQ(0u, plainCopies(shortCode.masked));
  EXPECT_EQ(0u, plainCopies(longCode.tail(kTail)));
}

}  // namespace
}  // namespace vellacort::phone
