// Times the key-encapsulation half of the crypto layer (ML-KEM-768, X-Wing,
// HPKE seal and open) next to the code it is built on, called directly:
// PQClean's portable ML-KEM-768 and OpenSSL's X25519 and AES-256-GCM. The
// difference between a pair is our wrappers' cost. Figures: bench/README.md.
#include <benchmark/benchmark.h>

#include <memory>

#include <openssl/evp.h>

#include "crypto/AesGcm.hpp"
#include "crypto/Hpke.hpp"
#include "crypto/MlKem768.hpp"
#include "crypto/Random.hpp"
#include "crypto/X25519.hpp"
#include "crypto/XWing.hpp"

extern "C" {
// Both coins arguments come from the caller, so PQClean draws no randomness here. No lengths are
// passed either: each buffer must already have its full size, with 64 bytes of coins for a key
// pair and 32 for an encapsulation.
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* coins);
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                                                 const std::uint8_t* coins);
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t* sk);
}

namespace {

using namespace vellacort::crypto;

// ---- ML-KEM-768: ours, then PQClean directly.

void MlKem768_KeyGen(benchmark::State& state) {
  // ML-KEM key generation takes two 32-byte values, hence 64. Drawing them before the loop keeps
  // the random generator out of the timing.
  const Bytes seed = Random::bytes(64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MlKem768PrivateKey::fromSeed(seed));
  }
}
BENCHMARK(MlKem768_KeyGen);

void MlKem768_Encaps(benchmark::State& state) {
  const auto key = MlKem768PrivateKey::generate();
  const Bytes m = Random::bytes(32);
  for (auto _ : state) {
    // Fixed coins match the derand call on the PQClean side. publicKey() runs inside both loops,
    // so its cost falls on both halves of the pair.
    benchmark::DoNotOptimize(key.publicKey().encapsulateDerand(m));
  }
}
BENCHMARK(MlKem768_Encaps);

void MlKem768_Decaps(benchmark::State& state) {
  const auto key = MlKem768PrivateKey::generate();
  const Encapsulation e = key.publicKey().encapsulate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.decapsulate(e.ciphertext));
  }
}
BENCHMARK(MlKem768_Decaps);

