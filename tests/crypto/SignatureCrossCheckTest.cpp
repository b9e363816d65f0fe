// Signatures made here are checked by an independent implementation (Python's
// `cryptography` package, run as a child process through `python3` on PATH)
// and the reverse. Keys and signatures travel through two files in a fresh
// temporary folder. Without the package, or with one older than 44, each
// check reports itself skipped with the reason.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/Sha.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"
#include "support/Vectors.hpp"

// POSIX leaves it to the program to declare this variable. It hands the child our own environment,
// PATH included.
extern char** environ;

namespace vellacort::crypto {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::fromHex;
using testing::TempDir;

std::string hexOf(std::span<const std::uint8_t> bytes) { return toHex(bytes); }

// At most one of skip and failure is set. When both are empty, result is a JSON object; otherwise
// it is null, and looking up a key in it with at() throws.
struct Outcome {
  std::optional<std::string> skip;     // why nothing could be checked
  std::optional<std::string> failure;  // the script or its files broke
  json result;
};

// runPython runs the script with fixed arguments (no shell) and reads what
// it wrote.
Outcome runPython(const json& input) {
  // Must outlive the child and the reading of its answer, since both files lie in this folder.
  TempDir dir;
  const fs::path inputPath = dir.path() / "input.json";
  const fs::path outputPath = dir.path() / "output.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the child opens the file.
  std::ofstream(inputPath) << input.dump();
  const std::string script = (fs::path(testing::testsDir()) / "crypto" / "signature_crosscheck.py").string();
  std::string program = "python3";
  std::string in = inputPath.string();
  std::string out = outputPath.string();
  // posix_spawnp wants pointers to mutable characters with a null at the end. They point into the
  // strings above, which must stay alive and unchanged until the spawn.
  std::vector<char*> argv = {program.data(), const_cast<char*>(script.c_str()), in.data(), out.data(), nullptr};
  pid_t pid = 0;
  // The error number is the return value, not errno, which is why strerror gets spawned below. A
  // program that cannot be started counts as a skip, not as a failure.
  int spawned = posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    return {std::string("python3 could not be started: ") + std::strerror(spawned), std::nullopt, {}};
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended; EINTR therefore means wait again,
  // and any other error is final.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return {std::nullopt, std::string("waitpid: ") + std::strerror(errno), {}};
    }
  }
  // Some systems find out only in the child that the program cannot be run. The spawn then looks
  // successful and the child exits with 127, so this must be tested before the general failure
  // below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return {std::string("python3 is not on PATH"), std::nullopt, {}};
  }
  // Also covers a child ended by a signal. The number in the text is the raw wait status, not the
  // exit code: on Linux an exit code of 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {std::nullopt, "the cross-check script failed with status " + std::to_string(status), {}};
  }
  std::ifstream result(outputPath);
  // The false turns parse errors into a discarded value instead of an exception, so a missing or
  // empty output file ends in the failure below.
  json parsed = json::parse(result, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return {std::nullopt, std::string("the cross-check script wrote no answer"), {}};
  }
  return {std::nullopt, std::nullopt, parsed};
}

// Keys, signatures and the script's answer are made once for the whole suite and shared through
// material_, so Python starts once and not once per test. Tests only read them. Each test must
// check failure() first, then skipReason(), and only then call section().
class SignatureCrossCheckTest : public ::testing::Test {
 protected:
  // The initialisers generate both key pairs when the object is created; SetUpTestSuite fills in
  // the signatures and the outcome.
  struct Material {
    P256PrivateKey p256 = P256PrivateKey::generate(true);
    MlDsa65PrivateKey mldsa = MlDsa65PrivateKey::generate();
    std::string message = "vellacort-v1\nsigned in C++, checked in Python";
    Bytes p256Signature;
    Bytes mldsaSignature;
    Bytes mldsaDeterministic;
    Outcome outcome;
  };

  static void SetUpTestSuite() {
    material_ = new Material();
    Material& m = *material_;
    m.p256Signature = m.p256.sign(bytesOf(m.message));
    m.mldsaSignature = m.mldsa.sign(bytesOf(m.message));
    m.mldsaDeterministic = m.mldsa.signDeterministic(bytesOf(m.message));
    SecureBytes scalar = m.p256.raw();
    // The private scalar and the seed go along so that the script can derive the public keys
    // itself, and not merely check signatures against the ones it is given.
    json input = {
        {"p256",
         {{"scalar", hexOf(scalar.view())},
          {"spki", hexOf(m.p256.publicKey().der())},
          {"message", hexOf(bytesOf(m.message))},
          {"signature", hexOf(m.p256Signature)}}},
        {"mldsa65",
         {{"seed", hexOf(m.mldsa.seed().view())},
          {"public", hexOf(m.mldsa.publicKey().raw())},
          {"message", hexOf(bytesOf(m.message))},
          {"signature", hexOf(m.mldsaSignature)},
          {"deterministic", hexOf(m.mldsaDeterministic)}}},
    };
    // An exception becomes a failure text, which each test then reports through its first
    // assertion.
    try {
      m.outcome = runPython(input);
    } catch (const std::exception& e) {
      m.outcome.failure = e.what();
    }
  }

