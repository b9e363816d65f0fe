#pragma once
// CommandOutput runs a shell command line for a test that cross-checks the
// system against a reference reader in another language (Python's json or
// email), and gives what it wrote. The caller quotes the line: the tests
// pass hex only, so nothing in it is special to the shell.
#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>

namespace vellacort::testing {

// commandOutput is the standard output of `line`, or nothing when it could
// not be run or did not exit with 0 (the reader missing, say).
inline std::optional<std::string> commandOutput(const std::string& line) {
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, n);
  }
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vellacort::testing
