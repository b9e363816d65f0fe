/*
 * Checks a signer that keeps its P-256 and ML-DSA-65 keys in software. Signatures are verified
 * with the separate public key classes, and the stored blobs are fed back into the constructor to
 * see which keys return, which are made anew and which are refused. The last test covers the test
 * signer that imitates cancelling and failing.
 */
#include "phone/SoftwareSigner.hpp"

#include <gtest/gtest.h>

#include "crypto/CryptoError.hpp"
#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"
#include "support/TestSigner.hpp"

namespace vellacort::phone {
namespace {

using testing::sentenceOf;

TEST(SoftwareSignerTest, BothSignaturesVerifyUnderItsPublicKeys) {
  const SoftwareSigner signer;
  const crypto::Bytes message = test::bytes("vellacort-v1\nmac\nreq\nabc\n1\n2");
  EXPECT_TRUE(crypto::P256PublicKey::fromDer(signer.publicKeyDER()).verify(signer.signature(message), message));
  EXPECT_TRUE(crypto::MlDsa65PublicKey::fromRaw(signer.pqPublicKey()).verify(signer.pqSignature(message), message));
  EXPECT_FALSE(crypto::P256PublicKey::fromDer(signer.publicKeyDER())
                   .verify(signer.signature(message), test::bytes("another message")));
}

// The post-quantum blob is one tag byte followed by a 32-byte seed, hence 33 bytes. The P-256 blob
// has no tag.
TEST(SoftwareSignerTest, ComesBackFromItsStoredFormsWithTheSameKeys) {
  const SoftwareSigner signer;
  const crypto::SecureBytes blob = signer.blob();
  const crypto::SecureBytes pqBlob = signer.pqBlob();
  ASSERT_EQ(32u, blob.size());
  ASSERT_EQ(33u, pqBlob.size());
  EXPECT_EQ(SoftwareSigner::kTagSeed, pqBlob.data()[0]);

  const SoftwareSigner again(blob.view(), pqBlob.view());
  EXPECT_EQ(signer.publicKeyDER(), again.publicKeyDER());
  EXPECT_EQ(signer.pqPublicKey(), again.pqPublicKey());
}

TEST(SoftwareSignerTest, MakesANewPostQuantumKeyWhenNoSeedIsStored) {
  const SoftwareSigner signer;
  // Only the tag differs from a valid seed blob, so the tag alone decides that the seed is not
  // used.
  crypto::SecureBytes enclaveTagged = signer.pqBlob();
  enclaveTagged.data()[0] = SoftwareSigner::kTagEnclave;
  // The table holds views and not copies, so this and enclaveTagged must outlive it.
  const crypto::Bytes empty;
  const struct {
    const char* why;
    std::optional<std::span<const std::uint8_t>> pqBlob;
  } kCases[] = {{"no pqBlob", std::nullopt}, {"an empty one", empty}, {"tagged 1", enclaveTagged.view()}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The temporary from blob() is gone after this statement, so the signer must have taken its
    // key out of the view by then.
    const SoftwareSigner rebuilt(signer.blob().view(), c.pqBlob);
    EXPECT_EQ(signer.publicKeyDER(), rebuilt.publicKeyDER());
    EXPECT_NE(signer.pqPublicKey(), rebuilt.pqPublicKey());
  }
}

TEST(SoftwareSignerTest, RefusesStoredFormsThatAreNotKeys) {
  // A P-256 private key lies between 1 and the group order minus 1, so zero is not a key.
  const crypto::Bytes zero(32, 0);
  EXPECT_THROW(SoftwareSigner(zero, std::nullopt), crypto::CryptoError);
  // Tagged as a seed but with 3 bytes after the tag. This has to throw; quietly making a new key,
  // as for a missing blob, would hide the damage.
  const crypto::Bytes shortSeed = {SoftwareSigner::kTagSeed, 1, 2, 3};
  EXPECT_THROW(SoftwareSigner(SoftwareSigner().blob().view(), shortSeed), crypto::CryptoError);
}

TEST(SoftwareSignerTest, TheTestSignerCancelsAndFailsAsAHardwareSignerWould) {
  test::TestSigner signer;
  const crypto::Bytes message = test::bytes("binding");
  EXPECT_NO_THROW(signer.signature(message));
  const struct {
    test::TestSigner::Outcome outcome;
    std::string sentence;
  } kCases[] = {
      {test::TestSigner::Outcome::cancel, std::string("could not sign: ") + test::TestSigner::kCancelText},
      {test::TestSigner::Outcome::fail, std::string("could not sign: ") + test::TestSigner::kFailText},
  };
  for (const auto& c : kCases) {
    // The outcome is set anew for each row, before the call it applies to.
    signer.willDo(c.outcome);
    EXPECT_EQ(c.sentence, sentenceOf<SignerError>(SignerError::Case::sign, [&] { signer.pqSignature(message); }));
  }
}

}  // namespace
}  // namespace vellacort::phone
