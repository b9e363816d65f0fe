#include "support/TestPaths.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellacort::testing {

namespace {

// A file that cannot be read, or reads wrong, is kept as its problem and
// reported with the key each caller asked for.
struct PathsFile {
  std::string name;
  std::string problem;
  std::map<std::string, std::string, std::less<>> values;
};

// The program's own path, not argv[0]: the file sits beside the program
// wherever it was started from, and argv[0] need not name a file at all.
PathsFile readPathsFile() {
  PathsFile file;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    file.problem = "cannot read this program's own path from /proc/self/exe: " + error.message();
    return file;
  }
  file.name = self.string() + ".paths";
  std::ifstream in(file.name);
  if (!in) {
    file.problem = "cannot read " + file.name + ", which the build writes beside the program";
    return file;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty()) {
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
      file.problem = file.name + " line " + std::to_string(number) + " is not key=value: " + line;
      return file;
    }
    if (!file.values.emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
      file.problem = file.name + " names " + line.substr(0, equals) + " twice";
      return file;
    }
  }
  return file;
}

}  // namespace

const std::string& testPath(std::string_view key) {
  static const PathsFile file = readPathsFile();
  if (!file.problem.empty()) {
    throw std::runtime_error(file.problem + " (looking for " + std::string(key) + ")");
  }
  const auto found = file.values.find(key);
  if (found == file.values.end() || found->second.empty()) {
    throw std::runtime_error(file.name + " gives no path for " + std::string(key));
  }
  return found->second;
}

const std::string& testsDir() { return testPath("tests"); }
const std::string& vectorsDir() { return testPath("vectors"); }
const std::string& fixturesDir() { return testPath("fixtures"); }
const std::string& serviceBinary() { return testPath("service"); }
const std::string& appBinary() { return testPath("app"); }
const std::string& vkitBinary() { return testPath("vkit"); }
const std::string& vserveBinary() { return testPath("vserve"); }

}  // namespace vellacort::testing
