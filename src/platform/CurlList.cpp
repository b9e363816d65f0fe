/*
 * Grows a libcurl list and wipes each line's text before the nodes are freed.
 */
#include "platform/CurlList.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace vellacort::platform {

CurlList::~CurlList() {
  for (curl_slist* node = list_; node != nullptr; node = node->next) {
    OPENSSL_cleanse(node->data, std::strlen(node->data));
  }
  curl_slist_free_all(list_);
}

bool CurlList::add(const char* line) {
  // Held apart until checked: a null put straight into list_ would lose the earlier nodes.
  curl_slist* longer = curl_slist_append(list_, line);
  if (longer == nullptr) {
    return false;
  }
  list_ = longer;
  return true;
}

}  // namespace vellacort::platform
