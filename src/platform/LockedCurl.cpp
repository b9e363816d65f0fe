#include "platform/LockedCurl.hpp"

namespace vellacort::platform::LockedCurl {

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
  if (rules.caFile != nullptr && !rules.caFile->empty()) {
    option(curl_easy_setopt(handle, CURLOPT_CAINFO, rules.caFile->c_str()));
  }
  if (rules.connectTo != nullptr) {
    option(curl_easy_setopt(handle, CURLOPT_CONNECT_TO, rules.connectTo));
  }
  return set;
}

}  // namespace vellacort::platform::LockedCurl