void PQClean_MlKem768_KeyGen(benchmark::State& state) {
  const Bytes seed = Random::bytes(64);
  // With three polynomials of 384 bytes each, pk is 3 * 384 + 32 = 1184, and sk is 1152 + 1184 +
  // 32 + 32 = 2400. The buffers are reused, so no allocation is timed on this side.
  Bytes pk(1184), sk(2400);
  for (auto _ : state) {
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(pk.data(), sk.data(), seed.data());
    // The result lands in buffers rather than a return value, so this makes the compiler treat
    // those writes as observed.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PQClean_MlKem768_KeyGen);

void PQClean_MlKem768_Encaps(benchmark::State& state) {
  const auto key = MlKem768PrivateKey::generate();
  const Bytes m = Random::bytes(32);
  // The ciphertext is 3 * 320 + 128 = 1088 bytes; the shared secret is 32.
  Bytes ct(1088), ss(32);
  for (auto _ : state) {
    // The pointer is taken within the call expression, so any temporary behind it lives until
    // PQClean returns.
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(ct.data(), ss.data(), key.publicKey().raw().data(), m.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PQClean_MlKem768_Encaps);

void PQClean_MlKem768_Decaps(benchmark::State& state) {
  const auto key = MlKem768PrivateKey::generate();
  const Encapsulation e = key.publicKey().encapsulate();
  Bytes ss(32);
  for (auto _ : state) {
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(ss.data(), e.ciphertext.data(), key.expanded().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PQClean_MlKem768_Decaps);

// ---- X25519 as X-Wing uses it: ours, then OpenSSL's EVP calls directly.

void X25519_Exchange(benchmark::State& state) {
  // X25519 clamps the scalar itself, so any 32 random bytes serve as a private key.
  const Bytes a = Random::bytes(32);
  const Bytes peer = X25519::publicKey(Random::bytes(32));
  for (auto _ : state) {
    benchmark::DoNotOptimize(X25519::sharedSecret(a, peer));
  }
}
BENCHMARK(X25519_Exchange);

void X25519_PublicKey(benchmark::State& state) {
  const Bytes a = Random::bytes(32);
  for (auto _ : state) {
    benchmark::DoNotOptimize(X25519::publicKey(a));
  }
}
BENCHMARK(X25519_PublicKey);

// An exchange with a key made beforehand, as X-Wing decapsulation does.
void X25519_ExchangeWithKey(benchmark::State& state) {
  // Built once, outside the loop: the gap to X25519_Exchange is the cost of setting up a key from
  // raw bytes each time.
  const X25519::PrivateKey key(Random::bytes(32));
  const Bytes peer = X25519::publicKey(Random::bytes(32));
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.sharedSecret(peer));
  }
}
BENCHMARK(X25519_ExchangeWithKey);

void OpenSsl_X25519_Exchange(benchmark::State& state) {
  const Bytes a = Random::bytes(32);
  const Bytes peer = X25519::publicKey(Random::bytes(32));
  std::uint8_t out[32];
  for (auto _ : state) {
    // Both key objects are rebuilt in every iteration because X25519_Exchange also starts from raw
    // bytes each time.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, a.data(), a.size());
    EVP_PKEY* other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // EVP_PKEY_derive reads this as the buffer's capacity and overwrites it with the length
    // written, so it is set again before each call.
    std::size_t length = sizeof out;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, other);
    EVP_PKEY_derive(ctx, out, &length);
    // Without these three frees every iteration would leave a context and two keys behind.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(other);
    EVP_PKEY_free(key);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OpenSsl_X25519_Exchange);

// ---- X-Wing (from a seed, as the computer makes its key each run).

void XWing_KeyGen(benchmark::State& state) {
  const Bytes seed = Random::bytes(32);
  for (auto _ : state) {
    benchmark::DoNotOptimize(XWingPrivateKey::fromSeed(seed));
  }
}
BENCHMARK(XWing_KeyGen);

void XWing_Encaps(benchmark::State& state) {
  const auto key = XWingPrivateKey::generate();
  for (auto _ : state) {
    // Unlike MlKem768_Encaps, this call is given no coins, so drawing fresh randomness is part of
    // the time.
    benchmark::DoNotOptimize(key.publicKey().encapsulate());
  }
}
BENCHMARK(XWing_Encaps);

void XWing_Decaps(benchmark::State& state) {
  const auto key = XWingPrivateKey::generate();
  const Encapsulation e = key.publicKey().encapsulate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.decapsulate(e.ciphertext));
  }
}
BENCHMARK(XWing_Decaps);

// ---- HPKE single shot, and the AEAD alone for comparison.

void Hpke_Seal(benchmark::State& state) {
  const auto key = XWingPrivateKey::generate();
  const Bytes info(18, 'i'), aad(30, 'a');
  const Bytes plaintext = Random::bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Each seal performs a new X-Wing encapsulation, a fixed cost per message that weighs less per
    // byte at 4096 than at 1024.
    benchmark::DoNotOptimize(Hpke::seal(key.publicKey(), info, aad, plaintext));
  }
  // Counts plaintext only: 1000 iterations at 1024 report 1,024,000 bytes, leaving out info, aad,
  // tag and encapsulated key.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Hpke_Seal)->Arg(1024)->Arg(4096);

void Hpke_Open(benchmark::State& state) {
  const auto key = XWingPrivateKey::generate();
  const Bytes info(18, 'i'), aad(30, 'a');
  const Bytes plaintext = Random::bytes(static_cast<std::size_t>(state.range(0)));
  const Hpke::Sealed sealed = Hpke::seal(key.publicKey(), info, aad, plaintext);
  for (auto _ : state) {
    // Needs the same info and aad as the seal above; a difference in either would make
    // authentication fail and no plaintext come out.
    benchmark::DoNotOptimize(Hpke::open(key, sealed.enc, info, aad, sealed.ciphertext));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Hpke_Open)->Arg(1024)->Arg(4096);

// The key schedule alone: what HPKE adds to X-Wing before the AEAD runs.
void Hpke_KeySchedule(benchmark::State& state) {
  const Bytes secret = Random::bytes(32);
  const Bytes info(18, 'i');
  for (auto _ : state) {
    benchmark::DoNotOptimize(Hpke::keySchedule(secret, info));
  }
}
BENCHMARK(Hpke_KeySchedule);

void AesGcm_Seal(benchmark::State& state) {
  // Key, nonce and plaintext stay fixed, so every iteration yields the same output. Code sealing
  // different messages under one key needs a new nonce for each.
  const Bytes key = Random::bytes(32), nonce = Random::bytes(12), aad(30, 'a');
  const Bytes plaintext = Random::bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(AesGcm::seal(key, nonce, aad, plaintext));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The same sizes and aad length as the HPKE runs, so subtracting these times leaves roughly the
// encapsulation and key schedule.
BENCHMARK(AesGcm_Seal)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
