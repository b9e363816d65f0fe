#include "phone/CurlHTTPClient.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "phone/URLError.hpp"
#include "platform/LockedCurl.hpp"

namespace vellacort::phone {
namespace {

// Transfer gathers an answer's body up to `cap`: into a growing text for
// the LAN roads, or into a fixed wiped buffer for answers that carry
// secrets, so no unwiped copy of a token is left behind by a reallocation.
struct Transfer {
  std::size_t cap = 0;
  std::string* text = nullptr;
  crypto::SecureBytes* secret = nullptr;
  std::size_t used = 0;
  bool tooLarge = false;
};

// onBody gathers the answer up to the cap; past it the transfer stops.
// It runs inside libcurl and throws nothing.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (bytes > transfer->cap - transfer->used) {
    transfer->tooLarge = true;
    return 0;
  }
  if (transfer->secret != nullptr) {
    std::memcpy(transfer->secret->data() + transfer->used, data, bytes);
  } else {
    try {
      transfer->text->append(data, bytes);
    } catch (...) {
      return 0;
    }
  }
  transfer->used += bytes;
  return bytes;
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

URLError failure(CURLcode code) {
  const std::string text = curl_easy_strerror(code);
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return {URLError::badURL, text};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {URLError::unsupportedURL, text};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {URLError::cannotFindHost, text};
    case CURLE_COULDNT_CONNECT:
      return {URLError::cannotConnectToHost, text};
    case CURLE_OPERATION_TIMEDOUT:
      return {URLError::timedOut, text};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {URLError::networkConnectionLost, text};
    case CURLE_ABORTED_BY_CALLBACK:
      return {URLError::cancelled, text};
    default:
      return {URLError::unknown, text};
  }
}

// Exchange is one call as the two public shapes describe it.
struct Exchange {
  const std::string& url;
  const char* protocols;                              // libcurl's list of schemes allowed
  std::vector<std::string> headers;                   // beyond libcurl's, which are all turned off
  std::optional<std::span<const std::uint8_t>> body;  // POSTed when given
  double timeoutSeconds = 0;
  const std::string* caFile = nullptr;  // a test's authority, or the system's store
};

// perform runs one exchange into `transfer` and gives the HTTP status.
long perform(const Exchange& exchange, Transfer& transfer) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) {
    throw URLError(URLError::unknown, "the HTTP client could not start");
  }
  std::unique_ptr<curl_slist, SlistFree> headers;
  const auto add = [&](const char* line) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (next == nullptr) {
      throw URLError(URLError::unknown, "the HTTP client could not start");
    }
    static_cast<void>(headers.release());
    headers.reset(next);
  };
  // No header of libcurl's own beyond what the call needs.
  add("Accept:");
  add("Expect:");
  for (const auto& line : exchange.headers) {
    add(line.c_str());
  }

  const double timeout = exchange.timeoutSeconds;
  const long millis =
      std::isfinite(timeout) && timeout > 0 ? static_cast<long>(std::min(timeout, 86400.0) * 1000.0) : 0L;
  CURL* h = handle.get();
  CURLcode set = CURLE_OK;
  const auto option = [&](CURLcode code) {
    if (set == CURLE_OK) {
      set = code;
    }
  };
  option(platform::LockedCurl::lockDown(h, {exchange.url.c_str(), exchange.protocols, 0, exchange.caFile}));
  option(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis));
  option(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  if (exchange.body) {
    const auto body = *exchange.body;
    option(curl_easy_setopt(h, CURLOPT_POST, 1L));
    option(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    option(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data())));
  } else {
    option(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  option(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody));
  option(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  if (set != CURLE_OK) {
    throw failure(set);
  }

  const CURLcode done = curl_easy_perform(h);
  if (transfer.tooLarge) {
    throw URLError(URLError::unknown, "the answer is larger than this phone reads");
  }
  if (done != CURLE_OK) {
    throw failure(done);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

HTTPResponse CurlHTTPClient::send(const std::string& url, std::optional<std::span<const std::uint8_t>> body,
                                  double timeoutSeconds) {
  Exchange exchange{url, "http,https", {}, body, timeoutSeconds, &testing_.caFile};
  if (body) {
    exchange.headers.emplace_back("content-type: application/json");
  }
  HTTPResponse response;
  Transfer transfer;
  transfer.cap = kMaxBody;
  transfer.text = &response.body;
  response.status = perform(exchange, transfer);
  return response;
}

crypto::SecureBytes CurlHTTPClient::postForm(const std::string& url, const Headers& headers,
                                             std::span<const std::uint8_t> body, double timeoutSeconds) {
  Exchange exchange{url,  "https",        {"content-type: application/x-www-form-urlencoded"},
                    body, timeoutSeconds, &testing_.caFile};
  for (const auto& [name, value] : headers) {
    exchange.headers.push_back(name + ": " + value);
  }
  crypto::SecureBytes buffer(kMaxFormAnswer);
  Transfer transfer;
  transfer.cap = kMaxFormAnswer;
  transfer.secret = &buffer;
  perform(exchange, transfer);
  return crypto::SecureBytes(buffer.view().first(transfer.used));
}

CurlHTTPClient& CurlHTTPClient::shared() {
  static CurlHTTPClient client;
  return client;
}

}  // namespace vellacort::phone
