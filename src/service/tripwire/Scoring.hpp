#pragma once
// Scoring scores one message against the person's writing-style profile:
// three family scores (timing, style, vocabulary), each a sum of
// log-likelihood ratios between the owner's column and everyone else's,
// are combined by the profile's linear stacker and squashed into a score
// between 0 and 1, where high means the owner wrote it; the profile's two
// cuts turn the score into "yes", "maybe" or "no". verify re-scores every
// check row of a profile and refuses it unless this scorer reproduces the
// fitter's feature values exactly and its scores to within kTolerance.
//
// All arithmetic is IEEE double in the order written, and this file is
// compiled without contracting multiply-adds, so a score is the same on
// every machine.
// Pure; any number of threads may score against one profile at once.
#include <span>
#include <string>
#include <vector>

#include "service/tripwire/Features.hpp"
#include "service/tripwire/Profile.hpp"

namespace vellacort::service::Scoring {

inline constexpr double kClip = 2.5;        // bound on each token's log-likelihood ratio
inline constexpr double kAlpha = 0.5;       // smoothing added to each bin count
inline constexpr double kBeta = 0.2;        // smoothing added to each token count
inline constexpr double kTolerance = 1e-9;  // largest accepted gap between a check row's score here and there

// score is `message`'s score against `profile`; throws ScoringError when the
// message's time is unusable or the profile's numbers cannot score.
double score(const Profile& profile, const Message& message);
// verdict is "yes" at or above cuts.yes, else "no" at or below cuts.no, else
// "maybe" (NaN included). Never fails.
const char* verdict(const Profile& profile, double score);
// verify re-scores every check row and returns how many there are; throws
// ScoringError on the first row that does not agree.
std::size_t verify(const Profile& profile);

// families is the three family scores of `feats` and `toks`, in family order.
std::vector<double> families(const Model& model, const Features& feats, const std::vector<std::string>& toks);
// binnedLLR sums the smoothed bin ratios of the features `names`.
double binnedLLR(const Model& model, const Features& feats, std::span<const char* const> names);
// vocabLLR is the clipped token ratios' sum over the square root of the
// number of tokens; 0 when there are none.
double vocabLLR(const Model& model, const std::vector<std::string>& toks);
// applyStacker is the logistic of the stacker's weighted, standardised sum.
double applyStacker(const Stacker& stacker, const std::vector<double>& fam);

// formatted writes a score as "%.12f" does, NaN as "nan".
std::string formatted(double value);

}  // namespace vellacort::service::Scoring
