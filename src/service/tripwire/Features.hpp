#pragma once
// Features describes a message the way the writing-style profile counts
// it: 21 categorical features (4 of timing, 17 of style), each a short text
// such as a bin number "3" or a word "none", and the list of its word
// tokens. The profile was fitted outside this system by a program that
// computes the same values, and a profile is only trusted when every check
// row's features come out here exactly as they did there, so each rule
// below (character sets, bin edges, strict or inclusive comparisons,
// rounding) is part of the profile's format.
//
// Text is read as Unicode scalars, never as bytes or user-perceived
// characters; ill-formed UTF-8 reads as U+FFFD. Character properties and
// case mapping are ICU's.
// Pure; callable from any thread.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/tripwire/Profile.hpp"

namespace vellacort::service::Scoring {

using Features = std::map<std::string, std::string>;

// kTimingNames and kStyleNames are the feature names in the order the
// scorer visits them.
inline constexpr const char* kTimingNames[] = {"hour", "gap", "burstlen", "pos"};
inline constexpr const char* kStyleNames[] = {"chars", "words", "wordlen", "lower", "punct", "cyr",
                                              "emoji", "q",     "excl",    "nl",    "apos",  "cap",
                                              "end",   "tick",  "url",     "digit", "dash"};

// isPunct is whether `scalar` is one of the scorer's 36 punctuation marks.
bool isPunct(char32_t scalar);
// isWhitespace is whether `scalar` is one of the scorer's 29 white-space
// scalars (the same set the named operations fold and trim by).
bool isWhitespace(char32_t scalar);

// features is the 21 features of `message`; throws ScoringError when its
// time cannot be placed.
Features features(const Message& message);
// timingFeatures is "hour", "gap", "burstlen" and "pos"; throws as features.
Features timingFeatures(const Message& message);
// styleFeatures is the seventeen style features of `text`. Never fails.
Features styleFeatures(std::string_view text);
// tokens is the word tokens of `text`, lower-cased, each web address as
// the token "url", in text order.
std::vector<std::string> tokens(std::string_view text);

// Reading is a message's features and tokens, worked out together so the
// scorer takes the text apart once.
struct Reading {
  Features features;
  std::vector<std::string> tokens;
};
// read is features(message) and tokens(message.text); throws as features.
Reading read(const Message& message);

// hour is the hour of day (0 to 23) of epoch seconds `ts`, three hours east
// of UTC with no daylight saving; throws "that profile does not score: a
// check message has an unusable time" unless |ts| < 1e15.
int hour(double ts);
// shown writes `d` as the fitter does: "nan", "inf", "-inf", a whole value
// below 1e16 as "<n>.0", otherwise the shortest text that reads back as
// `d`, in exponent form outside the exponents -4 to 15.
std::string shown(double d);
// lowered is `scalars` in lower case: capital sigma becomes final sigma at
// the end of a word, every other scalar its full lower-case mapping.
std::u32string lowered(const std::u32string& scalars);
// finalSigma is whether the capital sigma at `i` ends a word.
bool finalSigma(const std::u32string& scalars, std::size_t i);
// url is the end of the web address starting at `i` ("http://" or
// "https://" in lower case and at least one scalar that is not white
// space), or nothing.
std::optional<std::size_t> url(const std::u32string& scalars, std::size_t i);
// isWord is whether `scalar` belongs to a word: letters and numerals that
// are not decimal digits, never "_".
bool isWord(char32_t scalar);
// words splits `scalars` into runs of word scalars, keeping an apostrophe
// (U+0027 or U+2019) that has word scalars on both sides.
std::vector<std::u32string> words(const std::u32string& scalars);
// emoji counts the scalars of category So or above U+1F000.
std::size_t emoji(const std::u32string& scalars);

// scalars is `text` as Unicode scalars.
std::u32string scalars(std::string_view text);

}  // namespace vellacort::service::Scoring
