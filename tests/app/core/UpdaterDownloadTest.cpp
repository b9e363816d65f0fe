// The updater's download against a local https release host: a real .deb
// built by dpkg-deb, a release key pair made here with OpenSSL (no private
// key is kept anywhere), and the real dpkg-deb reading what arrives. Only
// the installer is never opened: the programs the updater starts are kept.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/PackageDownload.hpp"
#include "app/core/Updater.hpp"
#include "app/core/UpdaterWorld.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Sha.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using test::feedFor;
using test::UpdaterWorld;
using testing::HttpsStandIn;

// ReleaseKey is a release key pair made for one test.
class ReleaseKey {
 public:
  // Every object draws a fresh Ed25519 pair, so a signature by one ReleaseKey does not verify
  // under another; the "a signature by another key" case rests on that. The pointer owns the key
  // and frees it with EVP_PKEY_free.
  ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

  std::string publicHex() const {
    // An Ed25519 public key is 32 raw bytes, so its hex form has 64 digits.
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    return crypto::toHex(raw);
  }

  std::string sign(const std::string& message) const {
    // An Ed25519 signature is 64 bytes whatever the length of the message. `length` goes in as the
    // room available and comes out as the bytes written.
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; it also takes the whole
    // message in one EVP_DigestSign call, not in pieces.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Reads raw bytes, so a .deb compares equal to the string that was served. A file that cannot be
// opened gives an empty string, not an error.
std::string downloadedText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// buildPackage makes a small real .deb with dpkg-deb.
std::string buildPackage(const std::filesystem::path& dir, const std::string& name = "vellacort",
                         const std::string& version = "1.3.0") {
  // The tree under "root" holds just the control file. Its Package and Version are the two fields
  // the updater later asks dpkg-deb for.
  std::filesystem::create_directories(dir / "root" / "DEBIAN");
  std::ofstream(dir / "root" / "DEBIAN" / "control", std::ios::trunc)
      << "Package: " << name << "\nVersion: " << version
      << "\nArchitecture: all\nMaintainer: Test <test@example.com>\nDescription: test\n";
  // Runs through the system's Processes and not the world's, so building a package adds nothing to
  // world_.processes.ran().
  const auto built = platform::Processes::system().run(
      {"/usr/bin/dpkg-deb", {"--build", "--root-owner-group", (dir / "root").string(), (dir / "p.deb").string()}});
  // An ASSERT macro returns without a value and cannot stand in a function that returns a string,
  // so a failed build is reported here and the test goes on.
  EXPECT_EQ(0, built.status) << built.err;
  return downloadedText(dir / "p.deb");
}

// Gives each test a package and a key pair that match. offer() puts a release on the host and runs
// a check; download() then fetches it to the end. The order matters: with nothing on offer, a
// download leaves the step as it was.
class UpdaterDownloadTest : public ::testing::Test {
 protected:
  UpdaterDownloadTest() {
    package_ = buildPackage(scratch_.path());
    // world_.updater() makes the updater from these settings on its first call, so they are filled
    // in before that. A test that needs others changes them before offer(), whose check makes the
    // updater.
    world_.settings.releaseKey = key_.publicHex();
    world_.settings.downloads = (home_.path() / "Downloads").string();
  }

  // offer serves `bytes` as the package of 1.3.0 with `signature`, listed
  // with the real size and digest unless told otherwise, and checks.
  void offer(const std::string& bytes, const std::optional<std::string>& signature,
             std::optional<std::int64_t> listedBytes = std::nullopt,
             std::optional<std::string> listedDigest = std::nullopt) {
    world_.serve("/pkg/Vellacort.deb", HttpsStandIn::reply(200, {}, bytes));
    if (signature) {
      world_.serve("/pkg/Vellacort.deb.sig", HttpsStandIn::reply(200, {}, *signature));
    }
    // Left alone, the size and digest are taken from the very bytes served, so the listing is
    // true. A test passes one of them to make just that part of the listing wrong.
    world_.serveFeed(feedFor("1.3.0", "/pkg/Vellacort.deb",
                             listedBytes.value_or(static_cast<std::int64_t>(bytes.size())),
                             listedDigest.value_or(crypto::Sha256::hex(crypto::bytesOf(bytes)))));
    world_.check();
    // A failed ASSERT leaves offer() only, not the test that called it.
    ASSERT_TRUE(world_.updater().available());
  }

  // download runs one download to its end.
  UpdateStep download() {
    // The fetch goes on after download() returns, so the step is polled until it leaves
    // `downloading`; what is returned is either a refusal or the default step.
    world_.updater().download();
    EXPECT_TRUE(vellacort::testing::waitFor([&] { return world_.updater().step().kind != UpdateStep::downloading; }));
    return world_.updater().step();
  }

  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With an error code given, a missing folder yields an empty listing and no exception. Tests
    // may thus expect no downloads whether or not the folder was ever made.
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "Downloads", ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Counts requests for the package itself; the target must match in full, so fetching
  // "/pkg/Vellacort.deb.sig" does not count.
  int packageReads() const {
    int count = 0;
    for (const auto& request : world_.server.requests()) {
      count += request.target == "/pkg/Vellacort.deb" ? 1 : 0;
    }
    return count;
  }

  // Members are destroyed in reverse order, so world_ and its updater go before the folders they
  // write to are removed.
  vellacort::testing::TempDir scratch_;
  vellacort::testing::TempDir home_;
  ReleaseKey key_;
  std::string package_;
  UpdaterWorld world_;
};

TEST_F(UpdaterDownloadTest, HandsAProvenPackageToTheDesktopsInstaller) {
  offer(package_, key_.sign(package_));
  EXPECT_EQ(UpdateStep{}, download());
  const std::string kept = world_.settings.downloads + "/Vellacort-1.3.0.deb";
  EXPECT_EQ(std::vector<std::string>{"Vellacort-1.3.0.deb"}, downloads());
  EXPECT_EQ(package_, downloadedText(kept));
  const auto ran = world_.processes.ran();
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ("/usr/bin/dpkg-deb", ran[0].program);
  // The fields are read while the file still has its ".part" name, so a package takes its final
  // name only after they have been asked for. The listing above shows that no ".part" file
  // remains.
  EXPECT_EQ((std::vector<std::string>{"--field", kept + ".part", "Package", "Version"}), ran[0].arguments);
  const auto started = world_.processes.started();
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ("xdg-open", started[0].program);
  EXPECT_EQ(std::vector<std::string>{kept}, started[0].arguments);
  // A download never changes what is on offer.
  EXPECT_TRUE(world_.updater().available());

  // A second download of the same version replaces the first.
  std::ofstream(kept) << "stale";
  // No new check is needed: the release is still on offer and the host still serves the same
  // routes.
  EXPECT_EQ(UpdateStep{}, download());
  EXPECT_EQ(package_, downloadedText(kept));
}

TEST_F(UpdaterDownloadTest, RefusesAPackageThatIsNotTheOneListed) {
  std::string changed = package_;
  // Flipping one bit keeps the size the same, so in "another digest", where the signature is made
  // over the changed bytes, the digest alone can give the package away.
  changed[changed.size() / 2] ^= 0x01;
  const std::string digest = crypto::Sha256::hex(crypto::bytesOf(package_));
  std::string upper = digest;
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto size = static_cast<std::int64_t>(package_.size());
  // Signed with the release key, but not the package the feed offers.
  const std::string older = buildPackage(scratch_.path() / "older", "vellacort", "1.0.0");
  const std::string other = buildPackage(scratch_.path() / "other", "vellacort-tools", "1.3.0");
  // Each refused row breaks one thing and keeps the rest true. The "not a package" row, for
  // example, has the right size, digest and signature for its 5000 bytes, so it gets as far as
  // being read as a package. An empty sentence marks the row that must pass.
  const struct {
    const char* why;
    std::string served;
    std::optional<std::string> signature;
    std::optional<std::int64_t> listedBytes;
    std::optional<std::string> listedDigest;
    std::string_view sentence;
  } kCases[] = {
      {"larger than listed", package_, key_.sign(package_), size - 1, std::nullopt, PackageDownload::kNotListed},
      {"smaller than listed", package_, key_.sign(package_), size + 1, std::nullopt, PackageDownload::kNotListed},
      {"another digest", changed, key_.sign(changed), std::nullopt, digest, PackageDownload::kNotListed},
      {"no signature", package_, std::nullopt, std::nullopt, std::nullopt, PackageDownload::kNotSigned},
      {"a signature of other bytes", package_, key_.sign(changed), std::nullopt, std::nullopt,
       PackageDownload::kNotSigned},
      {"a signature by another key", package_, ReleaseKey().sign(package_), std::nullopt, std::nullopt,
       PackageDownload::kNotSigned},
      {"a signature too long", package_, key_.sign(package_) + "\n", std::nullopt, std::nullopt,
       PackageDownload::kNotSigned},
      {"not a package", std::string(5000, 'x'), key_.sign(std::string(5000, 'x')), std::nullopt, std::nullopt,
       PackageDownload::kNotSigned},
      {"a signed 1.0.0 offered as 1.3.0", older, key_.sign(older), std::nullopt, std::nullopt,
       PackageDownload::kNotListed},
      {"another package of that version", other, key_.sign(other), std::nullopt, std::nullopt,
       PackageDownload::kNotListed},
      {"passes with an upper-case digest listed", package_, key_.sign(package_), std::nullopt, upper, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // offer() sets this route only when it is given a signature, so without this reset the "no
    // signature" row would be served the signature left by the row before it.
    world_.serve("/pkg/Vellacort.deb.sig", HttpsStandIn::reply(404, {}, ""));
    offer(c.served, c.signature, c.listedBytes, c.listedDigest);
    const UpdateStep step = download();
    if (c.sentence.empty()) {
      EXPECT_EQ(UpdateStep{}, step);
      EXPECT_EQ(std::vector<std::string>{"Vellacort-1.3.0.deb"}, downloads());
      // Clears the folder so that a row added after this one can still expect it to be empty.
      std::filesystem::remove(world_.settings.downloads + "/Vellacort-1.3.0.deb");
      continue;
    }
    EXPECT_EQ((UpdateStep{UpdateStep::refused, std::string(c.sentence)}), step);
    EXPECT_TRUE(downloads().empty());
  }
  // Nothing that failed a check reached the installer.
  EXPECT_EQ(1u, world_.processes.started().size());
}

TEST_F(UpdaterDownloadTest, StopsOneBytePastTheListedSize) {
  // The host streams far more than listed; what is stored never passes it.
  world_.serve("/pkg/Vellacort.deb",
               HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(4 << 20, 'x'), false});
  // The reply above has no Content-Length and carries 4 << 20 = 4,194,304 bytes against the 1000
  // listed here, so the excess shows only by counting what arrives.
  world_.serveFeed(feedFor("1.3.0", "/pkg/Vellacort.deb", 1000, std::string(64, 'a')));
  world_.check();
  EXPECT_EQ((UpdateStep{UpdateStep::refused, std::string(PackageDownload::kNotListed)}), download());
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterDownloadTest, RefusesWithoutAReleaseKeyBeforeFetching) {
  // Must come before offer(), whose check makes the updater from the settings.
  world_.settings.releaseKey = "";
  offer(package_, key_.sign(package_));
  EXPECT_EQ((UpdateStep{UpdateStep::refused, std::string(PackageDownload::kNoKey)}), download());
  EXPECT_EQ(0, packageReads());
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterDownloadTest, SaysWhenTheDownloadDidNotArrive) {
  world_.serve("/pkg/Vellacort.deb", HttpsStandIn::reply(404, {}, "not here"));
  // "not here" is 8 bytes long, the size listed, so the length of the error page would not give it
  // away; the sentence expected is the one for a failed request, not for a wrong package.
  world_.serveFeed(feedFor("1.3.0", "/pkg/Vellacort.deb", 8, std::string(64, 'a')));
  world_.check();
  EXPECT_EQ((UpdateStep{UpdateStep::refused, std::string(PackageDownload::kNotThrough)}), download());
  EXPECT_TRUE(downloads().empty());

  // The host hangs up three bytes into eight.
  world_.serve("/pkg/Vellacort.deb", HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nabc", false});
  // The feed still lists 8 bytes, so no new check is run. A reply that breaks off has a sentence
  // of its own, apart from the one for a 404.
  EXPECT_EQ((UpdateStep{UpdateStep::refused, std::string(PackageDownload::kNotFinished)}), download());
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterDownloadTest, SaysWhenThereIsNoDownloadsFolder) {
  world_.settings.downloads = "";
  offer(package_, key_.sign(package_));
  EXPECT_EQ((UpdateStep{UpdateStep::refused, std::string(PackageDownload::kNoFolder)}), download());
  // The missing folder is noticed before the package is requested.
  EXPECT_EQ(0, packageReads());
}

TEST_F(UpdaterDownloadTest, StartsOneDownloadAtATimeAndNoneWithoutARelease) {
  Updater& updater = world_.updater();
  // Nothing has been checked yet, so there is no release to fetch and the step stays at its
  // default.
  updater.download();
  EXPECT_EQ(UpdateStep{}, updater.step());

  offer(package_, key_.sign(package_));
  updater.download();
  // The second call finds a download under way and changes nothing, which is why the host sees one
  // request below.
  updater.download();
  EXPECT_EQ(UpdateStep::downloading, updater.step().kind);
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return updater.step().kind != UpdateStep::downloading; }));
  EXPECT_EQ(1, packageReads());

  // The notification's "Download" starts one too.
  const int checks = world_.checks;
  // The test asks for no check itself after start(); it waits for one to finish before it answers
  // the notification.
  updater.start();
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return world_.checks > checks; }));
  world_.notifier.responder("update-1.3.0", "DOWNLOAD");
  EXPECT_EQ(UpdateStep::downloading, updater.step().kind);
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return updater.step().kind != UpdateStep::downloading; }));
  // The count runs over the whole test: one read from the first download and one from the
  // notification.
  EXPECT_EQ(2, packageReads());
}

}  // namespace
}  // namespace vellacort::app
