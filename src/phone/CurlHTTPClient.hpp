#pragma once
// CurlHTTPClient is the phone's HTTP client over libcurl, in one shape: a
// fresh easy handle per call (no cookies, no connection kept), plain http
// and https only, redirects never followed, proxy variables ignored, and
// the answer's body capped so a peer cannot make it grow without bound.
// libcurl's errors become URLErrors with the codes the phone's sentences
// know.
// Stateless between calls; any number of threads may call at once.
#include "phone/HTTPClient.hpp"

namespace vellacort::phone {

class CurlHTTPClient : public HTTPClient {
 public:
  // kMaxBody bounds an answer: the largest sealed reply (a 262144-byte box
  // in base64 inside an envelope) fits with room to spare.
  static constexpr std::size_t kMaxBody = 1048576;

  HTTPResponse send(const std::string& url, std::optional<std::span<const std::uint8_t>> body,
                    double timeoutSeconds) override;

  // shared is one client for the whole program.
  static CurlHTTPClient& shared();
};

}  // namespace vellacort::phone
