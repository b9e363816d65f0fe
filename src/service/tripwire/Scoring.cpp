/*
 * Reduces a message to three sums of log ratios and maps them through a logistic curve to one
 * number, which two cuts turn into a word. score and verify take the same path, read, then
 * families, then applyStacker, so the check rows exercise the arithmetic used on live messages.
 * Nothing is kept between calls. A ratio that is not above zero, or a stacker term that is not
 * finite, ends in a ScoringError instead of a score.
 */
#include "service/tripwire/Scoring.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "kit/Text.hpp"

namespace vellacort::service::Scoring {

namespace {

// The logistic function's values at -30 and 30, where the score is held.
constexpr double kLowest = 9.357622968839299e-14;
constexpr double kHighest = 0.9999999999999065;
constexpr double kHold = 30;

[[noreturn]] void countWentToZero() {
  throw ScoringError::unusable("that profile does not score: a count went to zero or below");
}

// Gives one side of a log ratio. The test is negated so that NaN, for which p > 0 is false, is
// refused along with zero and negative values before std::log sees it.
double ratioTerm(double count, double denominator) {
  const double p = count / denominator;
  if (!(p > 0)) {
    countWentToZero();
  }
  return p;
}

// Names the features that are missing on either side or differ in value. The set keeps each name
// once and in sorted order, so the list reads the same every time.
std::string differences(const Features& here, const std::map<std::string, std::string>& there) {
  std::set<std::string> names;
  for (const auto& [name, value] : here) {
    auto found = there.find(name);
    if (found == there.end() || found->second != value) {
      names.insert(name);
    }
  }
  for (const auto& [name, value] : there) {
    if (here.find(name) == here.end()) {
      names.insert(name);
    }
  }
  return kit::Text::joined(std::vector<std::string>(names.begin(), names.end()), ", ");
}

}  // namespace

double binnedLLR(const Model& model, const Features& feats, std::span<const char* const> names) {
  double sum = 0.0;
  for (const auto& nameText : names) {
    const std::string name(nameText);
    const auto value = feats.find(name);
    const auto table = model.bins.find(name);
    // A feature the message lacks, or one without a filled table, adds nothing to the sum, which
    // favours neither column.
    if (value == feats.end() || table == model.bins.end() || table->second.cells.empty()) {
      continue;
    }
    const Table& t = table->second;
    double a = kAlpha;
    double b = kAlpha;
    if (auto cell = t.cells.find(value->second); cell != t.cells.end()) {
      a = cell->second.plomi + kAlpha;
      b = cell->second.other + kAlpha;
    }
    // One cell beyond those in the table stands for values not seen there. With 3 cells k is 4 and
    // h is 2, so a cell counting 7 in a column of 18 gives 7.5 / 20 = 0.375, and an unseen value
    // gives 0.5 / 20 = 0.025.
    const double k = static_cast<double>(t.cells.size() + 1);
    const double h = k * kAlpha;
    const double p = ratioTerm(a, h + t.sums.plomi);
    const double q = ratioTerm(b, h + t.sums.other);
    sum = sum + (std::log(p) - std::log(q));
  }
  return sum;
}

double vocabLLR(const Model& model, const std::vector<std::string>& toks) {
  if (toks.empty()) {
    return 0.0;
  }
  const auto v = static_cast<double>(model.vocab.size());
  Cell unknown;
  if (auto oov = model.vocab.find("<oov>"); oov != model.vocab.end() && oov->second) {
    unknown = *oov->second;
  }
  const double vb = (v + 1) * kBeta;
  const double dp = model.totals.plomi + vb;
  const double dq = model.totals.other + vb;
  double sum = 0.0;
  for (const auto& token : toks) {
    Cell counts = unknown;
    if (auto entry = model.vocab.find(token); entry != model.vocab.end() && entry->second) {
      counts = *entry->second;
    }
    const double p = ratioTerm(counts.plomi + kBeta, dp);
    const double q = ratioTerm(counts.other + kBeta, dq);
    double l = std::log(p) - std::log(q);
    // NaN has to be caught here, since std::fmax would pass over it and give -kClip. A ratio of
    // 10.2 to 0.2 over equal denominators has a logarithm near 3.93 and counts as 2.5.
    if (l >= kClip || std::isnan(l)) {
      l = kClip;
    } else {
      l = std::fmax(l, -kClip);
    }
    sum = sum + l;
  }
  return sum / std::sqrt(static_cast<double>(toks.size()));
}

std::vector<double> families(const Model& model, const Features& feats, const std::vector<std::string>& toks) {
  std::vector<double> fam;
  // The order of these three is the index into the stacker's w, mean and std, so swapping two
  // would weigh the wrong family without any error.
  fam.push_back(binnedLLR(model, feats, kTimingNames));
  fam.push_back(binnedLLR(model, feats, kStyleNames));
  fam.push_back(vocabLLR(model, toks));
  return fam;
}

double applyStacker(const Stacker& stacker, const std::vector<double>& fam) {
  double z = 0.0;
  for (std::size_t i = 0; i < fam.size(); ++i) {
    const double t = (stacker.w[i] * (fam[i] - stacker.mean[i])) / stacker.std[i];
    // A std of zero gives infinity, or NaN when the numerator is zero as well.
    if (!std::isfinite(t)) {
      throw ScoringError::unusable("that profile does not score: the stacker divides by nothing");
    }
    z = z + t;
  }
  const double s = stacker.b + z;
  const double p = 1 / (std::exp(-s) + 1);
  // Past the hold a constant replaces p, which would otherwise round to exactly 1 for a large s. A
  // NaN sum fails this test and is taken by the next one.
  if (s < -kHold) {
    return kLowest;
  }
  if (s >= kHold || std::isnan(s)) {
    return kHighest;
  }
  return p;
}

double score(const Profile& profile, const Message& message) {
  const Reading reading = read(message);
  return applyStacker(profile.stacker, families(profile.model, reading.features, reading.tokens));
}

const char* verdict(const Profile& profile, double score) {
  if (score >= profile.cuts.yes) {
    return "yes";
  }
  if (score <= profile.cuts.no) {
    return "no";
  }
  return "maybe";
}

std::string formatted(double value) {
  if (std::isnan(value)) {
    return "nan";
  }
  // The longest finite double needs 323 characters here: a sign, 309 digits, the point and 12
  // decimals.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.12f", value);
  return buffer;
}

std::size_t verify(const Profile& profile) {
  for (std::size_t i = 0; i < profile.checks.size(); ++i) {
    const Check& row = profile.checks[i];
    const Reading here = read(row.msg);
    // Features are compared before the score, so a difference in reading the message is reported
    // by name and not as a mere gap in the numbers.
    if (row.feats && here.features != *row.feats) {
      throw ScoringError::unusable("check row " + std::to_string(i) + ": this computer reads " +
                                   differences(here.features, *row.feats) +
                                   " differently from whatever fitted the profile");
    }
    const double s = applyStacker(profile.stacker, families(profile.model, here.features, here.tokens));
    const double gap = std::fabs(s - row.score);
    // Written as a negation so that a NaN gap is refused too.
    if (!(gap <= kTolerance)) {
      throw ScoringError::unusable("check row " + std::to_string(i) + " scores " + formatted(s) + " here and " +
                                   formatted(row.score) +
                                   " where it was fitted \u2014 the two implementations have come apart");
    }
  }
  return profile.checks.size();
}

}  // namespace vellacort::service::Scoring
