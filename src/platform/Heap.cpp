/*
 * Wraps glibc's malloc_trim with a zero pad, keeping no extra slack.
 */
#include "platform/Heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellacort::platform::Heap {

void giveBackFreed() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vellacort::platform::Heap
