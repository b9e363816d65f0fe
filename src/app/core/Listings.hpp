#pragma once
// Listings are the lists a status round reads besides the status itself:
// the journal's last lines, the requests waiting for the phone, the agents
// the service knows, and the website sign-in sessions by secret. Each
// reader takes a reply as the service sent it, without looking at "ok", and
// gives an empty list when the reply does not hold one of the right shape;
// a missing key inside an entry takes its fixed default.
// Plain values; the views read their fields.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vellacort::app {

// Pending is a request waiting for the phone.
struct Pending {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString summary MEMBER summary)
  Q_PROPERTY(QString credential MEMBER credential)
  Q_PROPERTY(qint64 expiresAt MEMBER expiresAt)

 public:
  QString id = QStringLiteral("?");
  QString summary = QStringLiteral("a request");
  QString credential;
  // expiresAt is in epoch seconds.
  qint64 expiresAt = 0;
  friend bool operator==(const Pending&, const Pending&) = default;
};

// Client is one agent connection the service knows. `live` is read as the
// service sends it: the service keeps each row live on its own.
struct Client {
  Q_GADGET
  Q_PROPERTY(QString client MEMBER client)
  Q_PROPERTY(QString agent MEMBER agent)
  Q_PROPERTY(QString scope MEMBER scope)
  Q_PROPERTY(qint64 at MEMBER at)
  Q_PROPERTY(bool live MEMBER live)

 public:
  QString client;
  QString agent;
  QString scope;
  // at is in epoch seconds.
  qint64 at = 0;
  bool live = false;
  friend bool operator==(const Client&, const Client&) = default;
};

// Session is a website sign-in session, in epoch seconds.
struct Session {
  Q_GADGET
  Q_PROPERTY(qint64 signedInAt MEMBER signedInAt)
  Q_PROPERTY(QVariant expiresBy READ expiresByValue)

 public:
  qint64 signedInAt = 0;
  std::optional<std::int64_t> expiresBy;
  QVariant expiresByValue() const { return expiresBy ? QVariant::fromValue<qint64>(*expiresBy) : QVariant(); }
  friend bool operator==(const Session&, const Session&) = default;
};

namespace Listings {

// journal reads "journal.tail": its "lines" when they are all texts.
QStringList journal(const nlohmann::json& reply);
// pending reads "request.pending": its "requests" when they are all objects.
QList<Pending> pending(const nlohmann::json& reply);
// clients reads "clients": its "clients" when they are all objects.
QList<Client> clients(const nlohmann::json& reply);
// sessions reads "secret.list": one session per entry with a text "name" and
// a whole "signed_in_at" (others are skipped), a later name replacing an
// earlier one; "expires_by" counts only as a whole number.
QMap<QString, Session> sessions(const nlohmann::json& reply);

}  // namespace Listings

}  // namespace vellacort::app
