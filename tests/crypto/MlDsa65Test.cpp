#include "crypto/MlDsa65.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoError.hpp"
#include "crypto/PqRandom.hpp"
#include "crypto/Sha.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using nlohmann::json;
using testing::concat;
using testing::expectOnlyFields;
using testing::fromHex;
using testing::loadVectors;
using testing::outcomeOf;
using testing::sentenceOf;

bool hasFlag(const json& test, const std::string& flag) {
  for (const json& f : test["flags"]) {
    if (f == flag) {
      return true;
    }
  }
  return false;
}

// mu is FIPS 204's message representative for the external form of signing:
// SHAKE-256(SHAKE-256(pk, 64) ‖ 0 ‖ |ctx| ‖ ctx ‖ M, 64).
Bytes muOf(const Bytes& publicKey, const Bytes& context, const Bytes& message) {
  SecureBytes tr = shake256(publicKey, 64);
  Bytes input(tr.view().begin(), tr.view().end());
  input.push_back(0);
  input.push_back(static_cast<std::uint8_t>(context.size()));
  input = concat(concat(input, context), message);
  SecureBytes mu = shake256(input, 64);
  return Bytes(mu.view().begin(), mu.view().end());
}

// The seed-only PKCS#8 form of an ML-DSA-65 key, up to its 32-byte seed.
constexpr char kPkcs8SeedPrefixHex[] = "3034020100300b060960864801650304031204228020";
// The SubjectPublicKeyInfo of an ML-DSA-65 key, up to its 1952 raw bytes.
constexpr char kMlDsaSpkiPrefixHex[] = "308207b2300b0609608648016503040312038207a100";

TEST(MlDsa65Test, SignsEveryWycheproofSeedCase) {
  json file = loadVectors("ml-dsa-65/wycheproof_mldsa_65_sign_seed_test.trimmed.json");
  expectOnlyFields(file, {"algorithm", "schema", "numberOfTests", "header", "notes", "testGroups"});
  EXPECT_EQ("ML-DSA-65", file["algorithm"]);
  int cases = 0;
  int signedHere = 0;
  int skipped = 0;
  for (const json& group : file["testGroups"]) {
    expectOnlyFields(group, {"type", "privateSeed", "privateKeyPkcs8", "publicKey", "source", "tests"});
    EXPECT_EQ("MlDsaSign", group["type"]);
    Bytes seed = fromHex(group["privateSeed"].get<std::string>());
    SCOPED_TRACE(group["privateSeed"].get<std::string>());
    if (group.contains("privateKeyPkcs8") && seed.size() == 32) {
      EXPECT_EQ(concat(fromHex(kPkcs8SeedPrefixHex), seed), fromHex(group["privateKeyPkcs8"].get<std::string>()));
    }
    if (seed.size() != MlDsa65PrivateKey::kSeedSize) {
      // A seed of the wrong length makes no key, so none of its cases can sign.
      EXPECT_TRUE(group["publicKey"].is_null());
      EXPECT_EQ("an ML-DSA-65 seed has 32 bytes", sentenceOf<CryptoError>([&] { MlDsa65PrivateKey::fromSeed(seed); }));
      for (const json& test : group["tests"]) {
        EXPECT_EQ("invalid", test["result"]);
        EXPECT_TRUE(hasFlag(test, "IncorrectPrivateKeyLength"));
        ++cases;
      }
      continue;
    }
    MlDsa65PrivateKey key = MlDsa65PrivateKey::fromSeed(seed);
    Bytes publicKey = fromHex(group["publicKey"].get<std::string>());
    ASSERT_EQ(publicKey, key.publicKey().raw());
    for (const json& test : group["tests"]) {
      expectOnlyFields(test, {"tcId", "comment", "flags", "msg", "ctx", "rnd", "mu", "sig", "result"});
      SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()) + ": " + test["comment"].get<std::string>());
      ++cases;
      Bytes signature = fromHex(test["sig"].get<std::string>());
      if (hasFlag(test, "Internal")) {
        // These sign a given mu with no message behind it: FIPS 204's
        // external-mu form, which PQClean does not offer and the system
        // never uses.
        EXPECT_FALSE(test.contains("msg"));
        ++skipped;
        continue;
      }
      Bytes message = fromHex(test["msg"].get<std::string>());
      Bytes context = test.contains("ctx") ? fromHex(test["ctx"].get<std::string>()) : Bytes{};
      if (test["result"] == "invalid") {
        // The one kind of invalid signing case here is a context over 255
        // bytes; the system signs with the empty context only, so all this
        // can show is that the nothing it names verifies.
        EXPECT_TRUE(hasFlag(test, "InvalidContext"));
        EXPECT_GT(context.size(), 255u);
        EXPECT_FALSE(key.publicKey().verify(signature, message));
        continue;
      }
      EXPECT_EQ("valid", test["result"]);
      EXPECT_EQ(fromHex(test["mu"].get<std::string>()), muOf(publicKey, context, message));
      if (!context.empty()) {
        // Made under a context the system never uses: it must not pass for
        // a signature under the empty one.
        EXPECT_FALSE(key.publicKey().verify(signature, message));
        ++skipped;
        continue;
      }
      if (test.contains("rnd")) {
        // Hedged signing draws its 32 bytes of rnd from the entropy hook;
        // serving the case's rnd there must give the case's signature.
        Bytes rnd = fromHex(test["rnd"].get<std::string>());
        ASSERT_EQ(32u, rnd.size());
        DeterministicScope scope(rnd);
        EXPECT_EQ(signature, key.sign(message));
      } else {
        EXPECT_EQ(signature, key.signDeterministic(message));
      }
      EXPECT_TRUE(key.publicKey().verify(signature, message));
      ++signedHere;
    }
  }
  EXPECT_EQ(file["numberOfTests"].get<int>(), cases);
  EXPECT_EQ(50, cases);
  // 43 reproduced byte for byte; of the rest, 2 use a non-empty context
  // (checked refused under the empty one), 3 external mu, 1 has no key and
  // 1 an over-long context.
  EXPECT_EQ(43, signedHere);
  EXPECT_EQ(5, skipped);
}

