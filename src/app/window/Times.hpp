#pragma once
// Times hands the app's time texts (how long a request has left, how old a
// moment is, how fresh a website sign-in is) to the views, with the clock
// read as whole epoch seconds. QML reads it as the singleton `Times` (see
// Views). Main thread only.
#include <QObject>
#include <QString>
#include <QVariant>

namespace vellacort::app {

class Times : public QObject {
  Q_OBJECT

 public:
  explicit Times(QObject* parent = nullptr) : QObject(parent) {}

  // now is the current time in whole epoch seconds, rounded toward zero.
  Q_INVOKABLE static double now();
  Q_INVOKABLE static QString countdown(double expiresAt, double now);
  Q_INVOKABLE static QString ago(double time, double now);
  // freshness takes `expiresBy` as a number or as undefined/null for a
  // session with no known end.
  Q_INVOKABLE static QString freshness(double signedInAt, const QVariant& expiresBy, double now);
};

}  // namespace vellacort::app
