/*
 * Checks ML-KEM-768 key generation, encapsulation and decapsulation against stored vectors, a
 * running hash over many rounds and hand-made inputs. The Wycheproof tests share one shape: load a
 * JSON file, run a lambda per case, read its fields, pick the expected outcome, then compare the
 * cases seen with the number the file states. Bad input must throw CryptoError with a given
 * sentence, while a ciphertext of the right length that does not belong to the key gives a
 * different secret instead. Fixed seeds and encapsulateDerand keep results repeatable;
 * RoundTripAndImplicitRejection alone draws fresh randomness.
 */
#include "crypto/MlKem768.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "crypto/CryptoError.hpp"
#include "crypto/Sha.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

extern "C" {
#include "fips202.h"
}

namespace vellacort::crypto {
namespace {

using testing::bytesOfView;
using testing::expectSentence;
using testing::Fields;

// Shared by the encapsulation vectors, the modulus file and the hand-made coefficient cases, so a
// change to the wording in the crypto layer needs one edit here.
constexpr const char* kNotReduced = "an ML-KEM-768 public key has a coefficient of q or more";

TEST(MlKem768Test, WycheproofKeyGenFromSeed) {
  const auto file = testing::loadVectors("ml-kem-768/wycheproof_mlkem_768_keygen_seed_test.trimmed.json");
  int cases = 0;
  testing::forEachWycheproofCase(file, [&](const nlohmann::json& group, const nlohmann::json& test) {
    // An ASSERT inside the lambda leaves the lambda and not the test, so the remaining cases still
    // run. This one stands before the counter, so a case it stops is also missing from the total.
    ASSERT_EQ("ML-KEM-768", group.at("parameterSet"));
    Fields f(test);
    SCOPED_TRACE(f.trace());
    ++cases;
    ASSERT_EQ("valid", f.text("result"));  // the file has no other result
    const auto key = MlKem768PrivateKey::fromSeed(f.bytes("seed"));
    EXPECT_EQ(f.bytes("ek"), key.publicKey().raw());
    EXPECT_EQ(f.bytes("dk"), bytesOfView(key.expanded().view()));
    // Stands last in each case because it reports fields that nothing above has read. A field
    // newly added to the vectors then fails the test until someone handles it.
    EXPECT_EQ(testing::noFields(), f.unread());
  });
  EXPECT_EQ(file.at("numberOfTests").get<int>(), cases);
}

TEST(MlKem768Test, WycheproofEncapsulate) {
  const auto file = testing::loadVectors("ml-kem-768/wycheproof_mlkem_768_encaps_test.trimmed.json");
  int cases = 0;
  testing::forEachWycheproofCase(file, [&](const nlohmann::json& group, const nlohmann::json& test) {
    ASSERT_EQ("ML-KEM-768", group.at("parameterSet"));
    Fields f(test);
    SCOPED_TRACE(f.trace());
    ++cases;
    const Bytes ek = f.bytes("ek");
    const Bytes m = f.bytes("m");
    const Bytes c = f.bytes("c");
    const Bytes k = f.bytes("K");
    f.flags();  // the invalid cases are all refused keys, flagged or not
    if (f.text("result") == "valid") {
      // encapsulateDerand takes the 32-byte message from the caller, so the ciphertext and the
      // secret can be compared byte for byte with the file. encapsulate would give new ones on
      // each call.
      const Encapsulation e = MlKem768PublicKey::fromRaw(ek).encapsulateDerand(m);
      EXPECT_EQ(c, e.ciphertext);
      EXPECT_EQ(k, bytesOfView(e.sharedSecret.view()));
    } else {
      // The file's invalid keys are either of the wrong length or hold a
      // coefficient of q or more.
      EXPECT_TRUE(c.empty() && k.empty());
      // Length decides which refusal is due: a key of exactly 1184 bytes can be refused just for
      // its coefficients, and any other size must be reported as a wrong length.
      const char* sentence =
          ek.size() == MlKem768PublicKey::kSize ? kNotReduced : "an ML-KEM-768 public key must be 1184 bytes";
      expectSentence<CryptoError>(sentence, [&] { MlKem768PublicKey::fromRaw(ek); });
    }
    EXPECT_EQ(testing::noFields(), f.unread());
  });
  EXPECT_EQ(file.at("numberOfTests").get<int>(), cases);
}

TEST(MlKem768Test, WycheproofDecapsulateFromSeed) {
  const auto file = testing::loadVectors("ml-kem-768/wycheproof_mlkem_768_test.trimmed.json");
  int cases = 0;
  testing::forEachWycheproofCase(file, [&](const nlohmann::json& group, const nlohmann::json& test) {
    ASSERT_EQ("ML-KEM-768", group.at("parameterSet"));
    Fields f(test);
    SCOPED_TRACE(f.trace());
    ++cases;
    const Bytes seed = f.bytes("seed");
    // Optional because a seed of the wrong length yields no key: the second branch below expects
    // this to be empty, while the valid branch compares it with the derived key.
    const Bytes ek = f.optionalBytes("ek");
    const Bytes c = f.bytes("c");
    const Bytes k = f.bytes("K");
    // Strcmp cases are valid ones whose re-encryption differs after a zero
    // byte; they must take the implicit-rejection path like any other.
    f.flags();
    if (f.text("result") == "valid") {
      const auto key = MlKem768PrivateKey::fromSeed(seed);
      EXPECT_EQ(ek, key.publicKey().raw());
      EXPECT_EQ(k, bytesOfView(key.decapsulate(c).view()));
    } else if (seed.size() != MlKem768PrivateKey::kSeedSize) {
      EXPECT_TRUE(ek.empty());
      expectSentence<CryptoError>("an ML-KEM-768 seed must be 64 bytes", [&] { MlKem768PrivateKey::fromSeed(seed); });
    } else {
      // The key is built outside the checked lambda, so the expected error can come from
      // decapsulate alone. A throw from fromSeed would fail the test instead of passing as the
      // refusal.
      const auto key = MlKem768PrivateKey::fromSeed(seed);
      expectSentence<CryptoError>("an ML-KEM-768 ciphertext must be 1088 bytes", [&] { key.decapsulate(c); });
    }
    EXPECT_EQ(testing::noFields(), f.unread());
  });
  EXPECT_EQ(file.at("numberOfTests").get<int>(), cases);
}

TEST(MlKem768Test, WycheproofExpandedDecapsulationKeys) {
  const auto file = testing::loadVectors("ml-kem-768/wycheproof_mlkem_768_semi_expanded_decaps_test.trimmed.json");
  int cases = 0;
  testing::forEachWycheproofCase(file, [&](const nlohmann::json& group, const nlohmann::json& test) {
    ASSERT_EQ("ML-KEM-768", group.at("parameterSet"));
    Fields f(test);
    SCOPED_TRACE(f.trace());
    ++cases;
    const Bytes dk = f.bytes("dk");
    const Bytes c = f.bytes("c");
    const Bytes ek = f.bytes("ek");
    const Bytes k = f.optionalBytes("K");
    const auto flags = f.flags();
    const std::string result = f.text("result");
    if (result == "valid") {
      // MalleableCiphertext cases are valid: a decapsulation that compared
      // only part of the re-encryption would give a different secret.
      const auto key = MlKem768PrivateKey::fromExpanded(dk);
      EXPECT_EQ(ek, key.publicKey().raw());
      EXPECT_EQ(k, bytesOfView(key.decapsulate(c).view()));
    } else if (flags.contains("IncorrectDecapsulationKeyLength")) {
      // Tested before the key's own check: a case that carried both flags would be expected to
      // report its length first.
      expectSentence<CryptoError>("an ML-KEM-768 decapsulation key must be 2400 bytes",
                                  [&] { MlKem768PrivateKey::fromExpanded(dk); });
    } else if (flags.contains("InvalidDecapsulationKey")) {
      expectSentence<CryptoError>("an ML-KEM-768 decapsulation key fails its own check",
                                  [&] { MlKem768PrivateKey::fromExpanded(dk); });
    } else {
      // Pins down the last branch. A case with a flag this test does not know stops here rather
      // than being taken for a ciphertext of the wrong length.
      ASSERT_TRUE(flags.contains("IncorrectCiphertextLength"));
      const auto key = MlKem768PrivateKey::fromExpanded(dk);
      expectSentence<CryptoError>("an ML-KEM-768 ciphertext must be 1088 bytes", [&] { key.decapsulate(c); });
    }
    EXPECT_EQ(testing::noFields(), f.unread());
  });
  EXPECT_EQ(file.at("numberOfTests").get<int>(), cases);
}

TEST(MlKem768Test, CctvStrcmp) {
  std::ifstream in(testing::vectorPath("ml-kem-768/cctv/strcmp_ML-KEM-768.txt"));
  ASSERT_TRUE(in);
  std::map<std::string, Bytes> fields;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = ");
    // Lines without the separator are skipped. For "dk = 0a0b" eq is 2, so the name is the first
    // two characters and the hex starts at index 5, just after the three separator characters.
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = testing::fromHex(line.substr(eq + 3));
    }
  }
  // Exactly the names dk, c and K are looked up below; a further name, or a missing one, stops the
  // test here before at() could throw.
  ASSERT_EQ(3u, fields.size());
  const auto key = MlKem768PrivateKey::fromExpanded(fields.at("dk"));
  EXPECT_EQ(fields.at("K"), bytesOfView(key.decapsulate(fields.at("c")).view()));
}

