#pragma once
// Onboarding is the state of the guided setup the setup window shows: which
// screen is current, whether it is the first run or the pairing of one more
// phone, and which steps the person passed over with Skip. It is a plain
// value: every move is a pure function of the value and of Facts, a snapshot
// of what is true right now. The model keeps one in AppModel::flow and
// applies the moves; the window manager replaces it whole at launch and when
// another phone is to be paired; the setup view reads it to pick its screen
// and enable its buttons.
#include <QObject>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellacort::app {

class Onboarding {
  Q_GADGET
  Q_PROPERTY(Step step READ step)
  Q_PROPERTY(Mode mode READ mode)
  Q_PROPERTY(bool everythingWasDone READ everythingWasDone)
  Q_PROPERTY(bool isSkippable READ isSkippable)

 public:
  // Step orders the screens; the raw values are the order.
  enum class Step : std::uint8_t { welcome = 0, pair = 1, secret = 2, test = 3, done = 4 };
  Q_ENUM(Step)
  // Mode: firstRun is the whole guide after a fresh install, anotherPhone the
  // pairing of one more phone.
  enum class Mode : std::uint8_t { firstRun, anotherPhone };
  Q_ENUM(Mode)

  // Facts is what is true right now: a phone is paired, how many secret names
  // the phone announced, whether the test request came back approved.
  struct Facts {
    bool paired = false;
    std::int64_t secrets = 0;
    bool proved = false;
    friend bool operator==(const Facts&, const Facts&) = default;
  };

  // Onboarding is the first-run welcome screen with nothing skipped.
  Onboarding() = default;
  // Onboarding is a value at `step` in `mode` with nothing skipped.
  Onboarding(Step step, Mode mode) : mode_(mode), step_(step) {}

  // onLaunch gives nothing when a phone is paired, else the first run's
  // welcome screen.
  static std::optional<Onboarding> onLaunch(const Facts& facts);
  // forAnotherPhone gives the pair screen in the mode for one more phone.
  static Onboarding forAnotherPhone();

  // name is the step's name: "welcome", "pair", "secret", "test", "done".
  static std::string name(Step step);
  // stepNamed gives the step whose name is exactly `name`, or nothing.
  static std::optional<Step> stepNamed(std::string_view name);
  // stepOf gives the step with raw value `raw` (0 to 4), or nothing.
  static std::optional<Step> stepOf(std::int64_t raw);

  Mode mode() const { return mode_; }
  Step step() const { return step_; }
  const std::set<Step>& skipped() const { return skipped_; }

  // canContinue tells whether the current step's condition holds.
  bool canContinue(const Facts& facts) const;
  // isSkippable is true at the first run's secret and test steps.
  bool isSkippable() const;
  // canSkip is true while a skippable step's condition is still unmet.
  bool canSkip(const Facts& facts) const;
  // trialIsPossible is true when a phone is paired.
  static bool trialIsPossible(const Facts& facts) { return facts.paired; }
  // everythingWasDone is true when no step was skipped.
  bool everythingWasDone() const { return skipped_.empty(); }

  // advance moves to the next step when the current step's condition holds,
  // and tells whether it moved.
  bool advance(const Facts& facts);
  // skip passes over the current step when it is skippable, and tells
  // whether it moved.
  bool skip();
  // settle leaves the pair step once a phone is paired, and tells whether it
  // moved.
  bool settle(const Facts& facts);
  // after gives the step that follows `step` in this value's mode, or nothing
  // after done.
  std::optional<Step> after(Step step) const;

  friend bool operator==(const Onboarding&, const Onboarding&) = default;

 private:
  Mode mode_ = Mode::firstRun;
  Step step_ = Step::welcome;
  std::set<Step> skipped_;
};

}  // namespace vellacort::app
