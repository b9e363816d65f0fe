// Cross-checks ML-KEM-768, X-Wing and HPKE against an independent
// implementation: Python's `cryptography` package, driven through python3
// by kem_cross_check.py beside this file. Each direction is checked: what
// we make, it opens, and what it makes, we open. Without python3 or with a
// package too old for ML-KEM-768 the tests report themselves skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/Hpke.hpp"
#include "crypto/MlKem768.hpp"
#include "crypto/Random.hpp"
#include "crypto/Sha.hpp"
#include "crypto/XWing.hpp"
#include "support/TestPaths.hpp"
#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using testing::bytesOfView;

struct Run {
  int status = -1;
  std::vector<std::string> words;
};

// python runs one command of the script; hex arguments only, so nothing in
// them is special to the shell.
Run python(const std::string& command, const std::vector<Bytes>& args) {
  const auto script = std::filesystem::path(testing::testsDir()) / "crypto" / "kem_cross_check.py";
  std::string line = "python3 '";
  line += script.string();
  line += "' ";
  line += command;
  for (const Bytes& arg : args) {
    line += ' ';
    line += arg.empty() ? std::string("-") : toHex(arg);
  }
  line += " 2>/dev/null";
  Run run;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, n);
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream words(out);
  for (std::string word; words >> word;) {
    run.words.push_back(word);
  }
  return run;
}

// results runs a command that must succeed and returns its hex results.
std::vector<Bytes> results(const std::string& command, const std::vector<Bytes>& args, std::size_t count) {
  const Run run = python(command, args);
  EXPECT_EQ(0, run.status) << command;
  EXPECT_EQ(count, run.words.size()) << command;
  std::vector<Bytes> out;
  for (const auto& word : run.words) {
    out.push_back(word == "-" ? Bytes() : testing::fromHex(word));
  }
  out.resize(count);
  return out;
}

// The reason to skip, or nothing when the other side is usable; asked once.
const std::optional<std::string>& skipReason() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const Run run = python("check", {});
    if (run.status == 127) {
      return "python3 is not on PATH";
    }
    if (run.status != 0 || run.words.empty()) {
      return testing::cat("python3 could not run the cross-check script (status ", std::to_string(run.status), ")");
    }
    if (run.words.front() == "ok") {
      return std::nullopt;
    }
    std::string said;
    for (const auto& word : run.words) {
      if (!said.empty()) {
        said += ' ';
      }
      said += word;
    }
    return said;
  }();
  return reason;
}

class KemCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (skipReason()) {
      GTEST_SKIP() << *skipReason();
    }
  }
};

TEST_F(KemCrossCheck, MlKem768BothWays) {
  const Bytes seed = Random::bytes(MlKem768PrivateKey::kSeedSize);
  const auto key = MlKem768PrivateKey::fromSeed(seed);
  EXPECT_EQ(key.publicKey().raw(), results("mlkem-public", {seed}, 1)[0]);

  const Encapsulation ours = key.publicKey().encapsulate();
  EXPECT_EQ(bytesOfView(ours.sharedSecret.view()), results("mlkem-decap", {seed, ours.ciphertext}, 1)[0]);

  const auto theirs = results("mlkem-encap", {key.publicKey().raw()}, 2);
  EXPECT_EQ(theirs[1], bytesOfView(key.decapsulate(theirs[0]).view()));
}

TEST_F(KemCrossCheck, XWingBothWays) {
  const Bytes seed = Random::bytes(XWingPrivateKey::kSeedSize);
  const auto key = XWingPrivateKey::fromSeed(seed);
  EXPECT_EQ(key.publicKey().raw(), results("xwing-public", {seed}, 1)[0]);

  const Encapsulation ours = key.publicKey().encapsulate();
  EXPECT_EQ(bytesOfView(ours.sharedSecret.view()), results("xwing-decap", {seed, ours.ciphertext}, 1)[0]);

  const auto theirs = results("xwing-encap", {key.publicKey().raw()}, 2);
  EXPECT_EQ(theirs[1], bytesOfView(key.decapsulate(theirs[0]).view()));
}

TEST_F(KemCrossCheck, HpkeBothWays) {
  const Bytes seed = Random::bytes(XWingPrivateKey::kSeedSize);
  const auto key = XWingPrivateKey::fromSeed(seed);
  const Bytes info = bytesOfView(bytesOf("vellacort-cloud-v1"));
  const struct {
    const char* why;
    Bytes aad, plaintext;
  } kCases[] = {
      {"empty aad and plaintext", {}, {}},
      {"one padded bucket", bytesOfView(bytesOf("vellacort-cloud-v1|call|r-1")), Random::bytes(1024)},
      {"the next bucket", bytesOfView(bytesOf("vellacort-cloud-v1|cred|r-2")), Random::bytes(4096)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Hpke::Sealed ours = Hpke::seal(key.publicKey(), info, c.aad, c.plaintext);
    EXPECT_EQ(c.plaintext, results("hpke-open", {seed, ours.enc, info, c.aad, ours.ciphertext}, 1)[0]);

    const auto theirs = results("hpke-seal", {key.publicKey().raw(), info, c.aad, c.plaintext}, 2);
    EXPECT_EQ(c.plaintext, bytesOfView(Hpke::open(key, theirs[0], info, c.aad, theirs[1]).view()));
  }
}

}  // namespace
}  // namespace vellacort::crypto
