/*
 * Installs the allocators first, since curl_easy_init would otherwise initialise libcurl without
 * them.
 */
#include "platform/CurlHandle.hpp"

#include "platform/CurlMemory.hpp"

namespace vellacort::platform {

CurlHandle CurlHandle::open() {
  CurlMemory::install();
  return CurlHandle(curl_easy_init());
}

}  // namespace vellacort::platform