TEST(MlKem768Test, CctvModulusKeysAreAllRefused) {
  // The file is gzip; gzip itself reads it, so this test needs no library
  // beyond the crypto layer's.
  const std::string command =
      testing::cat("gzip -dc '", testing::vectorPath("ml-kem-768/cctv/modulus_ML-KEM-768.txt.gz"), "'");
  // The unique_ptr closes the pipe with pclose on each way out, including the early return of a
  // failed ASSERT.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(nullptr, pipe);
  std::string text;
  char buffer[65536];
  // A read can end in the middle of a line, so the whole output is gathered first and split into
  // lines afterwards. fread returning 0 ends the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, n);
  }
  std::istringstream lines(text);
  int keys = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      continue;
    }
    SCOPED_TRACE(testing::cat("line ", std::to_string(keys + 1)));
    ++keys;
    const Bytes ek = testing::fromHex(line);
    // The right length has to be certain first, since a key of another size would be refused for
    // that reason and show nothing about its coefficients.
    ASSERT_EQ(MlKem768PublicKey::kSize, ek.size());
    expectSentence<CryptoError>(kNotReduced, [&] { MlKem768PublicKey::fromRaw(ek); });
  }
  // popen succeeds even when the command it starts then fails, which would leave the text empty
  // and the loop above without a single check. The fixed count turns that, or a shortened file,
  // into a failure.
  EXPECT_EQ(780, keys);
}

