#pragma once
// SentenceOf runs a call that must fail and gives the sentence of the error
// it throws, so a test compares the exact sentence a person would be shown
// while the error's type, and its kind where the test is about which
// failure happened, are checked by type, never by text.
//
//   EXPECT_EQ("that device is not paired here", sentenceOf<PairError>([&] { road.call(); }));
//   EXPECT_EQ("no such op", sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { ... }));
//
// A call that returns, or throws anything but the named type, fails the
// test where it ran and gives a marker no real sentence reads, so the
// comparison fails too. Tables whose rows are accepted and refused alike
// use outcomeOf, which gives kAccepted for a call that returned.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace vellacort::testing {

// kAccepted is what outcomeOf gives for a call that returned.
inline constexpr const char* kAccepted = "(accepted)";

namespace sentence_of {

// typeName is the readable name of a type, for a failure's message.
inline std::string typeName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Outcome is what one run of a call came to.
struct Outcome {
  bool returned = false;
  std::string sentence;  // the named error's sentence, or a marker after a failure
};

// run runs `call` and hands an Error it throws to `check`; anything else
// thrown fails the test.
template <class Error, class F, class Check>
Outcome run(F&& call, Check&& check) {
  try {
    std::forward<F>(call)();
  } catch (const Error& error) {
    check(error);
    return {false, error.what()};
  } catch (const std::exception& other) {
    ADD_FAILURE() << "threw " << typeName(typeid(other)) << " (\"" << other.what() << "\"), expected "
                  << typeName(typeid(Error));
    return {false, "(threw another type)"};
  } catch (...) {
    ADD_FAILURE() << "threw something that is not a std::exception, expected " << typeName(typeid(Error));
    return {false, "(threw another type)"};
  }
  return {true, kAccepted};
}

// kindOf reads an error's kind, whichever name its type gives it.
template <class Error>
auto kindOf(const Error& error) {
  if constexpr (requires { error.kind(); }) {
    return error.kind();
  } else if constexpr (requires { error.which(); }) {
    return error.which();
  } else {
    return error.code();
  }
}

// thrown gives the sentence of a run that threw, and fails the test for
// one that returned.
template <class Error>
std::string thrown(Outcome outcome) {
  if (outcome.returned) {
    ADD_FAILURE() << "returned, expected " << typeName(typeid(Error));
    return "(returned)";
  }
  return std::move(outcome.sentence);
}

}  // namespace sentence_of

// sentenceOf runs `call`, which must throw Error, and gives its sentence.
template <class Error, class F>
std::string sentenceOf(F&& call) {
  return sentence_of::thrown<Error>(sentence_of::run<Error>(std::forward<F>(call), [](const Error&) {}));
}

// sentenceOf runs `call`, which must throw Error of `kind` (its kind(), or
// which() or code() for errors that name it so), and gives its sentence.
template <class Error, class Kind, class F>
std::string sentenceOf(Kind kind, F&& call) {
  return sentence_of::thrown<Error>(sentence_of::run<Error>(std::forward<F>(call), [&](const Error& error) {
    EXPECT_EQ(kind, sentence_of::kindOf(error)) << "the kind of \"" << error.what() << "\"";
  }));
}

// outcomeOf runs `call` and gives kAccepted when it returns, or the
// sentence of the Error it throws; anything else thrown fails the test.
template <class Error, class F>
std::string outcomeOf(F&& call) {
  return sentence_of::run<Error>(std::forward<F>(call), [](const Error&) {}).sentence;
}

// expectSentence checks that `call` throws Error with exactly `sentence`.
template <class Error, class F>
void expectSentence(std::string_view sentence, F&& call) {
  EXPECT_EQ(sentence, sentenceOf<Error>(std::forward<F>(call)));
}

}  // namespace vellacort::testing
