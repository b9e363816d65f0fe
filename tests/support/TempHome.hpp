#pragma once
// TempHome is a fresh home folder for one test, removed with everything in
// it when the test ends.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/base/Home.hpp"

namespace vellacort::service {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-core-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  Home home() const { return Home(path_); }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  // contents is the whole file, or "" when it is missing.
  std::string contents(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  mode_t mode(const std::string& name) const {
    struct stat info {};
    ::stat(file(name).c_str(), &info);
    return info.st_mode & 07777;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vellacort::service