// Shake128Stream is one incremental SHAKE128, as the accumulated tests
// read from and write to.
class Shake128Stream {
 public:
  Shake128Stream() { shake128_inc_init(&ctx_); }
  ~Shake128Stream() { shake128_inc_ctx_release(&ctx_); }
  // The destructor releases the context, so a copy would release the same one twice.
  Shake128Stream(const Shake128Stream&) = delete;
  Shake128Stream& operator=(const Shake128Stream&) = delete;
  void absorb(std::span<const std::uint8_t> bytes) { shake128_inc_absorb(&ctx_, bytes.data(), bytes.size()); }
  // Ends the input phase: absorb may be called repeatedly before this, squeeze only after it.
  void finalize() { shake128_inc_finalize(&ctx_); }
  // Successive calls continue the stream instead of starting again: squeeze(64) followed by
  // squeeze(32) gives bytes 0 to 63 and then 64 to 95.
  Bytes squeeze(std::size_t n) {
    Bytes out(n);
    shake128_inc_squeeze(out.data(), n, &ctx_);
    return out;
  }

 private:
  shake128incctx ctx_;
};

// accumulated runs `count` pseudo-random keygen, encapsulate and
// decapsulate rounds (implicit rejection included) and hashes all outputs.
std::string accumulated(int count) {
  Shake128Stream input;
  // Nothing is absorbed before this, so the inputs are the SHAKE128 output of the empty string and
  // are the same on each run.
  input.finalize();
  Shake128Stream output;
  for (int i = 0; i < count; ++i) {
    // A round draws 64 bytes of seed, 32 of message and 1088 of ciphertext, 1184 in all, in that
    // order. Reordering the draws or the absorbs below would change the final hash even with a
    // correct implementation.
    const auto key = MlKem768PrivateKey::fromSeed(input.squeeze(64));
    output.absorb(key.publicKey().raw());
    const Encapsulation e = key.publicKey().encapsulateDerand(input.squeeze(32));
    output.absorb(e.ciphertext);
    output.absorb(e.sharedSecret.view());
    EXPECT_TRUE(constantTimeEqual(e.sharedSecret.view(), key.decapsulate(e.ciphertext).view()));
    // Random bytes of the right length are, except with negligible chance, no real encapsulation
    // to this key, so this line feeds the implicit-rejection secret into the hash.
    output.absorb(key.decapsulate(input.squeeze(MlKem768PublicKey::kCiphertextSize)).view());
  }
  output.finalize();
  return toHex(output.squeeze(32));
}

