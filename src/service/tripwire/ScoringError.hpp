#pragma once
// ScoringError is the writing-style scorer's one error: a profile that does
// not read, a message whose time cannot be placed, or a profile whose
// stored checks this scorer does not reproduce. Its sentence is shown
// unchanged: the profile checks refuse a profile with it, and the tripwire
// keeps it as the reason no profile is loaded.
#include <stdexcept>
#include <string>

namespace vellacort::service::Scoring {

class ScoringError : public std::runtime_error {
 public:
  // unusable is the one case: the profile (or a message scored against it)
  // cannot be used, for the reason `sentence` gives.
  static ScoringError unusable(const std::string& sentence) { return ScoringError(sentence); }

 private:
  explicit ScoringError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace vellacort::service::Scoring
