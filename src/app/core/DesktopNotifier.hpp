#pragma once
// DesktopNotifier is the Notifier of the running app: freedesktop desktop
// notifications (org.freedesktop.Notifications) on the session bus, with
// the notice's actions as buttons and a click on the notice itself as the
// "default" action. Answers are taken only from the notification server and
// only for notices this object posted. Without a session bus or without a
// notification server, `authorise` answers false and nothing is shown;
// nothing fails. Every call is asynchronous with a time-out, so a server
// that hangs never holds up the main thread. Used on the main thread only.
#include <map>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "app/core/Notifier.hpp"

namespace vellacort::app {

class DesktopNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  // kCallTimeout bounds every call to the notification server.
  static constexpr int kCallTimeoutMillis = 5000;

  // DesktopNotifier speaks to the notification server on `bus` (the session
  // bus in the app).
  explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

  void authorise(Done done) override;
  void post(const Notice& notice, Done done) override;
  void setResponder(Responder responder) override;

 private slots:
  void onAction(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  Responder responder_;
  // shown_ maps the server's id of each notice still on screen to its identifier.
  std::map<uint, std::string> shown_;
};

}  // namespace vellacort::app
