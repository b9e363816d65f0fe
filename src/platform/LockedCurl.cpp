#include "platform/LockedCurl.hpp"

#include <openssl/ssl.h>

namespace vellacort::platform::LockedCurl {
namespace {

// cleansing asks OpenSSL, for every connection made from `context`, to
// wipe each record's plaintext once it has been read and to free a record
// buffer as soon as it is empty: an upstream's answer that echoes a
// credential, or a provider's answer with its tokens, then stays in no
// buffer of OpenSSL's after it was handed on.
CURLcode cleansing(CURL*, void* context, void*) {
  auto* tls = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_mode(tls, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_options(tls, SSL_OP_CLEANSE_PLAINTEXT);
  return CURLE_OK;
}

}  // namespace

CURLcode lockDown(CURL* handle, const Rules& rules) {
  CURLcode set = CURLE_OK;
  const auto option = [&set](CURLcode result) {
    if (set == CURLE_OK) {
      set = result;
    }
  };
  option(curl_easy_setopt(handle, CURLOPT_URL, rules.url));
  option(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, rules.protocols));
  option(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, rules.protocols));
  option(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
  option(curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L));
  option(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(handle, CURLOPT_PROXY, ""));  // "" also ignores the proxy variables
  option(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  option(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  option(curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));
  option(curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L));
  if (rules.connectMillis > 0) {
    option(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, rules.connectMillis));
  }
  option(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, cleansing));
  if (rules.caFile != nullptr && !rules.caFile->empty()) {
    option(curl_easy_setopt(handle, CURLOPT_CAINFO, rules.caFile->c_str()));
  }
  if (rules.connectTo != nullptr) {
    option(curl_easy_setopt(handle, CURLOPT_CONNECT_TO, rules.connectTo));
  }
  return set;
}

}  // namespace vellacort::platform::LockedCurl
