#pragma once
// TestPaths tells a test program, or a benchmark that reuses the tests'
// stand-ins, where the checkout's test data lies and where the programs it
// runs were built. The build writes those places beside the program, in
// `<program>.paths` (one `key=value` a line), instead of into its compile
// command: an object whose command names no folder of the checkout compiles
// the same in every clone, and the compiler cache serves it to all of them.
// The file is read once, on first use. A missing file or key throws with
// both named, so a test never runs on an empty path.
#include <string>
#include <string_view>

namespace vellacort::testing {

// testPath is the value the paths file gives `key`.
const std::string& testPath(std::string_view key);

// The checkout's tests/ folder, its known-answer vectors and its fixtures.
const std::string& testsDir();
const std::string& vectorsDir();
const std::string& fixturesDir();

// The programs the tests run as a second process.
const std::string& serviceBinary();
const std::string& appBinary();
const std::string& vkitBinary();
const std::string& vserveBinary();

}  // namespace vellacort::testing
