#pragma once
// HTTPClient is how the phone's LAN roads reach the computer: one plain HTTP/1.1
// exchange per call, a JSON body or none, and the status and body that came
// back. Nothing is retried, cached, redirected or kept between calls. The
// real one is CurlHTTPClient; tests put a scripted one in its place.
// Implementations must allow calls from many threads at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vellacort::phone {

struct HTTPResponse {
  std::int64_t status = 0;  // the HTTP status; 0 when the answer was not HTTP
  std::string body;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // send makes one exchange with `url`: POST with `body` as
  // "application/json" when a body is given, GET otherwise, waiting at
  // most `timeoutSeconds`. It throws URLError when no answer came back.
  virtual HTTPResponse send(const std::string& url, std::optional<std::span<const std::uint8_t>> body,
                            double timeoutSeconds) = 0;
};

}  // namespace vellacort::phone
