#pragma once
// check is how a fuzz target asserts the property its reader promises: when
// the property fails, the process aborts, and libFuzzer keeps the input that
// did it as a crash file. Plain `assert` would vanish under NDEBUG, which the
// fuzz build (RelWithDebInfo) defines.
#include <cstdlib>

namespace vellacort::fuzz {
// check aborts the process unless `holds`.
inline void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}
}  // namespace vellacort::fuzz
