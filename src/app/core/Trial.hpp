#pragma once
// Trial is the setup's test request, which proves the round trip to the
// phone by asking only for its answer: idle, waiting (the request, when it
// was filed and when it expires, in epoch seconds), passed (answered and
// redeemed after so many seconds) or failed (the sentence to show). The
// model moves it; the views read it.
// A plain value.
#include <QObject>
#include <QString>

namespace vellacort::app {

struct Trial {
  Q_GADGET
  Q_PROPERTY(Kind kind MEMBER kind)
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(qint64 askedAt MEMBER askedAt)
  Q_PROPERTY(qint64 expiresAt MEMBER expiresAt)
  Q_PROPERTY(qint64 seconds MEMBER seconds)
  Q_PROPERTY(QString text MEMBER text)

 public:
  enum class Kind { idle, waiting, passed, failed };
  Q_ENUM(Kind)

  Kind kind = Kind::idle;
  // id, askedAt and expiresAt describe a waiting request.
  QString id;
  qint64 askedAt = 0;
  qint64 expiresAt = 0;
  // seconds is how long a passed request took.
  qint64 seconds = 0;
  // text is a failed request's sentence.
  QString text;

  static Trial idle() { return {}; }
  static Trial waiting(const QString& id, qint64 askedAt, qint64 expiresAt) {
    return {Kind::waiting, id, askedAt, expiresAt, 0, {}};
  }
  static Trial passed(qint64 seconds) { return {Kind::passed, {}, 0, 0, seconds, {}}; }
  static Trial failed(const QString& text) { return {Kind::failed, {}, 0, 0, 0, text}; }

  friend bool operator==(const Trial&, const Trial&) = default;
};

}  // namespace vellacort::app
