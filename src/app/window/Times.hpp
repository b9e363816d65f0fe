#pragma once
// Times hands the app's time texts (how long a request has left, how old a
// moment is, how fresh a website sign-in is) to the views, with the clock
// read as whole epoch seconds. The views read `now` when they draw and again
// each time `touch` is called, which the window calls on the model's
// refresh, so times move on every 2 s and not in between. QML reads it as
// the singleton `Times` (see Views). Main thread only.
#include <QObject>
#include <QString>
#include <QVariant>

#include "platform/Clock.hpp"

namespace vellacort::app {

class Times : public QObject {
  Q_OBJECT
  Q_PROPERTY(double now READ now NOTIFY nowChanged)

 public:
  explicit Times(QObject* parent = nullptr) : QObject(parent) {}

  // now is `clock`'s time in whole epoch seconds, rounded down.
  double now() const { return static_cast<double>(clock_->nowSeconds()); }
  // setClock reads the time from `clock` from now on (the model's, so the
  // views and the model agree); it must outlive this object.
  void setClock(const platform::Clock& clock) {
    clock_ = &clock;
    emit nowChanged();
  }
  // touch tells the views to read `now` again.
  Q_INVOKABLE void touch() { emit nowChanged(); }
  Q_INVOKABLE static QString countdown(double expiresAt, double now);
  Q_INVOKABLE static QString ago(double time, double now);
  // freshness takes `expiresBy` as a number or as undefined/null for a
  // session with no known end.
  Q_INVOKABLE static QString freshness(double signedInAt, const QVariant& expiresBy, double now);

 signals:
  void nowChanged();

 private:
  const platform::Clock* clock_ = &platform::Clock::system();
};

}  // namespace vellacort::app
