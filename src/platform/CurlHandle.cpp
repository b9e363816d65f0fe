#include "platform/CurlHandle.hpp"

#include <mutex>

namespace vellacort::platform {

CurlHandle CurlHandle::open() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlHandle(curl_easy_init());
}

}  // namespace vellacort::platform
