/*
 * Talks D-Bus to the desktop's notification server without blocking: each call gets a watcher
 * whose finished handler passes the outcome to the caller's `done`. A posted notice enters shown_
 * only once the server's reply brings its id. From then on the server's signals find it by that
 * id, to answer an action or to drop the entry when the notice closes.
 */
#include "app/core/DesktopNotifier.hpp"

#include <utility>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace vellacort::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// kDefaultAction is the action a server reports for a click on the notice.
const QString kDefaultAction = QStringLiteral("default");

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// SLOT names the slots as text, matched at run time, so their parameter types must stay in step
// with the signals' arguments: an id and a string, an id and a number.
DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  if (bus_.isConnected()) {
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onAction(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
  }
}

// Any reply to GetCapabilities counts as yes and its content is not looked at; an error, a
// time-out included, is a no. Without a bus `done` runs before this returns.
void DesktopNotifier::authorise(Done done) {
  if (!bus_.isConnected()) {
    done(false);
    return;
  }
  const auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  // The notifier is the watcher's parent, so a reply still out when the notifier goes is dropped
  // with it and `done` does not run.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMillis), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    done(!w->isError());
  });
}

void DesktopNotifier::post(const Notice& notice, Done done) {
  if (!bus_.isConnected()) {
    done(false);
    return;
  }
  QStringList actions;
  for (const auto& [identifier, label] : notice.actions) {
    // The protocol takes a flat list, identifier then label: one action makes two entries, four
    // with the default pair added below.
    actions << text(identifier) << text(label);
  }
  actions << kDefaultAction << QString();
  // The server has no categories of its own; the notice's travels as a hint.
  const QVariantMap hints{{QStringLiteral("x-vellacort-category"), text(notice.category)}};
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // Order and types must match Notify's signature, hence uint{0} and not a plain 0, which would
  // travel as a signed number. That 0 replaces no earlier notice, and the -1 leaves the display
  // time to the server.
  call << QStringLiteral("Vellacort") << uint{0} << QString() << text(notice.title) << text(notice.body) << actions
       << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMillis), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, identifier = notice.identifier, done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              done(false);
              return;
            }
            shown_[reply.value()] = identifier;
            done(true);
          });
}

void DesktopNotifier::setResponder(Responder responder) { responder_ = std::move(responder); }

void DesktopNotifier::onAction(uint id, const QString& action) {
  const auto found = shown_.find(id);
  if (found == shown_.end() || !responder_) {
    return;
  }
  // A copy is called, so a responder that calls setResponder does not destroy itself while it
  // runs. The entry stays in shown_ until the server reports the notice closed.
  const Responder responder = responder_;
  responder(found->second, action == kDefaultAction ? std::string() : action.toStdString());
}

void DesktopNotifier::onClosed(uint id, uint) { shown_.erase(id); }

}  // namespace vellacort::app