TEST(MlKem768Test, AccumulatedKnownAnswers) {
  const auto file = testing::loadVectors("accumulated/accumulated.json");
  const auto& hashes = file.at("ML-KEM-768").at("hashes");
  EXPECT_EQ(hashes.at("100").get<std::string>(), accumulated(100));
  // 10 000 rounds take a few seconds even in a sanitizer build; the
  // million-round hash is left to a benchmark machine.
  EXPECT_EQ(hashes.at("10000").get<std::string>(), accumulated(10000));
}

TEST(MlKem768Test, RoundTripAndImplicitRejection) {
  const auto key = MlKem768PrivateKey::generate();
  const Encapsulation e = key.publicKey().encapsulate();
  ASSERT_EQ(MlKem768PublicKey::kCiphertextSize, e.ciphertext.size());
  EXPECT_TRUE(constantTimeEqual(e.sharedSecret.view(), key.decapsulate(e.ciphertext).view()));

  // A changed ciphertext is not refused (that would be an oracle) but gives
  // a different secret, the same one each time.
  Bytes changed = e.ciphertext;
  // Flips a single bit and keeps the size, so the length check does not fire. The ASSERT above
  // guarantees that index 500 exists.
  changed[500] ^= 0x80;
  const SecureBytes rejected = key.decapsulate(changed);
  EXPECT_FALSE(constantTimeEqual(e.sharedSecret.view(), rejected.view()));
  EXPECT_TRUE(constantTimeEqual(rejected.view(), key.decapsulate(changed).view()));

  // Two fresh encapsulations differ.
  EXPECT_NE(e.ciphertext, key.publicKey().encapsulate().ciphertext);
}

