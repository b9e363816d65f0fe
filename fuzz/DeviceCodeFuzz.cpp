// Feeds arbitrary bytes to the readers of a device sign-in's answers: the
// device-authorization answer and one poll of the token endpoint. Neither
// throws anything but an OAuthError; a device code read carries both codes,
// an https page, an expiry inside the range every reader of a time accepts
// and an interval from 1 to its bound, and a poll that gives tokens carries
// them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Check.hpp"
#include "phone/DeviceCode.hpp"
#include "phone/OAuthAnswer.hpp"
#include "phone/OAuthError.hpp"
#include "phone/OAuthFlow.hpp"

using vellacort::fuzz::check;
using vellacort::phone::DeviceCode;
using vellacort::phone::DevicePoll;
using vellacort::phone::OAuthAnswer;
using vellacort::phone::OAuthError;
using vellacort::phone::OAuthFlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  try {
    const DeviceCode code = DeviceCode::parse(body, 1'700'000'000);
    check(!code.deviceCode.empty() && !code.userCode.empty());
    check(code.verificationURL.starts_with("https://"));
    check(code.expiresAt >= -OAuthAnswer::kMaxTime && code.expiresAt <= OAuthAnswer::kMaxTime);
    check(code.interval >= 1 && code.interval <= DeviceCode::kMaxInterval);
  } catch (const OAuthError&) {
  }
  try {
    const DevicePoll poll = OAuthFlow::devicePoll(body, 1'700'000'000);
    check((poll.kind == DevicePoll::Kind::tokens) == poll.tokens.has_value());
  } catch (const OAuthError&) {
  }
  return 0;
}
