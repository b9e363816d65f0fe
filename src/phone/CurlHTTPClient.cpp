#include "phone/CurlHTTPClient.hpp"

#include <cmath>
#include <cstring>
#include <string_view>

#include <curl/curl.h>

#include "phone/OAuthError.hpp"
#include "phone/URLError.hpp"
#include "platform/CappedBody.hpp"
#include "platform/CurlHandle.hpp"
#include "platform/CurlList.hpp"
#include "platform/LockedCurl.hpp"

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

// Exchange is one call as the two public shapes describe it.
struct Exchange {
  const std::string& url;
  const char* protocols;                              // libcurl's list of schemes allowed
  std::vector<std::string> headers;                   // beyond libcurl's, which are all turned off
  std::optional<std::span<const std::uint8_t>> body;  // POSTed when given
  double timeoutSeconds = 0;
  const std::string* caFile = nullptr;  // a test's authority, or the system's store
  // tooLarge throws what an answer past its cap is to the caller.
  void (*tooLarge)() = nullptr;
};

[[noreturn]] void answerTooLarge() { throw URLError(URLError::unknown, "the answer is larger than this phone reads"); }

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
    exchange.tooLarge();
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
  Exchange exchange{url, "http,https", {}, body, timeoutSeconds, &testing_.caFile, answerTooLarge};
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
  Exchange exchange{url,
                    "https",
                    {"content-type: application/x-www-form-urlencoded"},
                    body,
                    timeoutSeconds,
                    &testing_.caFile,
                    formAnswerTooLarge};
  for (const auto& [name, value] : headers) {
    exchange.headers.push_back(name + ": " + value);
  }
  // A form's answer carries secrets: it gathers in a fixed wiped buffer, so
  // no reallocation leaves an unwiped copy of a token behind.
  crypto::SecureBytes buffer(kMaxFormAnswer);
  platform::CappedBody answer(kMaxFormAnswer, platform::CappedBody::Crossing::dropped,
                              [&buffer, at = std::size_t{0}](std::string_view piece) mutable {
                                std::memcpy(buffer.data() + at, piece.data(), piece.size());
                                at += piece.size();
                                return true;
                              });
  perform(exchange, answer);
  return crypto::SecureBytes(buffer.view().first(static_cast<std::size_t>(answer.kept())));
}

CurlHTTPClient& CurlHTTPClient::shared() {
  static CurlHTTPClient client;
  return client;
}

}  // namespace vellacort::phone
