#pragma once
// Clipboard is how the panes put a command on this computer's clipboard
// (the MCP settings' "Copy"). QML reads it as the singleton `Clipboard`
// (see Views). Main thread only.
#include <QObject>
#include <QString>

namespace vellacort::app {

class Clipboard : public QObject {
  Q_OBJECT

 public:
  explicit Clipboard(QObject* parent = nullptr) : QObject(parent) {}

  // copy clears the clipboard and puts `text` on it as plain text, nothing
  // else.
  Q_INVOKABLE static void copy(const QString& text);
};

}  // namespace vellacort::app