  static void TearDownTestSuite() {
    delete material_;
    // A repeated run in the same process calls SetUpTestSuite again, which creates a new object.
    material_ = nullptr;
  }

  // skipReason says why one algorithm could not be checked, if it could not.
  static std::optional<std::string> skipReason(const char* algorithm) {
    // A reason for the whole run comes first, because result is null in that case and the lookup
    // below would throw. It would also throw after a failure, hence the order in the tests.
    if (material_->outcome.skip) {
      return material_->outcome.skip;
    }
    const json& section = material_->outcome.result.at(algorithm);
    // The script can skip one algorithm and still answer for the other.
    if (section.contains("skip")) {
      return section["skip"].get<std::string>();
    }
    return std::nullopt;
  }
  // section gives one algorithm's answer, once failure() and skipReason()
  // said there is one.
  static const json& section(const char* algorithm) { return material_->outcome.result.at(algorithm); }
  static const std::optional<std::string>& failure() { return material_->outcome.failure; }

  static Material* material_;
};

SignatureCrossCheckTest::Material* SignatureCrossCheckTest::material_ = nullptr;

TEST_F(SignatureCrossCheckTest, P256SignedHereVerifiesThere) {
  ASSERT_FALSE(failure().has_value()) << failure().value_or("");
  if (auto reason = skipReason("p256")) {
    GTEST_SKIP() << *reason;
  }
  const json& there = section("p256");
  // Compares the whole DER encoding, so a different way of encoding the same point would fail as
  // well.
  EXPECT_EQ(hexOf(material_->p256.publicKey().der()), there["spki_from_scalar"]);
  EXPECT_TRUE(there["verified"].get<bool>());
  // Guards against a verifier that says yes to everything.
  EXPECT_FALSE(there["verified_other_message"].get<bool>());
}

TEST_F(SignatureCrossCheckTest, P256SignedThereVerifiesHere) {
  ASSERT_FALSE(failure().has_value()) << failure().value_or("");
  if (auto reason = skipReason("p256")) {
    GTEST_SKIP() << *reason;
  }
  const json& there = section("p256");
  // Built from the script's DER alone, so parsing a key encoded elsewhere is tested along with the
  // signature.
  P256PublicKey key = P256PublicKey::fromDer(fromHex(there["spki"].get<std::string>()));
  const std::string& message = material_->message;
  // Both forms of the same signature verify: a high S is accepted.
  for (const char* form : {"signature_low_s", "signature_high_s"}) {
    SCOPED_TRACE(form);
    Bytes signature = fromHex(there[form].get<std::string>());
    EXPECT_TRUE(key.verify(signature, bytesOf(message)));
    EXPECT_FALSE(key.verify(signature, bytesOf(message + "!")));
    // Our own key did not make this signature, so it must refuse it even though the message
    // matches.
    EXPECT_FALSE(material_->p256.publicKey().verify(signature, bytesOf(message)));
  }
}

TEST_F(SignatureCrossCheckTest, MlDsa65SignedHereVerifiesThere) {
  ASSERT_FALSE(failure().has_value()) << failure().value_or("");
  if (auto reason = skipReason("mldsa65")) {
    GTEST_SKIP() << *reason;
  }
  const json& there = section("mldsa65");
  // The key from our seed, made by the other implementation's own KeyGen.
  EXPECT_EQ(hexOf(material_->mldsa.publicKey().raw()), there["public_from_seed"]);
  EXPECT_TRUE(there["verified"].get<bool>());
  // Signatures from sign() and signDeterministic() must both pass the same verification.
  EXPECT_TRUE(there["verified_deterministic"].get<bool>());
  EXPECT_FALSE(there["verified_other_message"].get<bool>());
}

TEST_F(SignatureCrossCheckTest, MlDsa65SignedThereVerifiesHere) {
  ASSERT_FALSE(failure().has_value()) << failure().value_or("");
  if (auto reason = skipReason("mldsa65")) {
    GTEST_SKIP() << *reason;
  }
  const json& there = section("mldsa65");
  MlDsa65PublicKey key = MlDsa65PublicKey::fromRaw(fromHex(there["public"].get<std::string>()));
  Bytes signature = fromHex(there["signature"].get<std::string>());
  const std::string& message = material_->message;
  EXPECT_TRUE(key.verify(signature, bytesOf(message)));
  // One added character, then a key that did not sign: each changes a single input of the check
  // that has just succeeded.
  EXPECT_FALSE(key.verify(signature, bytesOf(message + "!")));
  EXPECT_FALSE(material_->mldsa.publicKey().verify(signature, bytesOf(message)));
}

}  // namespace
}  // namespace vellacort::crypto
