#pragma once
// CurlHTTPClient is the phone's HTTP client over libcurl, in one shape: a
// fresh easy handle per call (no cookies, no connection kept), redirects
// never followed, proxy variables ignored, a deadline on the whole call,
// and the answer's body capped so a peer cannot make it grow without
// bound. The computer's LAN roads speak plain http or https; the OAuth forms go
// over https only, through WipedExchange, so a form and its answer lie only
// in wiped memory whoever started libcurl in the process. libcurl's errors
// become URLErrors with the codes the phone's sentences know.
// Stateless between calls; any number of threads may call at once.
#include <string>

#include "phone/FormPoster.hpp"
#include "phone/HTTPClient.hpp"

namespace vellacort::phone {

class CurlHTTPClient : public HTTPClient, public FormPoster {
 public:
  // kMaxBody bounds an answer: the largest sealed reply (a 262144-byte box
  // in base64 inside an envelope) fits with room to spare.
  static constexpr std::size_t kMaxBody = 1048576;
  // kMaxFormAnswer bounds a token or device-code answer: a few tokens and
  // texts, far below this.
  static constexpr std::size_t kMaxFormAnswer = 65536;

  // Testing holds what only a test sets: an authority to trust in place of
  // the system's store, so a local https stand-in can play a provider.
  struct Testing {
    std::string caFile;
  };

  CurlHTTPClient() = default;
  explicit CurlHTTPClient(Testing testing) : testing_(std::move(testing)) {}

  HTTPResponse send(const std::string& url, std::optional<std::span<const std::uint8_t>> body,
                    double timeoutSeconds) override;
  crypto::SecureBytes postForm(const std::string& url, const Headers& headers, std::span<const std::uint8_t> body,
                               double timeoutSeconds) override;

  // shared is one client for the whole program.
  static CurlHTTPClient& shared();

 private:
  Testing testing_;
};

}  // namespace vellacort::phone
