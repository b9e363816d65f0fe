#pragma once
// check is how a fuzz target asserts the property its reader promises: when
// the property fails, the process says where and aborts, and libFuzzer keeps
// the input that did it as a crash file. Plain `assert` would vanish under
// NDEBUG, which the fuzz build (RelWithDebInfo) defines.
#include <cstdio>
#include <cstdlib>

namespace vellacort::fuzz {
// check aborts the process unless `holds`, naming the check's own line (the
// build keeps too little debug information for a stack to say it).
inline void check(bool holds, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!holds) {
    std::fprintf(stderr, "check failed at %s:%d\n", file, line);
    std::abort();
  }
}
}  // namespace vellacort::fuzz
