#pragma once
// SessionMap gives the panes the model's sign-in sessions as a map QML
// reads by secret name (the secrets pane, the home page and the setup's
// secret screen show when each was signed in and when it ends). QML reads
// it as the singleton `SessionMap` (see Views). Main thread only.
#include <QObject>
#include <QVariant>
#include <QVariantMap>

namespace vellacort::app {

class SessionMap : public QObject {
  Q_OBJECT

 public:
  explicit SessionMap(QObject* parent = nullptr) : QObject(parent) {}

  // of turns the model's sessions (AppModel::Sessions in a variant) into a
  // map from secret name to {signedInAt, expiresBy}, expiresBy undefined for
  // a session with no known end; anything else gives an empty map.
  Q_INVOKABLE static QVariantMap of(const QVariant& sessions);
};

}  // namespace vellacort::app
