#include "service/base/Home.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vellacort::service {

namespace {

std::string reason(int error) { return std::strerror(error); }

HomeError fileError(const std::string& what, const std::filesystem::path& path, int error) {
  return HomeError("could not " + what + " " + path.string() + " — " + reason(error));
}

std::filesystem::path userHomeDirectory(
    const std::function<std::optional<std::string>(const char*)>& environment) {
  if (auto home = environment("HOME"); home && !home->empty()) {
    return *home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// writeAll writes every byte, retrying short writes and interrupts.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Home Home::resolve(const std::function<std::optional<std::string>(const char*)>& environment) {
  if (auto value = environment(kEnvironmentKey); value && !value->empty()) {
    return Home(std::filesystem::absolute(*value));
  }
  if (auto data = environment("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/') {
    return Home(std::filesystem::path(*data) / "Vellacort");
  }
  return Home(userHomeDirectory(environment) / ".local" / "share" / "Vellacort");
}

Home Home::standard() {
  return resolve([](const char* key) -> std::optional<std::string> {
    const char* value = std::getenv(key);
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  });
}

std::optional<std::vector<std::uint8_t>> Home::read(std::string_view name) const {
  const auto target = file(name);
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw fileError("read", target, errno);
  }
  std::vector<std::uint8_t> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw fileError("read", target, EISDIR);
  }
  // Key files pass through here: the stack copy is wiped on every exit.
  std::uint8_t buffer[65536];
  struct Wipe {
    std::uint8_t* bytes;
    std::size_t size;
    ~Wipe() { OPENSSL_cleanse(bytes, size); }
  } wipe{buffer, sizeof buffer};
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      ::close(fd);
      throw fileError("read", target, error);
    }
    if (n == 0) {
      break;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> Home::readText(std::string_view name) const {
  auto bytes = read(name);
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

void Home::writeAtomically(std::string_view name, const std::vector<std::uint8_t>& data) const {
  writeAtomically(name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void Home::writeAtomically(std::string_view name, std::string_view data) const {
  const auto target = file(name);
  const auto temporary = file(std::string(name) + ".tmp");
  // A stale temporary from an earlier failed write may carry looser modes;
  // start from nothing so O_CREAT's 0600 is what the file gets.
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw fileError("write", target, errno);
  }
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fileError("write", target, error);
  };
  if (::fchmod(fd, 0600) != 0) {
    throw fail(errno);
  }
  if (!writeAll(fd, data.data(), data.size())) {
    throw fail(errno);
  }
  if (::fsync(fd) != 0) {
    throw fail(errno);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw fileError("write", target, error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw fileError("write", target, error);
  }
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
