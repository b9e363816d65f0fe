// Implementation details: a block's size is the allocator's own usable
// size (malloc_usable_size), so nothing is tracked beside the heap and a
// block is wiped whole, slack included. Reallocation always moves: a
// block grown in place would leave nothing behind, but one the heap moves
// would be freed unwiped, and which of the two happens is the heap's
// choice.
#include "platform/CurlMemory.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vellacort::platform::CurlMemory {
namespace {

void* wipingMalloc(std::size_t size) { return std::malloc(size); }

void wipingFree(void* block) {
  if (block == nullptr) {
    return;
  }
  OPENSSL_cleanse(block, malloc_usable_size(block));
  std::free(block);
}

void* wipingRealloc(void* block, std::size_t size) {
  if (block == nullptr) {
    return std::malloc(size);
  }
  if (size == 0) {
    wipingFree(block);
    return nullptr;
  }
  void* moved = std::malloc(size);
  if (moved == nullptr) {
    return nullptr;  // the old block stays the caller's, as realloc leaves it
  }
  std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  wipingFree(block);
  return moved;
}

char* wipingStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) {
    std::memcpy(copy, text, size);
  }
  return copy;
}

void* wipingCalloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, wipingMalloc, wipingFree, wipingRealloc, wipingStrdup, wipingCalloc);
  });
}

}  // namespace vellacort::platform::CurlMemory
