#pragma once
// TempDir is a fresh private directory under the system's temporary folder
// for one test, removed with everything in it when the test ends. Tests that
// take permissions away from it (to see a refusal) need not give them back:
// the owner's rights on the directory are restored before it is removed.
// TempHome builds the service's home on top of it.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellacort::testing {

class TempDir {
 public:
  // TempDir makes the directory, or throws std::runtime_error saying why not.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellacort-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("could not make a temporary directory: ") + std::strerror(errno));
    }
    path_ = pattern;
  }
  // A destructor must not throw: whatever cannot be removed stays behind.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vellacort::testing
