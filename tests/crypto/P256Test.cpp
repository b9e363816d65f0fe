/*
 * Checks P-256 signing, verification and key import against stored vectors and hand-made
 * encodings. Small helpers build and split DER, do arithmetic modulo the group order and field
 * prime, and decode the key forms found in the vectors; the tests use them to derive expected
 * values apart from the class under test. runVerifyFile drives both Wycheproof files, with a
 * callback that turns each signature form into the DER that verify takes. Two rules run through
 * the tests: sign gives a low S in strict DER, while verify also takes the high-S twin but no
 * second encoding of the same pair.
 */
#include "crypto/P256.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoError.hpp"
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
using testing::sentenceOf;

// The group order n and ⌊n/2⌋, the largest low S.
constexpr char kOrderHex[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// n is odd, so s and n − s are never equal and exactly one of the two is at most this value.
constexpr char kHalfOrderHex[] = "7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8";
// The field prime p.
constexpr char kPrimeHex[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
// The base point G, the public key of d = 1.
constexpr char kGeneratorHex[] =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The SubjectPublicKeyInfo of a P-256 key, up to its 65-byte point.
constexpr char kP256SpkiPrefixHex[] = "3059301306072a8648ce3d020106082a8648ce3d030107034200";

// derInteger encodes a non-negative big-endian integer as DER, written out
// here rather than with OpenSSL so the two encoders check each other.
Bytes derInteger(Bytes value) {
  // Stops one byte before the end so that zero keeps a digit: {0, 0, 5} becomes {5}, and {0, 0}
  // becomes {0}.
  std::size_t skip = 0;
  while (skip + 1 < value.size() && value[skip] == 0) {
    ++skip;
  }
  value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(skip));
  if (value.empty()) {
    value.push_back(0);
  }
  // DER integers are signed, so a leading byte of 0x80 or more would read as negative. The value
  // 0x80 is therefore written as 02 02 00 80.
  if (value[0] & 0x80) {
    value.insert(value.begin(), 0);
  }
  // The length fits one byte in this short form only below 128. A 32-byte scalar needs at most 33
  // bytes here.
  Bytes out{0x02, static_cast<std::uint8_t>(value.size())};
  return concat(out, value);
}

// Two 32-byte values give a body of at most 2 × (2 + 33) = 70 bytes, so the one-byte outer length
// holds and a signature has at most 72 bytes. Larger inputs would need the long form.
Bytes derSignature(const Bytes& r, const Bytes& s) {
  Bytes body = concat(derInteger(r), derInteger(s));
  return concat(Bytes{0x30, static_cast<std::uint8_t>(body.size())}, body);
}

// Both numbers are the DER contents as they stood, so either may be 33 bytes with a sign byte or
// shorter than 32.
struct Parsed {
  Bytes r;
  Bytes s;
};

// parseShortDer takes apart a signature this code made: short lengths only.
Parsed parseShortDer(const Bytes& der) {
  // The shortest possible signature is 30 06 02 01 r 02 01 s, with one byte for each number.
  EXPECT_GE(der.size(), 8u);
  EXPECT_EQ(0x30, der[0]);
  EXPECT_EQ(der.size() - 2, der[1]);
  // Bytes 0 to 3 are the sequence tag, its length, the integer tag and the length of r. With r of
  // 33 bytes, s has its tag at 37, its length at 38 and its contents from 39.
  std::size_t rLength = der[3];
  Bytes r(der.begin() + 4, der.begin() + 4 + static_cast<std::ptrdiff_t>(rLength));
  std::size_t sAt = 4 + rLength;
  std::size_t sLength = der[sAt + 1];
  Bytes s(der.begin() + static_cast<std::ptrdiff_t>(sAt + 2),
          der.begin() + static_cast<std::ptrdiff_t>(sAt + 2 + sLength));
  EXPECT_EQ(der.size(), sAt + 2 + sLength);
  return {r, s};
}

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The nullptr makes OpenSSL allocate the number, which the returned Bn then owns. Leading zeros do
// not matter, so contents taken from DER can be passed with their sign byte.
Bn bnOf(const Bytes& bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free); }

