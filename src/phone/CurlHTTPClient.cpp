#include "phone/CurlHTTPClient.hpp"

#include <cmath>
#include <string_view>

#include <curl/curl.h>

#include "phone/OAuthError.hpp"
#include "phone/URLError.hpp"
#include "platform/CappedBody.hpp"
#include "platform/CurlHandle.hpp"
#include "platform/CurlList.hpp"
#include "platform/LockedCurl.hpp"
#include "platform/WipedExchange.hpp"

namespace vellacort::phone {
namespace {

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

// timeoutMillis is a call's deadline for libcurl: 0 for none.
long timeoutMillis(double seconds) {
  return std::isfinite(seconds) && seconds > 0 ? static_cast<long>(std::min(seconds, 86400.0) * 1000.0) : 0L;
}

// Exchange is one call of the LAN roads, over http or https.
struct Exchange {
  const std::string& url;
  std::vector<std::string> headers;                   // beyond libcurl's, which are all turned off
  std::optional<std::span<const std::uint8_t>> body;  // POSTed when given
  double timeoutSeconds = 0;
  const std::string* caFile = nullptr;  // a test's authority, or the system's store
};

// A provider that answered was reached: an answer past the cap is one the
// sign-in cannot read, told in the OAuth error's words.
[[noreturn]] void formAnswerTooLarge() { throw OAuthError::malformed("the provider's answer was too large to read"); }

// perform runs one exchange into `body` and gives the HTTP status.
long perform(const Exchange& exchange, platform::CappedBody& body) {
  const platform::CurlHandle handle = platform::CurlHandle::open();
  if (!handle) {
    throw URLError(URLError::unknown, "the HTTP client could not start");
  }
  platform::CurlList headers;
  const auto add = [&](const char* line) {
    if (!headers.add(line)) {
      throw URLError(URLError::unknown, "the HTTP client could not start");
    }
  };
  // No header of libcurl's own beyond what the call needs.
  add("Accept:");
  add("Expect:");
  for (const auto& line : exchange.headers) {
    add(line.c_str());
  }

  const long millis = timeoutMillis(exchange.timeoutSeconds);
  CURL* h = handle.get();
  CURLcode set = CURLE_OK;
  const auto option = [&](CURLcode code) {
    if (set == CURLE_OK) {
      set = code;
    }
  };
  option(platform::LockedCurl::lockDown(h, {exchange.url.c_str(), "http,https", 0, exchange.caFile}));
  option(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis));
  option(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  if (exchange.body) {
    const auto sent = *exchange.body;
    option(curl_easy_setopt(h, CURLOPT_POST, 1L));
    option(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size())));
    option(curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent.empty() ? "" : reinterpret_cast<const char*>(sent.data())));
  } else {
    option(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  option(body.attach(h));
  if (set != CURLE_OK) {
    throw failure(set);
  }

  const CURLcode done = curl_easy_perform(h);
  if (body.over()) {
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
  Exchange exchange{url, {}, body, timeoutSeconds, &testing_.caFile};
  if (body) {
    exchange.headers.emplace_back("content-type: application/json");
  }
  HTTPResponse response;
  // The LAN roads' answers gather in a growing text.
  platform::CappedBody answer(kMaxBody, platform::CappedBody::Crossing::dropped, [&response](std::string_view piece) {
    response.body.append(piece);
    return true;
  });
  response.status = perform(exchange, answer);
  return response;
}

crypto::SecureBytes CurlHTTPClient::postForm(const std::string& url, const Headers& headers,
                                             std::span<const std::uint8_t> body, double timeoutSeconds) {
  // A form and its answer carry codes, verifiers and tokens: they go
  // through no buffer of libcurl's, whose allocators may not wipe.
  platform::WipedExchange::Call call;
  call.url = url;
  call.headers = {"content-type: application/x-www-form-urlencoded"};
  call.body = body;
  call.timeoutMillis = timeoutMillis(timeoutSeconds);
  call.caFile = &testing_.caFile;
  call.maxBody = kMaxFormAnswer;
  for (const auto& [name, value] : headers) {
    call.headers.push_back(name + ": " + value);
  }
  platform::WipedExchange::Outcome outcome = platform::WipedExchange::post(call);
  if (outcome.over) {
    formAnswerTooLarge();
  }
  if (outcome.code != CURLE_OK) {
    throw failure(outcome.code);
  }
  return std::move(outcome.body);
}

CurlHTTPClient& CurlHTTPClient::shared() {
  static CurlHTTPClient client;
  return client;
}

}  // namespace vellacort::phone
