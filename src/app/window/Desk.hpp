#pragma once
// Desk is what the panes reach on this computer beyond the model: the
// clipboard a command is copied to, whether a program file can be run, and
// the model's sign-in sessions as a map QML reads. QML reads it as the
// singleton `Desk` (see Views). Main thread only.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vellacort::app {

class Desk : public QObject {
  Q_OBJECT

 public:
  explicit Desk(QObject* parent = nullptr) : QObject(parent) {}

  // copy clears the clipboard and puts `text` on it as plain text, nothing
  // else.
  Q_INVOKABLE static void copy(const QString& text);

  // runnable says whether `path` is a file this user may execute; asked
  // afresh on every call, so a change on disk shows at the next draw.
  Q_INVOKABLE static bool runnable(const QString& path);

  // exists says whether the compiled-in resource `path` (":/...") is there:
  // the home pane draws the phone preview only in a program that carries it.
  Q_INVOKABLE static bool exists(const QString& path);

  // sessions turns the model's sessions (AppModel::Sessions in a variant)
  // into a map from secret name to {signedInAt, expiresBy}, expiresBy
  // undefined for a session with no known end; anything else gives an
  // empty map.
  Q_INVOKABLE static QVariantMap sessions(const QVariant& sessions);
};

}  // namespace vellacort::app
