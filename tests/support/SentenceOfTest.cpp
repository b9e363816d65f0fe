// SentenceOf's promises: the named error's sentence comes back; a call that
// returns, throws another type, or throws the named type of another kind
// fails the test; outcomeOf tells a call that returned from one refused.
#include "support/SentenceOf.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vellacort::testing {
namespace {

// KindedError is an error told apart by a kind, as the product's are.
class KindedError : public std::runtime_error {
 public:
  enum class Kind { refused, broken };
  KindedError(Kind kind, const std::string& sentence) : std::runtime_error(sentence), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// CodedError names its kind a code, as URL errors do.
class CodedError : public std::runtime_error {
 public:
  CodedError(int code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

TEST(SentenceOfTest, GivesTheSentenceOfTheNamedError) {
  EXPECT_EQ("no such op", sentenceOf<KindedError>([] { throw KindedError(KindedError::Kind::refused, "no such op"); }));
  EXPECT_EQ("gone", sentenceOf<KindedError>(KindedError::Kind::broken,
                                            [] { throw KindedError(KindedError::Kind::broken, "gone"); }));
  EXPECT_EQ("late", sentenceOf<CodedError>(7, [] { throw CodedError(7, "late"); }));
  // A type derived from the named one is that type.
  EXPECT_EQ("gone", sentenceOf<std::runtime_error>([] { throw KindedError(KindedError::Kind::broken, "gone"); }));
}

TEST(SentenceOfTest, FailsTheTestForAnythingButTheNamedError) {
  std::string sentence;
  EXPECT_NONFATAL_FAILURE(sentence = sentenceOf<KindedError>([] {}), "returned, expected ");
  EXPECT_NE("", sentence);
  EXPECT_NONFATAL_FAILURE(sentence = sentenceOf<KindedError>([] { throw std::runtime_error("no such op"); }),
                          "threw std::runtime_error (\"no such op\"), expected ");
  EXPECT_NE("no such op", sentence);
  EXPECT_NONFATAL_FAILURE(sentence = sentenceOf<KindedError>([] { throw 7; }), "not a std::exception");
  EXPECT_NONFATAL_FAILURE(
      sentenceOf<KindedError>(KindedError::Kind::refused, [] { throw KindedError(KindedError::Kind::broken, "gone"); }),
      "the kind of \"gone\"");
  EXPECT_NONFATAL_FAILURE(sentenceOf<CodedError>(7, [] { throw CodedError(8, "late"); }), "the kind of \"late\"");
}

TEST(SentenceOfTest, OutcomeTellsAReturnFromARefusal) {
  EXPECT_EQ(kAccepted, outcomeOf<KindedError>([] {}));
  EXPECT_EQ("gone", outcomeOf<KindedError>([] { throw KindedError(KindedError::Kind::broken, "gone"); }));
  EXPECT_NONFATAL_FAILURE(outcomeOf<KindedError>([] { throw std::logic_error("x"); }), "threw std::logic_error");
}

TEST(SentenceOfTest, ExpectSentenceComparesTheWholeSentence) {
  expectSentence<CodedError>("late", [] { throw CodedError(1, "late"); });
  EXPECT_NONFATAL_FAILURE(expectSentence<CodedError>("late", [] { throw CodedError(1, "late again"); }), "late again");
}

}  // namespace
}  // namespace vellacort::testing
