/*
 * Moves the guided setup from step to step, with each decision drawn from the held step, the mode
 * and the Facts passed in. advance() checks canContinue() and then asks after() for the target,
 * while skip() and settle() choose their targets themselves. A move that is refused returns false
 * and leaves the value as it was.
 */
#include "app/core/Onboarding.hpp"

#include <array>

namespace vellacort::app {

namespace {

// Indexed by Step's raw value, so the order here must match the enum.
constexpr std::array<const char*, 5> kNames = {"welcome", "pair", "secret", "test", "done"};

}  // namespace

std::optional<Onboarding> Onboarding::onLaunch(const Facts& facts) {
  if (facts.paired) {
    return std::nullopt;
  }
  return Onboarding(Step::welcome, Mode::firstRun);
}

Onboarding Onboarding::forAnotherPhone() { return Onboarding(Step::pair, Mode::anotherPhone); }

std::string Onboarding::name(Step step) { return kNames.at(static_cast<std::size_t>(step)); }

std::optional<Onboarding::Step> Onboarding::stepNamed(std::string_view name) {
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    if (name == kNames[index]) {
      return static_cast<Step>(index);
    }
  }
  return std::nullopt;
}

// The range is checked before the cast because Step is stored in eight bits: 256 would otherwise
// become 0, welcome.
std::optional<Onboarding::Step> Onboarding::stepOf(std::int64_t raw) {
  if (raw < 0 || raw >= static_cast<std::int64_t>(kNames.size())) {
    return std::nullopt;
  }
  return static_cast<Step>(raw);
}

bool Onboarding::canContinue(const Facts& facts) const {
  switch (step_) {
    case Step::pair:
      return facts.paired;
    case Step::secret:
      return facts.secrets >= 1;
    case Step::test:
      return facts.proved;
    case Step::welcome:
    case Step::done:
      break;
  }
  return true;
}

bool Onboarding::isSkippable() const {
  return mode_ == Mode::firstRun && (step_ == Step::secret || step_ == Step::test);
}

// Unlike isSkippable(), this turns false once the step's condition is met; skip() itself takes no
// Facts and checks only isSkippable().
bool Onboarding::canSkip(const Facts& facts) const {
  if (mode_ != Mode::firstRun) {
    return false;
  }
  return (step_ == Step::secret && facts.secrets < 1) || (step_ == Step::test && !facts.proved);
}

std::optional<Onboarding::Step> Onboarding::after(Step step) const {
  if (mode_ == Mode::anotherPhone && step == Step::pair) {
    return Step::done;
  }
  if (step == Step::done) {
    return std::nullopt;
  }
  // Adding one stays within the enum because done has already returned above.
  return static_cast<Step>(static_cast<int>(step) + 1);
}

bool Onboarding::advance(const Facts& facts) {
  if (!canContinue(facts)) {
    return false;
  }
  // At done canContinue() is true, so it is the missing next step that stops the move.
  const auto next = after(step_);
  if (!next) {
    return false;
  }
  step_ = *next;
  return true;
}

bool Onboarding::skip() {
  if (!isSkippable()) {
    return false;
  }
  // Recorded before step_ changes, or the wrong step would be marked as skipped.
  skipped_.insert(step_);
  step_ = step_ == Step::secret ? Step::test : Step::done;
  return true;
}

bool Onboarding::settle(const Facts& facts) {
  if (step_ != Step::pair || !facts.paired) {
    return false;
  }
  step_ = mode_ == Mode::firstRun ? Step::secret : Step::done;
  return true;
}

}  // namespace vellacort::app
