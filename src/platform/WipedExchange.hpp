#pragma once
// WipedExchange makes one HTTPS POST whose request and answer only ever lie
// in wiped memory of its own, whoever started libcurl in the process. A
// transfer of libcurl's own gathers the request's head and body and the
// answer in buffers of libcurl's, freed with the allocators of libcurl's
// first initialisation: CurlMemory's wipe them, the heap's own do not, and
// code outside this system may start libcurl before CurlMemory can. So
// libcurl only opens and verifies the connection here, in the locked-down
// shape (LockedCurl), and goes no further; the request is written from,
// and the answer read into, this component's wiped buffers straight
// through the TLS layer (which wipes each record's plaintext once read),
// and HttpAnswer frames the answer where it lies. The phone's OAuth forms,
// whose requests and answers carry codes, verifiers and tokens, go this
// way.
// One exchange per call, on the calling thread; any number of threads may
// call at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "crypto/SecureBytes.hpp"

namespace vellacort::platform::WipedExchange {

// kMaxHead bounds the answer's head, interim answers and trailers included.
constexpr std::size_t kMaxHead = 16384;

struct Call {
  std::string url;                      // https only
  std::vector<std::string> headers;     // "name: value" lines besides Host, Content-Length and Connection
  std::span<const std::uint8_t> body;   // sent as the POST's body
  long timeoutMillis = 0;               // the whole exchange; 0: no deadline
  const std::string* caFile = nullptr;  // a test's authority, or the system's store when empty
  std::size_t maxBody = 0;              // the answer's body is at most this
  // now is the clock the deadline is kept by once connected (libcurl keeps
  // it while connecting): steady_clock's when empty; a test moves it on.
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct Outcome {
  // code is CURLE_OK, libcurl's failure to open the connection or to move
  // bytes, or the code libcurl's own transfer gives for the same fault:
  // CURLE_OPERATION_TIMEDOUT past the deadline, CURLE_PARTIAL_FILE or
  // CURLE_GOT_NOTHING for an answer the connection cut short,
  // CURLE_WEIRD_SERVER_REPLY for one that does not read as HTTP/1.x, and
  // CURLE_FILESIZE_EXCEEDED (with `over`) for one past its caps.
  CURLcode code = CURLE_OK;
  bool over = false;
  long status = 0;           // the answer's status, when it came whole
  crypto::SecureBytes body;  // the answer's body, when it came whole
};

// post makes the exchange `call` describes.
Outcome post(const Call& call);

}  // namespace vellacort::platform::WipedExchange
