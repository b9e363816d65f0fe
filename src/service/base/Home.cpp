#include "service/base/Home.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/Files.hpp"
#include "platform/UserDirs.hpp"

namespace vellacort::service {

namespace {

std::string reason(int error) { return std::strerror(error); }

HomeError fileError(const std::string& what, const std::filesystem::path& path, int error) {
  return HomeError("could not " + what + " " + path.string() + " — " + reason(error), HomeError::Kind::failed,
                   reason(error));
}

}  // namespace

Home Home::resolve(const std::function<std::optional<std::string>(const char*)>& environment) {
  if (auto value = environment(kEnvironmentKey); value && !value->empty()) {
    return Home(std::filesystem::absolute(*value));
  }
  if (auto data = environment("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/') {
    return Home(std::filesystem::path(*data) / "Vellacort");
  }
  return Home(platform::UserDirs::home(environment) / ".local" / "share" / "Vellacort");
}

Home Home::standard() { return resolve(platform::UserDirs::process()); }

std::optional<std::string> Home::readText(std::string_view name, std::size_t limit) const {
  const auto target = file(name);
  try {
    return platform::Files::readPlain(target, limit);
  } catch (const platform::FileError& error) {
    const auto refusal = [&](const std::string& why, HomeError::Kind kind) {
      return HomeError("could not read " + target.string() + " — " + why, kind, why);
    };
    switch (error.fault()) {
      case platform::FileFault::link:
        throw refusal("it is a link, and a link in the home is never followed", HomeError::Kind::link);
      case platform::FileFault::notPlain:
        throw refusal("it is not a plain file", HomeError::Kind::notPlain);
      case platform::FileFault::tooLarge:
        throw refusal("it is larger than " + std::to_string(limit) + " bytes", HomeError::Kind::tooLarge);
      case platform::FileFault::failed:
        break;
    }
    throw fileError("read", target, error.error());
  }
}

std::optional<std::vector<std::uint8_t>> Home::read(std::string_view name, std::size_t limit) const {
  auto text = readText(name, limit);
  if (!text) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(text->begin(), text->end());
  // The text may be a key file's: its copy goes wiped.
  OPENSSL_cleanse(text->data(), text->size());
  return bytes;
}

void Home::writeAtomically(std::string_view name, const std::vector<std::uint8_t>& data) const {
  writeAtomically(name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void Home::writeAtomically(std::string_view name, std::string_view data) const {
  const auto target = file(name);
  try {
    platform::Files::writeAtomically(target, data);
  } catch (const platform::FileError& error) {
    throw fileError("write", target, error.error());
  }
}

std::optional<std::string> Home::setAside(std::string_view name, std::int64_t at) const {
  std::string aside(name);
  aside += kSetAsideMark;
  aside += std::to_string(at);
  const auto from = file(name);
  const auto to = file(aside);
  int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && errno == EINVAL) {
    // A file system that cannot promise not to replace: a plain move.
    moved = ::rename(from.c_str(), to.c_str());
  }
  if (moved != 0) {
    return std::nullopt;
  }
  return aside;
}

const Home& Home::ensure() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw HomeError("the home " + path_.string() + " exists and is not a folder");
    }
    if (::chmod(path_.c_str(), 0700) != 0) {
      throw fileError("set the permissions of", path_, errno);
    }
    return *this;
  }
  // Make each missing folder from the top down with mode 0700, as the
  // home's parents are made with it.
  std::filesystem::path built;
  for (const auto& part : path_) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      throw fileError("make", built, errno);
    }
    ::chmod(built.c_str(), 0700);  // the umask may have narrowed it further
  }
  if (::stat(path_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw HomeError("the home " + path_.string() + " exists and is not a folder");
  }
  if (::chmod(path_.c_str(), 0700) != 0) {
    throw fileError("set the permissions of", path_, errno);
  }
  return *this;
}

}  // namespace vellacort::service
