/*
 * Answers questions about one home path, asking the file system directly for the folder and socket
 * and passing the rest to PairedPhones and EndedRows. The path is fixed at construction and is the
 * only member, so calls share nothing that changes.
 */
#include "app/core/HomeFiles.hpp"

#include <system_error>
#include <utility>

#include "app/core/EndedRows.hpp"
#include "app/core/PairedPhones.hpp"
#include "service/base/Home.hpp"

namespace vellacort::app {

HomeFiles::~HomeFiles() = default;

namespace {

class RealHomeFiles final : public HomeFiles {
 public:
  explicit RealHomeFiles(std::filesystem::path home) : home_(std::move(home)) {}

  Folder folder() override {
    std::error_code error;
    const auto status = std::filesystem::status(home_, error);
    // Tested before `error`, because the library may set an error for a missing path too, and that
    // must read as absent, not unknown. Links are followed, so a link to a directory is there and
    // a dangling one is absent.
    if (status.type() == std::filesystem::file_type::not_found) {
      return Folder::absent;
    }
    if (error) {
      return Folder::unknown;
    }
    return status.type() == std::filesystem::file_type::directory ? Folder::there : Folder::unknown;
  }

  bool socketThere() override {
    std::error_code error;
    // Tells only that something stands at the path, not that a service listens on it. A failed
    // look counts as no.
    return std::filesystem::exists(home_ / service::Home::kSocketFile, error) && !error;
  }

  std::optional<qsizetype> phones() override { return PairedPhones::count(home_); }

  std::vector<std::string> endedRows() override { return EndedRows::read(home_); }

  bool saveEndedRows(const std::vector<std::string>& rows, std::string& why) override {
    return EndedRows::save(home_, rows, &why);
  }

 private:
  const std::filesystem::path home_;
};

}  // namespace

std::unique_ptr<HomeFiles> HomeFiles::on(std::filesystem::path home) {
  return std::make_unique<RealHomeFiles>(std::move(home));
}

}  // namespace vellacort::app
