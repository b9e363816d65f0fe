// Times the signature half of the crypto layer: P-256 sign and verify, and
// ML-DSA-65 key generation from a seed, signing and verification. Each is
// timed beside the same operation done straight through the library below
// it (OpenSSL's EVP calls for P-256, PQClean's functions for ML-DSA-65), so
// the cost of our wrapper reads off as the ratio. Figures: bench/README.md.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/PqRandom.hpp"

// PQClean's own entry points, as its ml-dsa-65/clean/api.h declares them;
// the library links them in through the crypto layer.
extern "C" {
int PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(std::uint8_t* pk, std::uint8_t* sk);
int PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature(std::uint8_t* sig, std::size_t* siglen, const std::uint8_t* m,
                                                std::size_t mlen, const std::uint8_t* sk);
int PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify(const std::uint8_t* sig, std::size_t siglen, const std::uint8_t* m,
                                             std::size_t mlen, const std::uint8_t* pk);
}

namespace {

using vellacort::crypto::Bytes;
using vellacort::crypto::DeterministicScope;
using vellacort::crypto::MlDsa65PrivateKey;
using vellacort::crypto::P256PrivateKey;

// A message the size of a typical approval binding.
const Bytes kMessage(256, 0x5a);

constexpr std::size_t kMlDsaSecretKeySize = 4032;

void BM_P256Sign(benchmark::State& state) {
  P256PrivateKey key = P256PrivateKey::generate(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.sign(kMessage));
  }
}
BENCHMARK(BM_P256Sign);

void BM_P256Verify(benchmark::State& state) {
  P256PrivateKey key = P256PrivateKey::generate(true);
  auto publicKey = key.publicKey();
  Bytes signature = key.sign(kMessage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(publicKey.verify(signature, kMessage));
  }
}
BENCHMARK(BM_P256Verify);

// The same two operations straight through OpenSSL's EVP interface.
struct OpenSslKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          &EVP_PKEY_free};
  Bytes sign() const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes out(72);
    std::size_t length = out.size();
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(ctx.get(), out.data(), &length, kMessage.data(), kMessage.size());
    out.resize(length);
    return out;
  }
  bool verify(const Bytes& signature) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), kMessage.data(), kMessage.size()) == 1;
  }
};

void BM_OpenSslP256Sign(benchmark::State& state) {
  OpenSslKey key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.sign());
  }
}
BENCHMARK(BM_OpenSslP256Sign);

void BM_OpenSslP256Verify(benchmark::State& state) {
  OpenSslKey key;
  Bytes signature = key.sign();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.verify(signature));
  }
}
BENCHMARK(BM_OpenSslP256Verify);

void BM_MlDsa65KeyFromSeed(benchmark::State& state) {
  const Bytes seed(32, 0x2a);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MlDsa65PrivateKey::fromSeed(seed));
  }
}
BENCHMARK(BM_MlDsa65KeyFromSeed);

void BM_MlDsa65Sign(benchmark::State& state) {
  MlDsa65PrivateKey key = MlDsa65PrivateKey::generate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.sign(kMessage));
  }
}
BENCHMARK(BM_MlDsa65Sign);

void BM_MlDsa65Verify(benchmark::State& state) {
  MlDsa65PrivateKey key = MlDsa65PrivateKey::generate();
  Bytes signature = key.sign(kMessage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.publicKey().verify(signature, kMessage));
  }
}
BENCHMARK(BM_MlDsa65Verify);

// The same three straight through PQClean, with its randombytes() served
// the same way our wrapper serves it.
void BM_PqCleanMlDsa65Keypair(benchmark::State& state) {
  const Bytes seed(32, 0x2a);
  Bytes publicKey(1952);
  Bytes secretKey(kMlDsaSecretKeySize);
  for (auto _ : state) {
    DeterministicScope scope(seed);
    benchmark::DoNotOptimize(PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(publicKey.data(), secretKey.data()));
  }
}
BENCHMARK(BM_PqCleanMlDsa65Keypair);

void BM_PqCleanMlDsa65Sign(benchmark::State& state) {
  Bytes publicKey(1952);
  Bytes secretKey(kMlDsaSecretKeySize);
  PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(publicKey.data(), secretKey.data());
  Bytes signature(3309);
  std::size_t length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature(signature.data(), &length, kMessage.data(),
                                                                         kMessage.size(), secretKey.data()));
  }
}
BENCHMARK(BM_PqCleanMlDsa65Sign);

void BM_PqCleanMlDsa65Verify(benchmark::State& state) {
  Bytes publicKey(1952);
  Bytes secretKey(kMlDsaSecretKeySize);
  PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(publicKey.data(), secretKey.data());
  Bytes signature(3309);
  std::size_t length = 0;
  PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature(signature.data(), &length, kMessage.data(), kMessage.size(),
                                              secretKey.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify(
        signature.data(), signature.size(), kMessage.data(), kMessage.size(), publicKey.data()));
  }
}
BENCHMARK(BM_PqCleanMlDsa65Verify);

}  // namespace

BENCHMARK_MAIN();
