/*
 * Gives QML plain values computed from the model's flow and facts on every read. The getters go
 * through flow() and facts(), which supply defaults while no model is set, so no getter checks for
 * null itself. setModel joins three model signals into one, and bindings then read again.
 */
#include "app/setup/SetupFlow.hpp"

#include <QSystemTrayIcon>

namespace vellacort::app {

void SetupFlow::setModel(QObject* model) {
  // An object that is not an AppModel casts to null and so counts as no model.
  auto* app = qobject_cast<AppModel*>(model);
  if (app == model_) {
    return;
  }
  // Without this the old model would go on firing changed here after being replaced.
  if (model_) {
    disconnect(model_, nullptr, this, nullptr);
  }
  model_ = app;
  if (model_) {
    connect(model_, &AppModel::flowChanged, this, &SetupFlow::changed);
    connect(model_, &AppModel::statusChanged, this, &SetupFlow::changed);
    connect(model_, &AppModel::trialChanged, this, &SetupFlow::changed);
  }
  emit modelChanged();
  emit changed();
}

// The QPointer turns null when the model is destroyed, so a late read gets a default flow.
Onboarding SetupFlow::flow() const { return model_ ? model_->flow() : Onboarding(); }

Onboarding::Facts SetupFlow::facts() const { return model_ ? model_->facts() : Onboarding::Facts(); }

// Views compare this number, so reordering the Step enumerators changes what they show.
int SetupFlow::step() const { return static_cast<int>(flow().step()); }

bool SetupFlow::anotherPhone() const { return flow().mode() == Onboarding::Mode::anotherPhone; }

bool SetupFlow::paired() const { return facts().paired; }

int SetupFlow::secrets() const { return static_cast<int>(facts().secrets); }

bool SetupFlow::proved() const { return facts().proved; }

bool SetupFlow::canContinue() const { return flow().canContinue(facts()); }

bool SetupFlow::canSkip() const { return flow().canSkip(facts()); }

bool SetupFlow::trialIsPossible() const { return Onboarding::trialIsPossible(facts()); }

QStringList SetupFlow::skipped() const {
  // The named copy keeps the flow alive for the whole loop.
  const Onboarding now = flow();
  QStringList names;
  for (const Onboarding::Step step : now.skipped()) {
    names.append(QString::fromStdString(Onboarding::name(step)));
  }
  return names;
}

QString SetupFlow::closing() const {
  const Onboarding now = flow();
  return closingFor(now.skipped(), QSystemTrayIcon::isSystemTrayAvailable());
}

QString SetupFlow::closingFor(const std::set<Onboarding::Step>& skipped, bool tray) {
  // With no tray on this desktop the key is not there: the app is found
  // by starting it again, which brings its window back.
  const QString found = tray ? QStringLiteral("The key stays in the tray")
                             : QStringLiteral("This desktop shows no tray: start Vellacort again to bring it back");
  if (skipped.empty()) {
    return found + QStringLiteral(". Closing the window stops nothing.");
  }
  // The set keeps the flow's order, so the secret is always named first.
  QStringList names;
  for (const Onboarding::Step step : skipped) {
    // Any step but secret is worded as the round trip, so another skippable step needs its own
    // words here.
    names.append(step == Onboarding::Step::secret ? QStringLiteral("the secret") : QStringLiteral("the round trip"));
  }
  return QStringLiteral("You skipped ") + names.join(QStringLiteral(" and ")) +
         QStringLiteral(". Both are waiting for you in the app. ") + found +
         QStringLiteral("; closing the window stops nothing.");
}

}  // namespace vellacort::app
