#pragma once
// HomeFiles is the app's whole reach into the service's home through the
// file system: whether the folder and its socket are there, how many phones
// its own file lists, and the app's own rows of how the service ended. Any
// of these calls may stall for as long as the folder does (a network or
// FUSE folder): the app makes them off its main thread only (HomeSight),
// and tests put a file layer of their own in its place, one that blocks
// included. The real one is stateless and callable from any thread.
#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellacort::app {

class HomeFiles {
 public:
  // Folder is what a look at the home's folder found.
  enum class Folder {
    there,
    // absent: nothing stands at its path.
    absent,
    // unknown: the look failed (no permission on the way, say).
    unknown,
  };

  virtual ~HomeFiles();

  virtual Folder folder() = 0;
  // socketThere: the service's socket file is in the home.
  virtual bool socketThere() = 0;
  // phones: as PairedPhones::count.
  virtual std::optional<qsizetype> phones() = 0;
  // endedRows and saveEndedRows: as EndedRows::read and EndedRows::save,
  // with the system's reason when a save fails.
  virtual std::vector<std::string> endedRows() = 0;
  virtual bool saveEndedRows(const std::vector<std::string>& rows, std::string& why) = 0;

  // on is the real file layer of the home at `home`.
  static std::unique_ptr<HomeFiles> on(std::filesystem::path home);
};

}  // namespace vellacort::app
