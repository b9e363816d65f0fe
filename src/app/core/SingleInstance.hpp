#pragma once
// SingleInstance keeps one app per service home for the person: the first
// app listens on a local socket in the user's runtime folder, and a second
// launch finds it there, asks it to show its window and exits. Two apps on
// one home would each start a child service and fight over its socket. The
// socket's folder is the person's own (the runtime folder, mode 0700), so
// only their own processes can ask. A socket left by an app that crashed
// answers nobody and is replaced. Main thread only.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <filesystem>

#include "platform/UserDirs.hpp"

namespace vellacort::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    // first: this app is the one; it listens for later launches.
    first,
    // another: an app already runs and was asked to show its window.
    another,
    // unguarded: the socket could neither be reached nor made; this app
    // runs without the guard rather than not at all.
    unguarded,
  };

  // kShow is the one request a later launch sends.
  static constexpr const char* kShow = "show\n";

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

  // socketPathFor is the guard's socket for the service home `home`: in the
  // runtime folder when it exists, else in the app's configuration folder.
  static QString socketPathFor(const std::filesystem::path& home, const platform::UserDirs::Environment& environment);

  // take finds out whether another app runs (and asks it to show itself)
  // or makes this app the one.
  Outcome take();

 signals:
  // showRequested is emitted when a later launch asks this app to show
  // its window.
  void showRequested();

 private:
  bool askOther();
  void answer();

  QString path_;
  QLocalServer server_;
};

}  // namespace vellacort::app