// Pads on the left to a fixed width. BN_bn2bin would drop leading zeros and give a shorter result
// for small values; a value too large for 32 bytes makes the call return −1.
Bytes bytesOf32(const BIGNUM* value) {
  Bytes out(32);
  EXPECT_EQ(32, BN_bn2binpad(value, out.data(), 32));
  return out;
}

// otherS gives n − s, the twin that verifies just as well.
Bytes otherS(const Bytes& s) {
  // Verification compares only an x coordinate, and a point and its negative share theirs, which
  // is why negating s modulo n leaves the signature valid. s must lie between 1 and n − 1.
  Bn n = bnOf(fromHex(kOrderHex));
  Bn value = bnOf(s);
  Bn out(BN_new(), &BN_free);
  EXPECT_EQ(1, BN_sub(out.get(), n.get(), value.get()));
  return bytesOf32(out.get());
}

bool isLowS(const Bytes& s) { return BN_cmp(bnOf(s).get(), bnOf(fromHex(kHalfOrderHex)).get()) <= 0; }

// Takes the 65-byte form 04, x, y, with y starting at index 33. p − y is the y of the negated
// point; as p is odd the two cannot be equal, so the comparison has no tie.
bool isSmallerY(const Bytes& point) {
  Bytes y(point.begin() + 33, point.end());
  Bn p = bnOf(fromHex(kPrimeHex));
  Bn value = bnOf(y);
  Bn other(BN_new(), &BN_free);
  EXPECT_EQ(1, BN_sub(other.get(), p.get(), value.get()));
  return BN_cmp(value.get(), other.get()) <= 0;
}

// coordinate gives a Wycheproof coordinate as 32 bytes: without the sign
// byte it carries when its top bit is set, and padded when it is short.
Bytes coordinate(const std::string& hex) {
  Bytes value = fromHex(hex);
  while (value.size() > 32 && value[0] == 0) {
    value.erase(value.begin());
  }
  // Relies on at most 32 significant bytes being left, since the size subtraction is unsigned. A
  // 33-byte value with a leading zero loses it; a 31-byte value gains one in front.
  Bytes out(32 - value.size(), 0);
  return concat(out, value);
}

