// Desktop notifications on a private session bus of the test's own (a real
// dbus-daemon), with a stand-in notification server on a second connection
// to it: what is posted, which answers count, and that a bus without a
// server, or no bus at all, shows nothing and fails nothing.
#include "app/core/DesktopNotifier.hpp"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "support/Child.hpp"
#include "support/QtApp.hpp"

namespace vellacort::app {

// ServerStandIn plays the notification server: it keeps every notice and
// numbers them from 7.
class ServerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // Keeps what a test can compare from one Notify call; the unnamed parameters, the number of a
  // notice to replace, the icon and the timeout, are dropped.
  struct Shown {
    QString app;
    QString title;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  uint Notify(const QString& app, uint, const QString&, const QString& title, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    shown.push_back({app, title, body, actions, hints});
    // The size is read after the push, so the first notice is answered with 6 + 1 = 7, the number
    // the test's signals carry, and the second with 8.
    return static_cast<uint>(6 + shown.size());
  }

 public:
  std::vector<Shown> shown;
};

namespace {

class DesktopNotifierTest : public ::testing::Test {
 protected:
  DesktopNotifierTest() {
    vellacort::testing::qtApp();
    address_ = daemon_.line().value_or("");
    // Qt hands back the same connection for the same name, so the two roles need two names; only
    // then does the bus see two senders that can be told apart.
    client_.emplace(QDBusConnection::connectToBus(QString::fromStdString(address_), name("client")));
    server_.emplace(QDBusConnection::connectToBus(QString::fromStdString(address_), name("server")));
  }
  // Disconnecting by name only drops Qt's own reference; the members still hold theirs, and go
  // after this body, ahead of the daemon.
  ~DesktopNotifierTest() override {
    QDBusConnection::disconnectFromBus(name("client"));
    QDBusConnection::disconnectFromBus(name("server"));
  }

  // The address of stand_ stays the same for the fixture's life, so the destructor gets the names
  // the constructor used, and no two live fixtures in one process share one.
  QString name(const char* role) const {
    return QStringLiteral("vc-test-%1-%2").arg(role).arg(reinterpret_cast<quintptr>(&stand_));
  }

  // The object is registered before the service name, so whoever sees the name owned finds the
  // object there. A test that does not call this has a bus without a server.
  void serve() {
    ASSERT_TRUE(server_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &stand_,
                                        QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server_->registerService(QStringLiteral("org.freedesktop.Notifications")));
  }

  // emitFrom sends a server's signal from `connection`.
  static void emitFrom(QDBusConnection& connection, const char* signal, const QList<QVariant>& arguments) {
    // A signal made this way has no destination, so the bus passes it to whoever listens, stamped
    // with the sending connection's unique name.
    auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"), signal);
    message.setArguments(arguments);
    connection.send(message);
  }

  // ask runs one authorise to its answer.
  static std::optional<bool> ask(Notifier& notifier) {
    // Stays empty if no answer comes in time, which equals neither true nor false, so either
    // expectation in the tests then fails.
    std::optional<bool> answer;
    notifier.authorise([&](bool allowed) { answer = allowed; });
    vellacort::testing::waitFor([&] { return answer.has_value(); });
    return answer;
  }

