#pragma once
// LockedCurl is the one place the system's HTTP clients (the broker's
// upstream calls, the phone's roads and forms, the app's updater) take
// libcurl's locked-down shape, the Linux form of the platform's URL
// loading: the schemes a call may use and the only ones a redirect could
// name (redirects are never followed; they come back as answers), the path
// sent as written, no signals, proxy variables ignored, TLS verification of
// peer and host always on, no connection reused or kept, and OpenSSL asked
// to wipe each record's plaintext once read and to release its record
// buffers when empty. A test may name an
// authority to trust in place of the system's store and host-to-address
// mappings; nothing turns verification off. Each caller sets its own
// method, headers, callbacks, caps and deadlines on top, with the owners
// beside this one: CurlHandle for the handle, CurlList for header and
// mapping lists, CappedBody for the body up to its cap.
// Pure; callable from any thread, one handle per call.
#include <string>

#include <curl/curl.h>

namespace vellacort::platform::LockedCurl {

struct Rules {
  const char* url = nullptr;
  const char* protocols = "https";      // libcurl's list, such as "https" or "http,https"
  long connectMillis = 0;               // 0: libcurl's own bound, inside the caller's deadline
  const std::string* caFile = nullptr;  // a test's authority, or the system's store when empty
  curl_slist* connectTo = nullptr;      // a test's mappings, "host:port:address:port"
};

// lockDown sets the shape on `handle` and gives libcurl's first refusal of
// an option, or CURLE_OK.
CURLcode lockDown(CURL* handle, const Rules& rules);

}  // namespace vellacort::platform::LockedCurl