Bytes base64UrlDecode(std::string text) {
  // Maps the two URL-safe characters to the standard alphabet and then restores the padding,
  // because EVP_DecodeBlock knows only the standard form in groups of four.
  for (char& c : text) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (text.size() % 4 != 0) {
    text.push_back('=');
  }
  Bytes out(text.size() / 4 * 3);
  int length =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GT(length, 0);
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 32-byte coordinate has 43 characters,
  // padded to 44; the call returns 33, and the one '=' brings the result back to 32.
  std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

// Parses the PEM and encodes the key anew, so the caller compares OpenSSL's own DER with the
// file's and not just the base64 text.
Bytes derOfPem(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  EXPECT_NE(nullptr, key);
  // EXPECT does not leave the function, so the null key needs its own return before i2d_PUBKEY.
  if (key == nullptr) {
    return {};
  }
  // The first call, without a buffer, gives just the length. The second moves the pointer it is
  // handed past the written bytes, hence the separate variable.
  int length = i2d_PUBKEY(key.get(), nullptr);
  Bytes out(static_cast<std::size_t>(length));
  unsigned char* write = out.data();
  i2d_PUBKEY(key.get(), &write);
  return out;
}

// Wycheproof's "acceptable" verdicts are decided per flag: a case is
// expected valid only when every one of its flags is in kAcceptedFlags,
// invalid only when every one is in kRefusedFlags, and any other mix fails
// the run until someone decides it.
// None are accepted: the only acceptable cases for this curve and hash are
// about encodings, and only the DER bytes of (r, s) are a signature here,
// so a signature that is stored or compared has exactly one form.
const std::set<std::string> kAcceptedFlags = {};
// BER forms, missing or extra sign bytes and short P1363 encodings all name
// some (r, s) in a second byte form.
const std::set<std::string> kRefusedFlags = {"BerEncodedSignature", "MissingZero", "InvalidEncoding", "SignatureSize"};

std::optional<bool> acceptableIsValid(const json& flags) {
  auto all = [&](const std::set<std::string>& names) {
    // all_of is true for an empty range, so a case without flags would count as decided if
    // emptiness were not ruled out first. With "BerEncodedSignature" and "MissingZero" the answer
    // is false; with one of them and an unknown flag it is nullopt.
    return !flags.empty() && std::all_of(flags.begin(), flags.end(),
                                         [&](const json& flag) { return names.contains(flag.get<std::string>()); });
  };
  if (all(kAcceptedFlags)) {
    return true;
  }
  if (all(kRefusedFlags)) {
    return false;
  }
  return std::nullopt;
}

// Counts by the expected verdict, not by what verify returned, so valid and invalid add up to
// cases.
struct Tally {
  int cases = 0;
  int valid = 0;
  int invalid = 0;
};

// runVerifyFile replays one Wycheproof ECDSA P-256/SHA-256 file. `toDer`
// turns the file's signature form into what verify takes.
Tally runVerifyFile(const std::string& name, const std::string& type, const std::set<std::string>& groupFields,
                    const std::function<Bytes(const Bytes&)>& toDer) {
  json file = loadVectors(name);
  // An unexpected field fails the test, so new data in a vector file cannot go unnoticed.
  expectOnlyFields(file, {"algorithm", "schema", "numberOfTests", "header", "notes", "testGroups"});
  EXPECT_EQ("ECDSA", file["algorithm"]);
  Tally tally;
  for (const json& group : file["testGroups"]) {
    expectOnlyFields(group, groupFields);
    EXPECT_EQ(type, group["type"]);
    EXPECT_EQ("SHA-256", group["sha"]);
    const json& pub = group["publicKey"];
    expectOnlyFields(pub, {"type", "curve", "keySize", "uncompressed", "wx", "wy"});
    EXPECT_EQ("EcPublicKey", pub["type"]);
    EXPECT_EQ("secp256r1", pub["curve"]);
    EXPECT_EQ(256, pub["keySize"]);
    Bytes point = fromHex(pub["uncompressed"].get<std::string>());
    Bytes der = fromHex(group["publicKeyDer"].get<std::string>());
    SCOPED_TRACE(pub["uncompressed"].get<std::string>());
    // Rebuilds the point from the separate coordinates. With the PEM, and the JWK where there is
    // one, this shows that the file's key forms agree before any signature is judged by them.
    EXPECT_EQ(point, concat(Bytes{0x04}, concat(coordinate(pub["wx"]), coordinate(pub["wy"]))));
    EXPECT_EQ(der, derOfPem(group["publicKeyPem"]));
    if (group.contains("publicKeyJwk")) {
      const json& jwk = group["publicKeyJwk"];
      expectOnlyFields(jwk, {"kty", "crv", "x", "y", "kid"});
      EXPECT_EQ("EC", jwk["kty"]);
      EXPECT_EQ("P-256", jwk["crv"]);
      EXPECT_EQ(point, concat(Bytes{0x04}, concat(base64UrlDecode(jwk["x"]), base64UrlDecode(jwk["y"]))));
    }
    // The key used for verifying comes from the DER form; the next two lines convert in both
    // directions, so the two import paths must agree on the same key.
    P256PublicKey key = P256PublicKey::fromDer(der);
    EXPECT_EQ(point, key.x963());
    EXPECT_EQ(der, P256PublicKey::fromX963(point).der());
    for (const json& test : group["tests"]) {
      expectOnlyFields(test, {"tcId", "comment", "flags", "msg", "sig", "result"});
      SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()) + ": " + test["comment"].get<std::string>());
      const std::string result = test["result"];
      bool expected = result == "valid";
      if (result == "acceptable") {
        std::optional<bool> decided = acceptableIsValid(test["flags"]);
        EXPECT_TRUE(decided.has_value()) << "no decision for the flags " << test["flags"].dump();
        // An undecided case has already failed above and is then treated as invalid, so the rest
        // of the file still runs.
        expected = decided.value_or(false);
      } else {
        EXPECT_TRUE(result == "valid" || result == "invalid") << result;
      }
      EXPECT_FALSE(test["flags"].empty());
      Bytes message = fromHex(test["msg"].get<std::string>());
      Bytes signature = toDer(fromHex(test["sig"].get<std::string>()));
      EXPECT_EQ(expected, key.verify(signature, message));
      ++tally.cases;
      // The conditional picks the counter itself, and the increment then applies to it.
      ++(expected ? tally.valid : tally.invalid);
    }
  }
  EXPECT_EQ(file["numberOfTests"].get<int>(), tally.cases);
  return tally;
}

