/*
 * Checks how DeviceCode::parse reads a provider's device-code answer. One table holds answers that
 * must be read and compares the resulting fields; the other holds answers that must be refused and
 * compares the error's case and description. Both tables pass the same fixed time to the parser,
 * so expiry times can be written as exact sums and no clock is involved.
 */
#include "phone/DeviceCode.hpp"

#include <gtest/gtest.h>

#include "phone/OAuthError.hpp"
#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;
using testing::sentenceOf;

// The time handed to parse as now, in seconds. A lifetime of 900 must therefore come out as an
// expiry of 1'700'000'900.
constexpr std::int64_t kDeviceCodeNow = 1'700'000'000;

// The interval falls back to 5 when it is missing or not a number, and is otherwise held between 1
// and 3600: 0 and -3 become 1, 99999999999 becomes 3600. The expiry is now plus the lifetime,
// capped at 2^53 - 1 instead of overflowing. A negative lifetime is still read, giving an expiry
// already in the past.
TEST(DeviceCodeTest, ReadsTheAnswerAndBoundsItsTimes) {
  const struct {
    const char* why;
    const char* rest;  // what follows the codes and the page
    std::int64_t expiresAt;
    std::int64_t interval;
  } kCases[] = {
      {"no interval", R"("expires_in":900})", kDeviceCodeNow + 900, 5},
      {"an interval", R"("expires_in":900,"interval":7})", kDeviceCodeNow + 900, 7},
      {"an interval of 0", R"("expires_in":900,"interval":0})", kDeviceCodeNow + 900, 1},
      {"a negative interval", R"("expires_in":900,"interval":-3})", kDeviceCodeNow + 900, 1},
      {"an interval as text", R"("expires_in":900,"interval":"9"})", kDeviceCodeNow + 900, 5},
      {"an absurd interval", R"("expires_in":900,"interval":99999999999})", kDeviceCodeNow + 900, 3600},
      {"a whole float lifetime", R"("expires_in":900.0})", kDeviceCodeNow + 900, 5},
      {"a spent lifetime", R"("expires_in":-10})", kDeviceCodeNow - 10, 5},
      {"the largest 64-bit lifetime, saturated", R"("expires_in":9223372036854775807})", 9007199254740991, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The fixed part ends in a comma, so a row's rest must begin with a member and close the
    // object itself.
    const std::string body =
        std::string(
            R"({"device_code":"D","user_code":"WDJB-MJHT","verification_uri":"https://github.com/login/device",)") +
        c.rest;
    const DeviceCode code = DeviceCode::parse(crypto::bytesOf(body), kDeviceCodeNow);
    // The device code is held as secure bytes and has to be turned into text to compare, while the
    // user code and the page are plain strings.
    EXPECT_EQ("D", textOf(code.deviceCode));
    EXPECT_EQ("WDJB-MJHT", code.userCode);
    EXPECT_EQ("https://github.com/login/device", code.verificationURL);
    EXPECT_EQ(c.expiresAt, code.expiresAt);
    EXPECT_EQ(c.interval, code.interval);
  }
}

// An error member is reported as the provider's, with error_description preferred over the bare
// error code. A missing code is reported ahead of a missing page or lifetime, as the empty object
// shows. The page must start with lower-case https and have a host and no blank. A lifetime of
// 9223372036854775808, one past the 64-bit maximum, is refused, whereas the maximum itself is read
// and capped.
TEST(DeviceCodeTest, RefusesAnUnusableAnswerWithItsReason) {
  using Case = OAuthError::Case;
  const std::string page = R"("verification_uri":"https://github.com/login/device")";
  const struct {
    const char* why;
    // Owned text, because some rows are joined with page at run time.
    std::string body;
    Case which;
    const char* description;
  } kCases[] = {
      {"not JSON", "nope", Case::malformed, "the device-code answer was not JSON"},
      {"a list", "[]", Case::malformed, "the device-code answer was not JSON"},
      {"an error", R"({"error":"unauthorized_client"})", Case::provider, "unauthorized_client"},
      {"an explained error", R"({"error":"x","error_description":"Client unknown"})", Case::provider, "Client unknown"},
      {"an empty object", "{}", Case::malformed, "the device-code answer carried no code"},
      {"an empty user code", R"({"device_code":"D","user_code":"",)" + page + R"(,"expires_in":9})", Case::malformed,
       "the device-code answer carried no code"},
      {"no device code", R"({"user_code":"U",)" + page + R"(,"expires_in":9})", Case::malformed,
       "the device-code answer carried no code"},
      {"an http page", R"({"device_code":"D","user_code":"U","verification_uri":"http://x.example","expires_in":9})",
       Case::malformed, "the device-code answer named no https page"},
      {"an upper-case scheme",
       R"({"device_code":"D","user_code":"U","verification_uri":"HTTPS://x.example","expires_in":9})", Case::malformed,
       "the device-code answer named no https page"},
      {"no host", R"({"device_code":"D","user_code":"U","verification_uri":"https:///x","expires_in":9})",
       Case::malformed, "the device-code answer named no https page"},
      {"a blank in the page",
       R"({"device_code":"D","user_code":"U","verification_uri":"https://x.example/a b","expires_in":9})",
       Case::malformed, "the device-code answer named no https page"},
      {"no page", R"({"device_code":"D","user_code":"U","expires_in":9})", Case::malformed,
       "the device-code answer named no https page"},
      {"a lifetime as text", R"({"device_code":"D","user_code":"U",)" + page + R"(,"expires_in":"900"})",
       Case::malformed, "the device-code answer carried no lifetime"},
      {"no lifetime", R"({"device_code":"D","user_code":"U",)" + page + "}", Case::malformed,
       "the device-code answer carried no lifetime"},
      {"a lifetime past 64 bits",
       R"({"device_code":"D","user_code":"U",)" + page + R"(,"expires_in":9223372036854775808})", Case::malformed,
       "the device-code answer carried no lifetime"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The row's case goes in with the call, so a refusal is pinned by its kind as well as its
    // wording.
    EXPECT_EQ(c.description,
              sentenceOf<OAuthError>(c.which, [&] { DeviceCode::parse(crypto::bytesOf(c.body), kDeviceCodeNow); }));
  }
}

}  // namespace
}  // namespace vellacort::phone