TEST(MlDsa65Test, VerifiesEveryWycheproofCase) {
  json file = loadVectors("ml-dsa-65/wycheproof_mldsa_65_verify_test.trimmed.json");
  expectOnlyFields(file, {"algorithm", "schema", "numberOfTests", "header", "notes", "testGroups"});
  int cases = 0;
  int valid = 0;
  for (const json& group : file["testGroups"]) {
    expectOnlyFields(group, {"type", "publicKey", "publicKeyDer", "source", "tests"});
    EXPECT_EQ("MlDsaVerify", group["type"]);
    Bytes publicKey = fromHex(group["publicKey"].get<std::string>());
    Bytes der = fromHex(group["publicKeyDer"].get<std::string>());
    if (publicKey.size() == MlDsa65PublicKey::kSize) {
      EXPECT_EQ(concat(fromHex(kMlDsaSpkiPrefixHex), publicKey), der);
    }
    std::optional<MlDsa65PublicKey> key;
    const std::string made = outcomeOf<CryptoError>([&] { key = MlDsa65PublicKey::fromRaw(publicKey); });
    if (!key) {
      EXPECT_EQ("an ML-DSA-65 public key has 1952 bytes", made);
    }
    for (const json& test : group["tests"]) {
      expectOnlyFields(test, {"tcId", "comment", "flags", "msg", "ctx", "sig", "result"});
      SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()) + ": " + test["comment"].get<std::string>());
      ++cases;
      Bytes message = fromHex(test["msg"].get<std::string>());
      Bytes signature = fromHex(test["sig"].get<std::string>());
      Bytes context = test.contains("ctx") ? fromHex(test["ctx"].get<std::string>()) : Bytes{};
      bool expected = test["result"] == "valid";
      EXPECT_TRUE(expected || test["result"] == "invalid");
      if (!key.has_value()) {
        EXPECT_FALSE(expected);
        EXPECT_TRUE(hasFlag(test, "IncorrectPublicKeyLength"));
        continue;
      }
      // Verification here is always under the empty context: a signature
      // made under another one must fail, whatever its own verdict.
      if (!context.empty()) {
        expected = false;
      }
      EXPECT_EQ(expected, key->verify(signature, message));
      valid += expected ? 1 : 0;
    }
  }
  EXPECT_EQ(file["numberOfTests"].get<int>(), cases);
  EXPECT_EQ(50, cases);
  EXPECT_EQ(27, valid);
}

