#pragma once
// Status is the service as the app last saw it: the decoded answer of the
// socket's "status" op, one Phone per paired phone, plus whether the login
// agent is registered. Every key the reply lacks, or carries with another
// type, takes a fixed default, so a reply never fails to decode; but a reply
// without its list of phones, with a key the app reads given as another
// type, or in a newer form than the app reads is marked `unread`, so that
// those defaults are never shown as what is so ("no phone"). Status::
// unknown() is the value of a service that did not answer, and `running` is
// the app's one answer to whether the service is up.
// Plain values; the views read their fields.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vellacort::app {

// Phone is one paired phone, as the status lists it.
struct Phone {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString fingerprint MEMBER fingerprint)
  Q_PROPERTY(bool cloud MEMBER cloud)
  Q_PROPERTY(bool sealed MEMBER sealed)
  Q_PROPERTY(QString recovery MEMBER recovery)

 public:
  QString id = QStringLiteral("?");
  QString name = QStringLiteral("phone");
  QString fingerprint;
  // cloud: the phone has a cloud key.
  bool cloud = false;
  bool sealed = false;
  // recovery says what wrong recovery codes did, and what the person can
  // do: the record locked ("recovery_locked"), or codes naming no phone
  // paused until the reply's "recovery_paused_until"; empty when neither.
  QString recovery;

  // from decodes one entry of the reply's "devices"; `pausedUntil` is the
  // reply's pause of recoveries naming no phone, in epoch seconds.
  static Phone from(const nlohmann::json& entry, std::optional<std::int64_t> pausedUntil = std::nullopt);
  friend bool operator==(const Phone&, const Phone&) = default;
};

struct Status {
  Q_GADGET
  Q_PROPERTY(bool running MEMBER running)
  Q_PROPERTY(QString daemonID MEMBER daemonID)
  Q_PROPERTY(QString host MEMBER host)
  Q_PROPERTY(QString fingerprint MEMBER fingerprint)
  Q_PROPERTY(QList<vellacort::app::Phone> phones MEMBER phones)
  Q_PROPERTY(QStringList secrets MEMBER secrets)
  Q_PROPERTY(qint64 pending MEMBER pending)
  Q_PROPERTY(qint64 credentialsHeld MEMBER credentialsHeld)
  Q_PROPERTY(bool installed MEMBER installed)
  Q_PROPERTY(QStringList listen MEMBER listen)
  Q_PROPERTY(qint64 listenPort MEMBER listenPort)
  Q_PROPERTY(QString fingerprintPQ MEMBER fingerprintPQ)
  Q_PROPERTY(bool cloudEnabled MEMBER cloudEnabled)
  Q_PROPERTY(bool cloudConnected MEMBER cloudConnected)
  Q_PROPERTY(QString cloudTrouble MEMBER cloudTrouble)
  Q_PROPERTY(qint64 maxPhones MEMBER maxPhones)
  Q_PROPERTY(QVariant build READ buildValue)
  Q_PROPERTY(QString awayRoad READ awayRoad)
  Q_PROPERTY(QString journalSentence READ journalSentence)
  Q_PROPERTY(bool unread MEMBER unread)
  Q_PROPERTY(QString unreadSentence READ unreadSentence)

 public:
  // kReadsVersion is the newest form of the answer ("version") this app
  // reads.
  static constexpr std::int64_t kReadsVersion = 1;

  // running: the service answered.
  bool running = false;
  // unread: it answered, but not in a form this app reads whole: "devices"
  // missing, null or not a list of objects, a key the app reads given as
  // another type (numbers as text), or a "version" above kReadsVersion.
  // The other fields then hold what could be read, and are no answer to
  // what is so.
  bool unread = false;
  // version is the form of the answer, as the service named it.
  std::optional<std::int64_t> version;
  QString daemonID;
  QString host;
  QString fingerprint;
  QList<Phone> phones;
  // secrets: the announced secrets' names, in the service's order.
  QStringList secrets;
  qint64 pending = 0;
  qint64 credentialsHeld = 0;
  // installed: the login agent was registered at the time of the refresh.
  bool installed = false;
  // listen: the addresses phones reach the service on, as the service
  // resolved them ("addresses", each "<host>:<port>"), not its configured
  // "listen" list, which would read "auto".
  QStringList listen;
  // listenSet: the service's configured "listen" list as it stands in its
  // config.json ("auto", or addresses).
  QStringList listenSet;
  qint64 listenPort = 0;
  QString fingerprintPQ;
  bool cloudEnabled = false;
  bool cloudConnected = false;
  QString cloudTrouble;
  // cloudFolderUnset: the service said it has no cloud folder (its cloud
  // "folder" is null); a service too old to say leaves it false.
  bool cloudFolderUnset = false;
  qint64 maxPhones = 1;
  std::optional<std::int64_t> build;
  // journalTrouble: the service said it cannot write its journal, with the
  // system's reason ("No space left on device"), since when, and how many
  // lines it could not keep; empty while it writes, or from a service too
  // old to say.
  QString journalTrouble;
  std::optional<std::int64_t> journalFailingSince;
  qint64 journalLinesLost = 0;

  // unknown is a service that does not answer.
  static Status unknown() { return Status{}; }
  // from decodes a "status" reply: `running` true, `installed` false (the
  // caller asks the login agent), every other field from its key or its
  // default.
  static Status from(const nlohmann::json& reply);

  // awayRoad says how phones reach this computer from away; nothing for a
  // service that does not answer, which no phone reaches at all.
  QString awayRoad() const;
  // journalSentence says that the service cannot write its journal and
  // why; empty while it can.
  QString journalSentence() const;
  // unreadSentence says that the answer was not read, and names a newer
  // service; empty while the answer is read.
  QString unreadSentence() const;
  // buildValue is `build` for the views: the number, or an invalid variant.
  QVariant buildValue() const { return build ? QVariant::fromValue<qint64>(*build) : QVariant(); }

  friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace vellacort::app
