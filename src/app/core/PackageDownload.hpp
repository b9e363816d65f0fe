#pragma once
// PackageDownload fetches the package a release names into the person's
// Downloads folder and proves it before anything may open it: the download
// stops one byte past the size the feed lists, then the size, the SHA-256
// from the feed, a detached Ed25519 signature ("<package address>.sig")
// under the release key this build carries, and `dpkg-deb --field` must
// all pass, the package naming itself kPackageName at the release's
// version. Until then the package exists only as "Vellacort-<version>.deb.part";
// a package that fails is deleted, and only a proven one is renamed to
// "Vellacort-<version>.deb" (replacing one from an earlier download). The
// app never runs the package; the updater hands it to the desktop's
// installer. Runs on one of the updater's workers; callable from any thread.
#include <chrono>
#include <string>
#include <string_view>

#include "app/core/Release.hpp"

namespace vellacort::platform {
class Processes;
}  // namespace vellacort::platform

namespace vellacort::app {
class ReleaseFetcher;
}  // namespace vellacort::app

namespace vellacort::app::PackageDownload {

inline constexpr std::string_view kNotFinished = "The download did not finish. Try again later.";
inline constexpr std::string_view kNotThrough = "The download did not come through.";
inline constexpr std::string_view kNotListed = "The package is not the one the site lists, so it was deleted.";
inline constexpr std::string_view kNotSigned = "The package is not signed with the release key, so it was deleted.";
inline constexpr std::string_view kNoKey =
    "This build has no release key to check a package with, so it installs no updates.";
inline constexpr std::string_view kNoFolder = "There is no Downloads folder to keep the package in.";

// kPackageTimeout bounds the package's download; kSignatureTimeout the
// signature's; kCheckTimeout the package check.
inline constexpr std::chrono::minutes kPackageTimeout{30};
inline constexpr std::chrono::seconds kSignatureTimeout{20};
inline constexpr std::chrono::seconds kCheckTimeout{60};
// kPackageChecker is the program that must read the package as one.
inline constexpr const char* kPackageChecker = "/usr/bin/dpkg-deb";
// kPackageName is the name the app's package gives itself.
inline constexpr std::string_view kPackageName = "vellacort";

struct Job {
  Release release;
  std::string downloads;   // the Downloads folder
  std::string releaseKey;  // the release public key, 64 hex digits
};

// packagePath is where a proven package of `release` is kept in `downloads`.
std::string packagePath(const std::string& downloads, const Release& release);

// run downloads and proves the package of `job` and gives the path of the
// proven package. Throws UpdateError with the sentence to show: kNoKey or
// kNoFolder before anything is fetched, kNotFinished when the download or
// the signature did not arrive or could not be stored, kNotThrough for an
// answer other than 200, kNotListed for a package larger or smaller than
// listed or with another digest, or a package whose own name or version is
// not kPackageName at the release's version, kNotSigned for a missing or
// wrong signature or a file dpkg-deb does not read as a package.
std::string run(const Job& job, ReleaseFetcher& fetcher, platform::Processes& processes);

}  // namespace vellacort::app::PackageDownload