TEST(P256Test, VerifiesEveryWycheproofDerCase) {
  Tally tally = runVerifyFile("p256/wycheproof_ecdsa_secp256r1_sha256_test.trimmed.json", "EcdsaVerify",
                              {"type", "source", "publicKey", "publicKeyDer", "publicKeyPem", "sha", "tests"},
                              [](const Bytes& sig) { return sig; });
  // The file's own number of tests would shrink along with a shortened file; this fixed count
  // would not.
  EXPECT_EQ(60, tally.cases);
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

TEST(P256Test, VerifiesEveryWycheproofP1363Case) {
  // verify takes DER only: a 64-byte r‖s is re-encoded here, and a
  // signature of any other size is handed over as it is, where it must fail.
  Tally tally =
      runVerifyFile("p256/wycheproof_ecdsa_secp256r1_sha256_p1363_test.trimmed.json", "EcdsaP1363Verify",
                    {"type", "source", "publicKey", "publicKeyDer", "publicKeyPem", "publicKeyJwk", "sha", "tests"},
                    [](const Bytes& sig) {
                      if (sig.size() != 64) {
                        return sig;
                      }
                      // derSignature drops needless zeros and adds sign bytes, so fixed-width
                      // halves become the strict form and a failure here concerns the numbers, not
                      // the encoding.
                      return derSignature(Bytes(sig.begin(), sig.begin() + 32), Bytes(sig.begin() + 32, sig.end()));
                    });
  EXPECT_EQ(40, tally.cases);
  EXPECT_GT(tally.valid, 0);
}

TEST(P256Test, Rfc6979KeyAndSignaturesMatch) {
  json file = loadVectors("p256/rfc6979_a25_p256_sha256.json");
  expectOnlyFields(file, {"source", "private_key_x", "public_Ux", "public_Uy", "spki_der", "tests"});
  Bytes scalar = fromHex(file["private_key_x"].get<std::string>());
  P256PrivateKey key = P256PrivateKey::fromRaw(scalar);
  Bytes point = concat(Bytes{0x04}, concat(fromHex(file["public_Ux"].get<std::string>()),
                                           fromHex(file["public_Uy"].get<std::string>())));
  // The private scalar alone must lead to the printed point, so this checks the derivation of the
  // public key. Below, the printed signatures are only verified: sign is not called in this test.
  EXPECT_EQ(point, key.publicKey().x963());
  EXPECT_EQ(fromHex(file["spki_der"].get<std::string>()), key.publicKey().der());
  // 26 bytes of fixed prefix and the 65-byte point.
  EXPECT_EQ(91u, key.publicKey().der().size());
  // Held in a variable so that both iterators below come from the same buffer; calling raw() twice
  // would mix two.
  SecureBytes raw = key.raw();
  EXPECT_EQ(scalar, Bytes(raw.view().begin(), raw.view().end()));
  ASSERT_EQ(2u, file["tests"].size());
  for (const json& test : file["tests"]) {
    expectOnlyFields(test, {"msg_text", "r", "s", "der"});
    const std::string text = test["msg_text"];
    SCOPED_TRACE(text);
    Bytes r = fromHex(test["r"].get<std::string>());
    Bytes s = fromHex(test["s"].get<std::string>());
    Bytes der = fromHex(test["der"].get<std::string>());
    // Compares the hand-written encoder with the printed encoding before that encoder is used to
    // build the twin signature.
    EXPECT_EQ(der, derSignature(r, s));
    // One of the two printed signatures has a high S: it is still accepted,
    // and so is its low twin.
    EXPECT_TRUE(key.publicKey().verify(der, bytesOf(text)));
    EXPECT_TRUE(key.publicKey().verify(derSignature(r, otherS(s)), bytesOf(text)));
    EXPECT_FALSE(key.publicKey().verify(der, bytesOf(text + " ")));
  }
}

TEST(P256Test, CardVectorKeyGivesItsPinnedKey) {
  json file = loadVectors("card/generated_cloud_cards.json");
  P256PrivateKey key = P256PrivateKey::fromRaw(fromHex(file["p256_d"].get<std::string>()));
  // Ties two fields of the card vectors together: the pinned public key has to be the one that
  // belongs to the stored scalar.
  EXPECT_EQ(fromHex(file["pinned_spki"].get<std::string>()), key.publicKey().der());
}

TEST(P256Test, SignaturesVerifyAreStrictDerAndLowS) {
  P256PrivateKey key = P256PrivateKey::generate();
  P256PrivateKey other = P256PrivateKey::generate();
  // Covers the empty message, a single byte, one with a line break and one of 64 KiB.
  const std::string kMessages[] = {"", "a", "vellacort-v1\nrequest", std::string(65536, 'x')};
  for (const std::string& message : kMessages) {
    SCOPED_TRACE(message.size());
    // Half of raw ECDSA signatures have a high S; 32 of them all coming out
    // low shows the normalisation, not luck.
    for (int i = 0; i < 32; ++i) {
      Bytes sig = key.sign(bytesOf(message));
      // Stops the test before the signature is taken apart, since parseShortDer reads one-byte
      // lengths only.
      ASSERT_LE(sig.size(), 72u);
      Parsed parsed = parseShortDer(sig);
      // derSignature writes the minimal form, so getting the same bytes back proves that sign
      // added no needless zeros and used short lengths.
      EXPECT_EQ(sig, derSignature(parsed.r, parsed.s));
      EXPECT_TRUE(isLowS(parsed.s));
      EXPECT_TRUE(key.publicKey().verify(sig, bytesOf(message)));
      // The two refusals change one thing each, first the message and then the key, so a verify
      // that ignored either would be noticed.
      EXPECT_FALSE(key.publicKey().verify(sig, bytesOf(message + "!")));
      EXPECT_FALSE(other.publicKey().verify(sig, bytesOf(message)));
    }
  }
}

TEST(P256Test, VerifyAcceptsOnlyTheDerBytesOfTheSignature) {
  P256PrivateKey key = P256PrivateKey::generate();
  const std::string message = "strict";
  Bytes good = key.sign(bytesOf(message));
  Parsed parts = parseShortDer(good);
  // sign gives a low S, so n − s is certain to be the high one.
  Bytes highS = derSignature(parts.r, otherS(parts.s));
  // The added zero is needless whatever r looks like: if its top bit is set, parts.r already
  // starts with a sign byte and now has two zeros.
  Bytes rPadded = concat(Bytes{0x02, static_cast<std::uint8_t>(parts.r.size() + 1), 0x00}, parts.r);
  // Starts behind the 4 header bytes and r, and so takes the integer tag and length of s along
  // with its contents.
  Bytes sEncoded(good.begin() + 4 + static_cast<std::ptrdiff_t>(parts.r.size()), good.end());
  Bytes extraZero = concat(rPadded, sEncoded);
  // The outer length is computed again, leaving the extra zero in r as the only flaw.
  extraZero = concat(Bytes{0x30, static_cast<std::uint8_t>(extraZero.size())}, extraZero);
  // 0x81 says that one length byte follows. The length is correct but below 128, where DER demands
  // the short form.
  Bytes longLength = concat(Bytes{0x30, 0x81, good[1]}, Bytes(good.begin() + 2, good.end()));
  // 0x80 opens a BER sequence without a length, closed by two zero bytes. A lenient parser would
  // find the same r and s in it.
  Bytes indefinite = concat(concat(Bytes{0x30, 0x80}, Bytes(good.begin() + 2, good.end())), Bytes{0x00, 0x00});
  Bytes wrongTag = good;
  wrongTag[0] = 0x31;
  const struct {
    const char* why;
    Bytes signature;
    bool accepted;
  } kCases[] = {
      {"the signature as made", good, true},
      {"its high-S twin", highS, true},
      {"a trailing zero byte", concat(good, Bytes{0x00}), false},
      {"a trailing sequence", concat(good, good), false},
      {"the last byte cut off", Bytes(good.begin(), good.end() - 1), false},
      {"a needless leading zero in r", extraZero, false},
      {"the long form of a short length", longLength, false},
      {"an indefinite length", indefinite, false},
      {"a SET instead of a SEQUENCE", wrongTag, false},
      {"nothing", Bytes{}, false},
      {"r and s both zero", derSignature(Bytes{0}, Bytes{0}), false},
      {"s equal to n", derSignature(parts.r, fromHex(kOrderHex)), false},
      {"64 raw bytes of r‖s", concat(coordinate(toHex(parts.r)), coordinate(toHex(parts.s))), false},
      {"200 bytes of 0x30", Bytes(200, 0x30), false},
  };
  // The message and key stay the same throughout, so the first row shows that they verify and each
  // refusal is due to the signature bytes. The zero pair and s = n are well-formed DER and must
  // fail on their range.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.accepted, key.publicKey().verify(c.signature, bytesOf(message)));
  }
}

