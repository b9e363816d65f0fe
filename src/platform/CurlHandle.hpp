#pragma once
// CurlHandle owns one libcurl easy handle, for one call of one of the
// system's HTTP clients (see LockedCurl), and cleans it up however the call
// ends.
// One handle per call; any number of threads may open their own at once.
#include <memory>

#include <curl/curl.h>

namespace vellacort::platform {

class CurlHandle {
 public:
  // open initialises libcurl for the process, the first time only, with
  // the wiping allocators (CurlMemory), and makes a fresh handle; the
  // CurlHandle is empty when libcurl could not.
  static CurlHandle open();

  explicit operator bool() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }

 private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit CurlHandle(CURL* handle) : handle_(handle) {}

  std::unique_ptr<CURL, Cleanup> handle_;
};

}  // namespace vellacort::platform
