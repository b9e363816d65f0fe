#include "platform/DirCloudLayout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "crypto/Hex.hpp"
#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudLimits.hpp"
#include "platform/Files.hpp"

namespace vellacort::platform::DirCloudLayout {

namespace fs = std::filesystem;

namespace {

// hexValue reads one digit of a name this store wrote: lower case only.
int hexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : crypto::hexDigitValue(c); }

}  // namespace

std::string hexOf(std::string_view text) {
  return crypto::toHex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> textOfHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool isUsableName(std::string_view name) { return !name.empty() && name.size() <= DirCloudLimits::kMaxNameBytes; }

fs::path zoneDir(const fs::path& root, const std::string& zone) { return root / kZonesDir / hexOf(zone); }

std::optional<std::string> zoneEpoch(const fs::path& root, const std::string& zone) {
  if (!isUsableName(zone)) {
    return std::nullopt;
  }
  auto text = readFile(zoneDir(root, zone) / kEpochFile);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  return text;
}

std::string requireZone(const fs::path& root, const std::string& zone) {
  auto epoch = zoneEpoch(root, zone);
  if (!epoch) {
    throw CloudDatabaseError(CloudDatabaseCode::zoneNotFound, "the record zone " + zone + " has not been made");
  }
  return std::move(*epoch);
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

void failIo(const char* doing, const fs::path& path, int err) {
  throw CloudDatabaseError(CloudDatabaseCode::internalError, "the cloud directory could not " + std::string(doing) +
                                                                 " " + path.string() + ": " +
                                                                 std::generic_category().message(err));
}

std::optional<std::string> readFile(const fs::path& path, std::size_t limit) {
  try {
    return Files::readPlain(path, limit);
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

void writeAtomically(const fs::path& path, std::string_view data, const fs::path& temporary) {
  try {
    Files::writeAtomically(path, data, temporary);
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

void appendLine(const fs::path& path, const std::string& line) {
  try {
    Files::appendLine(path, line + "\n");
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

void makeDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    failIo("make", path, errno);
  }
}

std::vector<fs::path> listDirectory(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    failIo("read", dir, error.value());
  }
  return out;
}

bool setAside(const fs::path& path) {
  fs::path aside = path;
  aside += kAsideSuffix;
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    return true;
  }
  // An earlier entry set aside of another kind stands in the way: it is
  // dropped unless it is a folder, which may hold what someone wants back.
  const bool inTheWay = errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST;
  if (!inTheWay || entryAt(aside) == Entry::folder || ::unlink(aside.c_str()) != 0) {
    return false;
  }
  return std::rename(path.c_str(), aside.c_str()) == 0;
}

Entry entryAt(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? Entry::missing : Entry::other;
  }
  if (S_ISDIR(info.st_mode)) {
    return Entry::folder;
  }
  return S_ISREG(info.st_mode) ? Entry::plain : Entry::other;
}

std::string relativeName(const fs::path& root, const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

}  // namespace vellacort::platform::DirCloudLayout
