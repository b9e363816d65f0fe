#pragma once
// CurlList owns a libcurl string list (request headers, host-to-address
// mappings) and wipes every line before it frees the list: a header line
// may carry a credential.
// One list per call; not shared between threads.
#include <curl/curl.h>

namespace vellacort::platform {

class CurlList {
 public:
  CurlList() = default;
  ~CurlList();
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;

  // add appends a copy of `line`; false when libcurl could not make one, and
  // the list is then as it was.
  [[nodiscard]] bool add(const char* line);

  // get is the list to hand to libcurl, null while it is empty; it lives as
  // long as this object.
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace vellacort::platform