TEST(P256Test, PrivateKeyImportChecksLengthAndRange) {
  Bytes order = fromHex(kOrderHex);
  Bytes orderMinusOne = order;
  // The last byte of n is 0x51, so the subtraction needs no borrow.
  orderMinusOne.back() -= 1;
  Bytes one(32, 0);
  one.back() = 1;
  // The accepted range is 1 to n − 1, tested on both sides of each end. Inputs of the wrong length
  // get a different sentence from those of 32 bytes with a bad value.
  const struct {
    const char* why;
    Bytes scalar;
    const char* sentence;  // nullptr: accepted
  } kCases[] = {
      {"31 bytes", Bytes(31, 7), "a P-256 private key has 32 bytes"},
      {"33 bytes", Bytes(33, 7), "a P-256 private key has 32 bytes"},
      {"nothing", Bytes{}, "a P-256 private key has 32 bytes"},
      {"zero", Bytes(32, 0), "that P-256 private key is out of range"},
      {"the order n", order, "that P-256 private key is out of range"},
      {"all ones", Bytes(32, 0xff), "that P-256 private key is out of range"},
      {"n - 1", orderMinusOne, nullptr},
      {"one", one, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    if (c.sentence == nullptr) {
      EXPECT_NO_THROW(P256PrivateKey::fromRaw(c.scalar));
      continue;
    }
    EXPECT_EQ(c.sentence, sentenceOf<CryptoError>([&] { P256PrivateKey::fromRaw(c.scalar); }));
  }
}

TEST(P256Test, ImportedScalarGivesItsOwnPublicPoint) {
  Bytes one(32, 0);
  one.back() = 1;
  // With the scalar 1 the public point is the generator itself, which gives a known answer without
  // any stored vector.
  EXPECT_EQ(fromHex(kGeneratorHex), P256PrivateKey::fromRaw(one).publicKey().x963());
  // n − 1 is −1: the generator with y negated.
  Bytes orderMinusOne = fromHex(kOrderHex);
  orderMinusOne.back() -= 1;
  Bytes negated = P256PrivateKey::fromRaw(orderMinusOne).publicKey().x963();
  Bytes generator = fromHex(kGeneratorHex);
  // The tag and x take up the first 33 bytes and must match; together with the inequality below,
  // that leaves y as the only part that differs.
  EXPECT_TRUE(std::equal(generator.begin(), generator.begin() + 33, negated.begin()));
  EXPECT_NE(generator, negated);
  // A key made from a scalar signs so that its own public key verifies.
  P256PrivateKey key = P256PrivateKey::fromRaw(orderMinusOne);
  EXPECT_TRUE(key.publicKey().verify(key.sign(bytesOf("m")), bytesOf("m")));
}

TEST(P256Test, PublicKeyImportRefusesAnythingButTheCanonicalForms) {
  P256PrivateKey key = P256PrivateKey::generate();
  Bytes der = key.publicKey().der();
  Bytes point = key.publicKey().x963();
  Bytes offCurve = point;
  // For a given x only y and p − y lie on the curve, so changing the lowest bit of y leaves it.
  // The length and tag stay right, which makes the curve equation the reason for refusal.
  offCurve.back() ^= 0x01;
  Bytes compressed =
      concat(Bytes{static_cast<std::uint8_t>(0x02 | (point.back() & 1))}, Bytes(point.begin() + 1, point.begin() + 33));
  // The same point under the secp256k1 curve's identifier.
  Bytes k1 = fromHex("3056301006072a8648ce3d020106052b8104000a034200");
  k1 = concat(k1, point);
  // The prefix carries lengths that fit the 33-byte point, 0x22 being 34 with the unused-bits
  // byte, so the structure is sound and only the point form is at issue.
  Bytes compressedSpki = concat(fromHex("3039301306072a8648ce3d020106082a8648ce3d030107032200"), compressed);
  const struct {
    const char* why;
    Bytes der;
  } kDerCases[] = {
      {"nothing", {}},
      {"the point alone", point},
      {"a trailing byte", concat(der, Bytes{0x00})},
      {"the last byte cut off", Bytes(der.begin(), der.end() - 1)},
      {"a point off the curve", concat(fromHex(kP256SpkiPrefixHex), offCurve)},
      {"another curve", k1},
      {"a compressed point", compressedSpki},
  };
  for (const auto& c : kDerCases) {
    SCOPED_TRACE(c.why);
    // One sentence serves all causes, so the table's label in the trace is what tells the failing
    // case apart.
    EXPECT_EQ("that is not a P-256 public key", sentenceOf<CryptoError>([&] { P256PublicKey::fromDer(c.der); }));
  }
  Bytes infinity(65, 0);
  // These go to fromX963, which takes the bare 65-byte form starting with 04. The two import
  // functions must not accept each other's input: the SPKI is refused here and the bare point
  // above.
  const struct {
    const char* why;
    Bytes point;
  } kPointCases[] = {
      {"nothing", {}},
      {"64 bytes", Bytes(point.begin() + 1, point.end())},
      {"a compressed point", compressed},
      {"a hybrid-form tag", concat(Bytes{0x06}, Bytes(point.begin() + 1, point.end()))},
      {"a point off the curve", offCurve},
      {"all zero", infinity},
      {"the SPKI", der},
  };
  for (const auto& c : kPointCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ("that is not a P-256 public key", sentenceOf<CryptoError>([&] { P256PublicKey::fromX963(c.point); }));
  }
  // The unaltered forms are accepted, so the refusals above come from the changes made to them.
  EXPECT_EQ(der, P256PublicKey::fromX963(point).der());
  EXPECT_EQ(point, P256PublicKey::fromDer(der).x963());
  EXPECT_EQ(concat(fromHex(kP256SpkiPrefixHex), point), der);
}

TEST(P256Test, GeneratedKeysRoundTripAndCompactOnesHaveTheSmallerY) {
  int largerY = 0;
  for (int i = 0; i < 32; ++i) {
    P256PrivateKey compact = P256PrivateKey::generate(true);
    EXPECT_TRUE(isSmallerY(compact.publicKey().x963()));
    SecureBytes raw = compact.raw();
    ASSERT_EQ(32u, raw.size());
    // fromRaw is not told that the key is compact. The same public key must come back, because the
    // choice of y is settled by the scalar itself and survives storing it.
    P256PrivateKey again = P256PrivateKey::fromRaw(raw.view());
    EXPECT_EQ(compact.publicKey().der(), again.publicKey().der());
    Bytes message = {1, 2, 3};
    // Signs with the imported key and verifies with the first one's public half, so the two are
    // shown to be interchangeable.
    EXPECT_TRUE(compact.publicKey().verify(again.sign(message), message));

    P256PrivateKey plain = P256PrivateKey::generate();
    largerY += isSmallerY(plain.publicKey().x963()) ? 0 : 1;
  }
  // Without the option about half the keys have the larger y; none in 32
  // happens once in 2^32 runs.
  EXPECT_GT(largerY, 0);
}

// Keys are shared between threads without a lock: many signatures and
// verifications on one key at once must all come out right.
TEST(P256Test, OneKeySignsAndVerifiesOnManyThreadsAtOnce) {
  const P256PrivateKey key = P256PrivateKey::generate(true);
  const P256PublicKey publicKey = key.publicKey();
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  // One slot per thread. Different elements of a vector of int can be written at the same time
  // without a lock, whereas the packed bits of vector<bool> could not.
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the threads run. The rest is taken by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread and round has its own text, such as "2/17", so a result mixed up between
        // threads would not verify.
        std::string message = std::to_string(t) + "/" + std::to_string(i);
        Bytes signature = key.sign(bytesOf(message));
        // Adds 1 only if the signature verifies for its own message and fails for another, so one
        // wrong answer of either kind leaves the count below 50.
        good[t] += publicKey.verify(signature, bytesOf(message)) && !publicKey.verify(signature, bytesOf("other"));
      }
    });
  }
  // The counts may be read only after the joins, which also make the threads' writes visible here.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(kRounds, good[t]);
  }
}

}  // namespace
}  // namespace vellacort::crypto