  // Declared first so that it is destroyed last: the bus outlives both connections to it.
  vellacort::e2e::Child daemon_{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}};
  std::string address_;
  std::optional<QDBusConnection> client_;
  std::optional<QDBusConnection> server_;
  ServerStandIn stand_;
};

const Notice kNotice{"update-1.3.0",
                     "Vellacort 1.3.0 is available",
                     "Faster pairing.",
                     "VELLACORT_UPDATE",
                     {{"DOWNLOAD", "Download"}, {"LATER", "Later"}}};

TEST_F(DesktopNotifierTest, PostsANoticeWithItsButtonsAndHearsOnlyItsOwnAnswers) {
  serve();
  ASSERT_TRUE(client_->isConnected());
  DesktopNotifier notifier(*client_);
  std::vector<std::pair<std::string, std::string>> answers;
  notifier.setResponder(
      [&](const std::string& identifier, const std::string& action) { answers.emplace_back(identifier, action); });
  EXPECT_EQ(true, ask(notifier));

  std::optional<bool> posted;
  notifier.post(kNotice, [&](bool ok) { posted = ok; });
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return posted.has_value(); }));
  EXPECT_TRUE(*posted);
  ASSERT_EQ(1u, stand_.shown.size());
  EXPECT_EQ("Vellacort", stand_.shown[0].app);
  EXPECT_EQ("Vellacort 1.3.0 is available", stand_.shown[0].title);
  EXPECT_EQ("Faster pairing.", stand_.shown[0].body);
  // The protocol sends actions as one flat list of key and label pairs: two buttons make four
  // strings, and the "default" key with its empty label makes six.
  EXPECT_EQ((QStringList{"DOWNLOAD", "Download", "LATER", "Later", "default", ""}), stand_.shown[0].actions);
  EXPECT_EQ("VELLACORT_UPDATE", stand_.shown[0].hints.value("x-vellacort-category").toString());

  emitFrom(*server_, "ActionInvoked", {uint{99}, QStringLiteral("DOWNLOAD")});  // another program's notice
  emitFrom(*client_, "ActionInvoked", {uint{7}, QStringLiteral("LATER")});      // not the server
  // Signals from one connection arrive in the order sent, so once these two are answered the one
  // for 99 has already been passed over.
  emitFrom(*server_, "ActionInvoked", {uint{7}, QStringLiteral("DOWNLOAD")});
  emitFrom(*server_, "ActionInvoked", {uint{7}, QStringLiteral("default")});
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return answers.size() >= 2; }));
  emitFrom(*server_, "NotificationClosed", {uint{7}, uint{2}});
  emitFrom(*server_, "ActionInvoked", {uint{7}, QStringLiteral("LATER")});  // closed: no longer ours
  // The empty action is the notice itself clicked.
  std::optional<bool> again;
  // This second post also serves as a barrier: its reply leaves the server's connection after the
  // late "LATER" signal, so a wrongly counted answer would already be in the list when the reply
  // lands.
  notifier.post(kNotice, [&](bool ok) { again = ok; });
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return again.has_value(); }));
  // Answers carry the notice's own identifier, not the server's 7, and "default" comes back as an
  // empty action.
  const std::vector<std::pair<std::string, std::string>> expected{{"update-1.3.0", "DOWNLOAD"}, {"update-1.3.0", ""}};
  EXPECT_EQ(expected, answers);
}

TEST_F(DesktopNotifierTest, ShowsNothingWithoutAServerAndFailsNothing) {
  ASSERT_TRUE(client_->isConnected());
  DesktopNotifier notifier(*client_);
  EXPECT_EQ(false, ask(notifier));
  std::optional<bool> posted;
  notifier.post(kNotice, [&](bool ok) { posted = ok; });
  // There is a bus here, so the refusal may come back through the event loop and has to be waited
  // for.
  ASSERT_TRUE(vellacort::testing::waitFor([&] { return posted.has_value(); }));
  EXPECT_FALSE(*posted);

  const QString none = QStringLiteral("vc-test-no-bus");
  {
    DesktopNotifier busless(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), none));
    EXPECT_EQ(false, ask(busless));
    // Starts as true and is checked without a wait, so the test passes only if post calls back
    // with false before it returns.
    bool said = true;
    busless.post(kNotice, [&](bool ok) { said = ok; });
    EXPECT_FALSE(said);
  }
  // Comes after the block so that the notifier is gone before the name is given up.
  QDBusConnection::disconnectFromBus(none);
}

}  // namespace
}  // namespace vellacort::app

#include "DesktopNotifierTest.moc"
