#include "app/core/ServiceProgram.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

std::string program(const std::filesystem::path& path, bool executable = true) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path.string();
}

TEST(ServiceProgramTest, BesideTheAppThenOnAbsolutePathEntriesThenBesideUnchecked) {
  testing::TempDir dir;
  const auto app = dir.path() / "app" / "vellacort";
  const auto onPath = dir.path() / "bin";
  const auto besideOnPath = program(onPath / "vellacort-service");
  const std::string path = onPath.string();

  // Nothing beside the app: the first on PATH.
  EXPECT_EQ(ServiceProgram::locate(app.string(), path), besideOnPath);
  // A file that cannot run beside the app does not count.
  program(dir.path() / "app" / "vellacort-service", false);
  EXPECT_EQ(ServiceProgram::locate(app.string(), path), besideOnPath);
  // One that runs wins over PATH.
  const auto beside = program(dir.path() / "app" / "vellacort-service");
  EXPECT_EQ(ServiceProgram::locate(app.string(), path), beside);
  // Nowhere: the one beside the app, so running it names what is missing.
  const auto lonely = dir.path() / "elsewhere" / "vellacort";
  EXPECT_EQ(ServiceProgram::locate(lonely.string(), "/nonexistent"),
            (dir.path() / "elsewhere" / "vellacort-service").string());
  // A relative PATH entry is never searched, nor a relative executable path.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(onPath);
  EXPECT_EQ(ServiceProgram::locate(std::string("app/vellacort"), ".:bin"), "vellacort-service");
  EXPECT_EQ(ServiceProgram::locate(std::nullopt, ""), "vellacort-service");
  std::filesystem::current_path(before);
}

TEST(ServiceProgramTest, TheStandardOneIsBesideThisProgramOrOnThePath) {
  const std::string found = ServiceProgram::standard();
  EXPECT_TRUE(found.ends_with("vellacort-service"));
}

}  // namespace
}  // namespace vellacort::app
