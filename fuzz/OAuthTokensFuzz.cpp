// Feeds arbitrary bytes to the reader of a provider's token answer and to
// the reader of the tokens' stored form. Neither throws anything but its
// own refusal; tokens read from an answer carry an access token and an
// expiry inside the range every reader of a time accepts, and any tokens
// written to the stored form read back equal.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Check.hpp"
#include "phone/OAuthAnswer.hpp"
#include "phone/OAuthError.hpp"
#include "phone/OAuthTokens.hpp"

using vellacort::fuzz::check;
using vellacort::phone::OAuthAnswer;
using vellacort::phone::OAuthError;
using vellacort::phone::OAuthTokens;

namespace {

void roundTrips(const OAuthTokens& tokens) {
  const auto back = OAuthTokens::decoded(tokens.encoded().view());
  check(back && *back == tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  try {
    const OAuthTokens tokens = OAuthTokens::parse(body, std::nullopt, 1'700'000'000);
    check(!tokens.accessToken.empty());
    check(tokens.expiresAt >= -OAuthAnswer::kMaxTime && tokens.expiresAt <= OAuthAnswer::kMaxTime);
    roundTrips(tokens);
  } catch (const OAuthError&) {
  }
  if (const auto stored = OAuthTokens::decoded(body)) {
    roundTrips(*stored);
  }
  return 0;
}