TEST(MlKem768Test, RefusesWrongLengthsWithTheSentenceShown) {
  // Only the cases about messages and ciphertexts need a key; their lambdas hold it by reference,
  // so it has to outlive the table.
  const auto key = MlKem768PrivateKey::fromSeed(Bytes(64, 1));
  const struct {
    const char* why;
    std::function<void()> call;
    const char* sentence;
  } kCases[] = {
      {"a 63-byte seed", [] { MlKem768PrivateKey::fromSeed(Bytes(63, 1)); }, "an ML-KEM-768 seed must be 64 bytes"},
      {"a 32-byte seed", [] { MlKem768PrivateKey::fromSeed(Bytes(32, 1)); }, "an ML-KEM-768 seed must be 64 bytes"},
      {"a 1183-byte public key", [] { MlKem768PublicKey::fromRaw(Bytes(1183, 0)); },
       "an ML-KEM-768 public key must be 1184 bytes"},
      {"a 1216-byte public key", [] { MlKem768PublicKey::fromRaw(Bytes(1216, 0)); },
       "an ML-KEM-768 public key must be 1184 bytes"},
      {"a 31-byte message", [&] { key.publicKey().encapsulateDerand(Bytes(31, 0)); },
       "an ML-KEM-768 encapsulation message must be 32 bytes"},
      {"an empty ciphertext", [&] { key.decapsulate({}); }, "an ML-KEM-768 ciphertext must be 1088 bytes"},
      {"a 1120-byte ciphertext", [&] { key.decapsulate(Bytes(1120, 0)); },
       "an ML-KEM-768 ciphertext must be 1088 bytes"},
      {"a 2399-byte decapsulation key", [] { MlKem768PrivateKey::fromExpanded(Bytes(2399, 0)); },
       "an ML-KEM-768 decapsulation key must be 2400 bytes"},
  };
  // The 1216-byte and 1120-byte inputs are the right sizes plus 32, and so must be refused rather
  // than cut down to the part that fits.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    expectSentence<CryptoError>(c.sentence, c.call);
  }
}

TEST(MlKem768Test, ModulusCheckLooksAtEveryCoefficientButNotTheSeed) {
  const Bytes good = MlKem768PrivateKey::fromSeed(Bytes(64, 3)).publicKey().raw();
  // Each 3 bytes hold two coefficients: a = b0 | (b1 & 0x0f) << 8 and
  // b = b1 >> 4 | b2 << 4. q = 3329 = 0xd01.
  const struct {
    const char* why;
    // Offset of the 3-byte group to overwrite. The 768 coefficients of 12 bits fill 1152 bytes, so
    // 1149 is the last group, with coefficients 766 and 767.
    std::size_t at;
    // For the first case, 01 0d 00 gives a = 0x01 | 0x0d << 8 = 0xd01 = q and b = 0. For the
    // second coefficient, 00 10 d0 gives a = 0 and b = 1 | 0xd00 = 0xd01.
    std::uint8_t b0, b1, b2;
    bool accepted;
  } kCases[] = {
      {"first coefficient q", 0, 0x01, 0x0d, 0x00, false},   {"first coefficient q - 1", 0, 0x00, 0x0d, 0x00, true},
      {"second coefficient q", 0, 0x00, 0x10, 0xd0, false},  {"second coefficient 4095", 0, 0x00, 0xf0, 0xff, false},
      {"last coefficient q", 1149, 0x00, 0x10, 0xd0, false}, {"last coefficient q - 1", 1149, 0x00, 0x00, 0xd0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A fresh copy each time, so the overwritten group is the sole possible reason for a refusal.
    Bytes ek = good;
    ek[c.at] = c.b0;
    ek[c.at + 1] = c.b1;
    ek[c.at + 2] = c.b2;
    if (c.accepted) {
      EXPECT_NO_THROW(MlKem768PublicKey::fromRaw(ek));
    } else {
      expectSentence<CryptoError>(kNotReduced, [&] { MlKem768PublicKey::fromRaw(ek); });
    }
  }
  // The last 32 bytes are the matrix seed, any value of which is fine.
  Bytes ek = good;
  // Read as coefficients these bytes would all be 4095, so a check that ran past byte 1152 would
  // refuse this key.
  std::fill(ek.end() - 32, ek.end(), 0xff);
  EXPECT_NO_THROW(MlKem768PublicKey::fromRaw(ek));
}

}  // namespace
}  // namespace vellacort::crypto
