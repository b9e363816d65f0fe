#pragma once
// Files answers what the panes ask about files before they draw: whether
// the service program can be run here (the MCP settings offer to configure
// an agent only then), and whether a view compiled into the program is
// there. Each answer is asked afresh on every call, so a change on disk
// shows at the next draw. QML reads it as the singleton `Files` (see
// Views). Main thread only.
#include <QObject>
#include <QString>

namespace vellacort::app {

class Files : public QObject {
  Q_OBJECT

 public:
  explicit Files(QObject* parent = nullptr) : QObject(parent) {}

  // runnable says whether `path` is a file this user may execute.
  Q_INVOKABLE static bool runnable(const QString& path);

  // exists says whether the compiled-in resource `path` (":/...") is there:
  // the home pane draws the phone preview only in a program that carries it.
  Q_INVOKABLE static bool exists(const QString& path);
};

}  // namespace vellacort::app