// The accumulated test: keys from a SHAKE-128 stream, each signing the empty
// message deterministically, everything written into one SHAKE-128 hash.
TEST(MlDsa65Test, HundredAccumulatedKeysAndSignaturesMatch) {
  json file = loadVectors("accumulated/accumulated.json");
  const json& mldsa = file["ML-DSA-65"];
  constexpr int kRounds = 100;
  const std::string expected = mldsa["hashes"][std::to_string(kRounds)];

  // OpenSSL 3.0 squeezes a SHAKE only once, so the whole input stream is
  // taken in one go.
  Bytes stream(kRounds * MlDsa65PrivateKey::kSeedSize);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> input(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(1, EVP_DigestInit_ex(input.get(), EVP_shake128(), nullptr));
  ASSERT_EQ(1, EVP_DigestFinalXOF(input.get(), stream.data(), stream.size()));
  EXPECT_EQ("7f9c2ba4e88f827d616045507605853e", toHex(std::span(stream).first(16)));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> output(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(1, EVP_DigestInit_ex(output.get(), EVP_shake128(), nullptr));
  for (int i = 0; i < kRounds; ++i) {
    MlDsa65PrivateKey key =
        MlDsa65PrivateKey::fromSeed(std::span(stream).subspan(static_cast<std::size_t>(i) * 32, 32));
    Bytes signature = key.signDeterministic({});
    ASSERT_TRUE(key.publicKey().verify(signature, {}));
    ASSERT_EQ(1, EVP_DigestUpdate(output.get(), key.publicKey().raw().data(), key.publicKey().raw().size()));
    ASSERT_EQ(1, EVP_DigestUpdate(output.get(), signature.data(), signature.size()));
  }
  Bytes digest(32);
  ASSERT_EQ(1, EVP_DigestFinalXOF(output.get(), digest.data(), digest.size()));
  EXPECT_EQ(expected, toHex(digest));
}

TEST(MlDsa65Test, CardVectorSeedGivesItsPinnedKeyAndSignature) {
  json file = loadVectors("card/generated_cloud_cards.json");
  MlDsa65PrivateKey key = MlDsa65PrivateKey::fromSeed(fromHex(file["mldsa_seed"].get<std::string>()));
  EXPECT_EQ(fromHex(file["pinned_pq"].get<std::string>()), key.publicKey().raw());
}

TEST(MlDsa65Test, SignaturesVerifyOnlyForTheirKeyAndMessage) {
  MlDsa65PrivateKey key = MlDsa65PrivateKey::generate();
  MlDsa65PrivateKey other = MlDsa65PrivateKey::generate();
  EXPECT_NE(key.publicKey().raw(), other.publicKey().raw());
  const std::string kMessages[] = {"", "x", std::string(10000, 'm')};
  for (const std::string& message : kMessages) {
    SCOPED_TRACE(message.size());
    Bytes hedged = key.sign(bytesOf(message));
    Bytes again = key.sign(bytesOf(message));
    Bytes deterministic = key.signDeterministic(bytesOf(message));
    EXPECT_EQ(MlDsa65PublicKey::kSignatureSize, hedged.size());
    // Fresh randomness each time: two hedged signatures differ, and neither
    // is the deterministic one.
    EXPECT_NE(hedged, again);
    EXPECT_NE(hedged, deterministic);
    EXPECT_EQ(deterministic, key.signDeterministic(bytesOf(message)));
    for (const Bytes* sig : {&hedged, &again, &deterministic}) {
      EXPECT_TRUE(key.publicKey().verify(*sig, bytesOf(message)));
      EXPECT_FALSE(other.publicKey().verify(*sig, bytesOf(message)));
      EXPECT_FALSE(key.publicKey().verify(*sig, bytesOf(message + ".")));
    }
  }
}

TEST(MlDsa65Test, WrongLengthSignaturesAreFalseAndChangedOnesFail) {
  MlDsa65PrivateKey key = MlDsa65PrivateKey::generate();
  Bytes message = {1, 2, 3};
  Bytes good = key.sign(message);
  Bytes flippedFirst = good;
  flippedFirst.front() ^= 0x01;
  Bytes flippedLast = good;
  flippedLast.back() ^= 0x80;
  const struct {
    const char* why;
    Bytes signature;
  } kCases[] = {
      {"nothing", {}},
      {"one byte short", Bytes(good.begin(), good.end() - 1)},
      {"one byte long", concat(good, Bytes{0})},
      {"twice over", concat(good, good)},
      {"a bit changed in the challenge", flippedFirst},
      {"a bit changed in the hint padding", flippedLast},
      {"all zero", Bytes(good.size(), 0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(key.publicKey().verify(c.signature, message));
  }
}

TEST(MlDsa65Test, WrongLengthSeedsAndKeysAreRefused) {
  const struct {
    const char* why;
    std::size_t size;
  } kSeeds[] = {{"nothing", 0}, {"31 bytes", 31}, {"33 bytes", 33}, {"64 bytes", 64}};
  for (const auto& c : kSeeds) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ("an ML-DSA-65 seed has 32 bytes",
              sentenceOf<CryptoError>([&] { MlDsa65PrivateKey::fromSeed(Bytes(c.size, 1)); }));
  }
  const struct {
    const char* why;
    std::size_t size;
  } kKeys[] = {{"nothing", 0}, {"1951 bytes", 1951}, {"1953 bytes", 1953}, {"the SPKI's 1974 bytes", 1974}};
  for (const auto& c : kKeys) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ("an ML-DSA-65 public key has 1952 bytes",
              sentenceOf<CryptoError>([&] { MlDsa65PublicKey::fromRaw(Bytes(c.size, 1)); }));
  }
}

TEST(MlDsa65Test, SeedIsTheWholeKey) {
  MlDsa65PrivateKey key = MlDsa65PrivateKey::generate();
  ASSERT_EQ(MlDsa65PrivateKey::kSeedSize, key.seed().size());
  MlDsa65PrivateKey again = MlDsa65PrivateKey::fromSeed(key.seed().view());
  EXPECT_EQ(key.publicKey().raw(), again.publicKey().raw());
  Bytes message = {9};
  EXPECT_EQ(key.signDeterministic(message), again.signDeterministic(message));
  MlDsa65PublicKey imported = MlDsa65PublicKey::fromRaw(key.publicKey().raw());
  EXPECT_TRUE(imported.verify(again.sign(message), message));
}

// The deterministic source that makes keys and deterministic signatures is
// per thread: a thread inside it must not hand its bytes to another
// thread's hedged signing, nor take any of that thread's.
TEST(MlDsa65Test, DeterministicBytesStayOnTheirOwnThread) {
  MlDsa65PrivateKey key = MlDsa65PrivateKey::fromSeed(Bytes(32, 7));
  const Bytes message = {4, 5, 6};
  const Bytes expected = key.signDeterministic(message);
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::vector<std::vector<Bytes>> deterministic(kThreads);
  std::vector<std::vector<Bytes>> hedged(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        deterministic[t].push_back(key.signDeterministic(message));
        hedged[t].push_back(key.sign(message));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<Bytes> distinct;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(expected, deterministic[t][i]);
      EXPECT_TRUE(key.publicKey().verify(hedged[t][i], message));
      distinct.insert(hedged[t][i]);
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kRounds), distinct.size());
  EXPECT_FALSE(distinct.contains(expected));
}

}  // namespace
}  // namespace vellacort::crypto
