#include "app/core/PackageDownload.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "app/core/ReleaseFetcher.hpp"
#include "app/core/UpdateError.hpp"
#include "crypto/Ed25519.hpp"
#include "crypto/Sha.hpp"
#include "platform/Processes.hpp"

namespace vellacort::app::PackageDownload {
namespace {

[[noreturn]] void refuse(std::string_view sentence) { throw UpdateError(std::string(sentence)); }

// keyBytes reads the release key's hex digits, or nothing.
std::optional<std::vector<std::uint8_t>> keyBytes(std::string_view hex) {
  if (hex.size() != 2 * crypto::Ed25519::kPublicKeySize) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> key;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = crypto::hexDigitValue(hex[i]);
    const int low = crypto::hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    key.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return key;
}

// Descriptor closes a file descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // close closes now and says whether the data reached the file.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Mapping views a whole file read-only, so the digest and the signature are
// checked over the same bytes without holding a copy of the package.
class Mapping {
 public:
  Mapping(int fd, std::size_t size) : size_(size) {
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    data_ = at == MAP_FAILED ? nullptr : at;
  }
  ~Mapping() {
    if (data_ != nullptr) {
      ::munmap(data_, size_);
    }
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool mapped() const { return data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

// Partial is the package while it is unproven: removed when it goes out of
// scope unless it was renamed to its kept name.
class Partial {
 public:
  explicit Partial(std::string path) : path_(std::move(path)) {}
  ~Partial() {
    if (!kept_) {
      std::remove(path_.c_str());
    }
  }
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;
  const std::string& path() const { return path_; }
  bool keepAs(const std::string& path) {
    kept_ = std::rename(path_.c_str(), path.c_str()) == 0;
    return kept_;
  }

 private:
  std::string path_;
  bool kept_ = false;
};

// writeAll writes every byte of `piece`, or says it could not.
bool writeAll(int fd, std::span<const std::uint8_t> piece) {
  while (!piece.empty()) {
    const ssize_t wrote = ::write(fd, piece.data(), piece.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    piece = piece.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

// fetchPackage downloads the package into `partial`, stopping one byte past
// the listed size.
void fetchPackage(const Release& release, const Partial& partial, ReleaseFetcher& fetcher) {
  Descriptor out(::open(partial.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) {
    refuse(kNotFinished);
  }
  Fetched fetched;
  try {
    fetched = fetcher.get(
        release.pkg, static_cast<std::uint64_t>(release.bytes),
        [&out](std::span<const std::uint8_t> piece) { return writeAll(out.get(), piece); }, kPackageTimeout);
  } catch (const FetchError&) {
    refuse(kNotFinished);
  }
  if (!out.close()) {
    refuse(kNotFinished);
  }
  if (fetched.status != 200) {
    refuse(kNotThrough);
  }
  if (fetched.tooLarge) {
    refuse(kNotListed);
  }
}

// fetchSignature downloads the package's detached signature.
std::vector<std::uint8_t> fetchSignature(const Release& release, ReleaseFetcher& fetcher) {
  std::vector<std::uint8_t> signature;
  Fetched fetched;
  try {
    fetched = fetcher.get(
        release.pkg + ".sig", crypto::Ed25519::kSignatureSize,
        [&signature](std::span<const std::uint8_t> piece) {
          signature.insert(signature.end(), piece.begin(), piece.end());
          return true;
        },
        kSignatureTimeout);
  } catch (const FetchError&) {
    refuse(kNotFinished);
  }
  if (fetched.status != 200 || fetched.tooLarge || signature.size() != crypto::Ed25519::kSignatureSize) {
    refuse(kNotSigned);
  }
  return signature;
}

// prove checks the stored bytes against the feed and the release key.
void prove(const Release& release, const Partial& partial, std::span<const std::uint8_t> key, ReleaseFetcher& fetcher) {
  Descriptor in(::open(partial.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || status.st_size != release.bytes) {
    refuse(kNotListed);
  }
  const Mapping mapping(in.get(), static_cast<std::size_t>(status.st_size));
  if (!mapping.mapped() ||
      !crypto::constantTimeEqual(crypto::toHex(crypto::Sha256::hash(mapping.bytes())), release.sha256)) {
    refuse(kNotListed);
  }
  const std::vector<std::uint8_t> signature = fetchSignature(release, fetcher);
  if (!crypto::Ed25519::verify(key, mapping.bytes(), signature)) {
    refuse(kNotSigned);
  }
}

// checkPackage has dpkg-deb read the file as a package and give its own
// name and version, which must be the app's and the release's: a signed
// package of another version is not the one on offer.
void checkPackage(const Release& release, const Partial& partial, platform::Processes& processes) {
  platform::Finished finished;
  try {
    finished =
        processes.run({kPackageChecker, {"--field", partial.path(), "Package", "Version"}, {}, kCheckTimeout, 65536});
  } catch (const platform::ProcessError&) {
    refuse(kNotSigned);
  }
  if (finished.timedOut || finished.status != 0) {
    refuse(kNotSigned);
  }
  const std::string expected = "Package: " + std::string(kPackageName) + "\nVersion: " + release.version + "\n";
  if (finished.out != expected) {
    refuse(kNotListed);
  }
}

}  // namespace

std::string packagePath(const std::string& downloads, const Release& release) {
  // The version is dotted digits (the feed's rule), so the name stays in the folder.
  return downloads + "/Vellacort-" + release.version + ".deb";
}

std::string run(const Job& job, ReleaseFetcher& fetcher, platform::Processes& processes) {
  const auto key = keyBytes(job.releaseKey);
  if (!key) {
    refuse(kNoKey);
  }
  if (job.downloads.empty() || job.downloads.front() != '/') {
    refuse(kNoFolder);
  }
  if (::mkdir(job.downloads.c_str(), 0755) != 0 && errno != EEXIST) {
    refuse(kNotFinished);
  }
  const std::string kept = packagePath(job.downloads, job.release);
  Partial partial(kept + ".part");
  fetchPackage(job.release, partial, fetcher);
  prove(job.release, partial, *key, fetcher);
  checkPackage(job.release, partial, processes);
  if (!partial.keepAs(kept)) {
    refuse(kNotFinished);
  }
  return kept;
}

}  // namespace vellacort::app::PackageDownload
