#pragma once
// SetupFlow is what the setup window's views read of the model's setup
// flow: the step and mode as numbers QML can compare, the facts the flow
// moves on, whether "Continue" may be pressed and "Skip for now" shown, the
// skipped steps in the flow's order and the done screen's closing sentence.
// It holds no state of its own: every value is read from the model when
// asked, and `changed` fires whenever the model's flow, status or trial
// does. QML type `SetupFlow` (see SetupViews). Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/core/AppModel.hpp"

namespace vellacort::app {

class SetupFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
  Q_PROPERTY(int step READ step NOTIFY changed)
  Q_PROPERTY(bool anotherPhone READ anotherPhone NOTIFY changed)
  Q_PROPERTY(bool paired READ paired NOTIFY changed)
  Q_PROPERTY(int secrets READ secrets NOTIFY changed)
  Q_PROPERTY(bool proved READ proved NOTIFY changed)
  Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
  Q_PROPERTY(bool canSkip READ canSkip NOTIFY changed)
  Q_PROPERTY(bool trialIsPossible READ trialIsPossible NOTIFY changed)
  Q_PROPERTY(QStringList skipped READ skipped NOTIFY changed)
  Q_PROPERTY(QString closing READ closing NOTIFY changed)

 public:
  explicit SetupFlow(QObject* parent = nullptr) : QObject(parent) {}

  QObject* model() const { return model_; }
  void setModel(QObject* model);

  int step() const;
  bool anotherPhone() const;
  bool paired() const;
  int secrets() const;
  bool proved() const;
  bool canContinue() const;
  bool canSkip() const;
  bool trialIsPossible() const;
  // skipped names the skipped steps ("secret", "test") in the flow's order.
  QStringList skipped() const;
  // closing is the done screen's last sentence: the skipped steps named,
  // and where the app is found: the key in the tray, or, on a desktop
  // with no tray, by starting it again.
  QString closing() const;

  // closingFor is that sentence for a set of skipped steps, on a desktop
  // with a tray or without.
  static QString closingFor(const std::set<Onboarding::Step>& skipped, bool tray);

 signals:
  void modelChanged();
  void changed();

 private:
  Onboarding flow() const;
  Onboarding::Facts facts() const;

  QPointer<AppModel> model_;
};

}  // namespace vellacort::app
