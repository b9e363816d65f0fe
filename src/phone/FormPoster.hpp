#pragma once
// FormPoster is how the phone's OAuth sign-ins reach a provider: one https
// POST of a form to a token or device-authorization endpoint, and the body
// that came back. The body travels and returns as SecureBytes because it
// carries codes, verifiers and tokens. The status is not returned: a
// provider's refusal is read from the body. Nothing is retried, cached or
// redirected, and only https is spoken. The real one is CurlHTTPClient;
// tests put a scripted one in its place.
// Implementations must allow calls from many threads at once.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone {

class FormPoster {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  virtual ~FormPoster() = default;

  // postForm posts `body` as "application/x-www-form-urlencoded" to the
  // https `url` with `headers` besides, waiting at most `timeoutSeconds`,
  // and gives the answer's body. It throws URLError when no answer came
  // back or the address is not https, and OAuthError::malformed("the
  // provider's answer was too large to read") when the answer is larger
  // than the phone reads.
  virtual crypto::SecureBytes postForm(const std::string& url, const Headers& headers,
                                       std::span<const std::uint8_t> body, double timeoutSeconds) = 0;
};

}  // namespace vellacort::phone
