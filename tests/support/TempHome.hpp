#pragma once
// TempHome is a fresh home folder for one test, removed with everything in
// it when the test ends (a TempDir), with the reads and writes the service's
// tests make on the files in a home.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/base/Home.hpp"
#include "support/TempDir.hpp"

namespace vellacort::service {

class TempHome {
 public:
  Home home() const { return Home(dir_.path()); }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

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
  vellacort::testing::TempDir dir_;
};

}  // namespace vellacort::service
