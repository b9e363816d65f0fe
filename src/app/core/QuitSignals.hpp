#pragma once
// QuitSignals turns SIGTERM, SIGINT and SIGHUP (a logout, a Ctrl-C in the
// terminal that started the app, that terminal closing) into an orderly quit of the app's event loop, so
// the app still interrupts the service child it started instead of
// leaving it behind. The handler only writes a byte to a pipe, the one
// thing a signal handler may safely do; the event loop reads it and quits.
// The signal mask is left alone, so the programs the app starts inherit
// none of this. One per process, made on the main thread after the
// application object.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vellacort::app {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 signals:
  // received is emitted on the main thread after SIGTERM, SIGINT or SIGHUP.
  void received();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vellacort::app
