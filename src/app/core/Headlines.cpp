/*
 * Turns the model's state into sentences through chains of early returns, where the first rule
 * that holds wins. headline and detail test the service, the form of its answer and the phones in
 * the same order, so the two lines agree; a new rule has to go at the same place in both. Fields
 * of the status past `running` and `unread` count only once those two have been ruled on.
 */
#include "app/core/Headlines.hpp"

#include <algorithm>

#include "app/core/Countdown.hpp"

namespace vellacort::app::Headlines {

QString headline(const Status& status, const QList<Pending>& pending, const Trial& trial, bool ended) {
  if (!status.running) {
    return ended ? QStringLiteral("The service is not running") : QStringLiteral("The service is not answering");
  }
  // An answer not read says nothing of the phones or of what waits.
  if (status.unread) {
    return QStringLiteral("The service answered in a form this app does not read");
  }
  if (status.phones.isEmpty()) {
    return QStringLiteral("No phone yet");
  }
  if (!pending.isEmpty() || trial.kind == Trial::Kind::waiting) {
    return QStringLiteral("Look at your phone");
  }
  return QStringLiteral("Nothing to approve");
}

// The flags may hold together, and the order decides: with the home gone and the service stuck,
// the offer is a new folder, since a restart would have no home to run in.
QString startOffer(bool homeGone, bool stuck, bool unmade) {
  if (homeGone) {
    return QStringLiteral("Make a new folder");
  }
  if (stuck) {
    return QStringLiteral("Restart it");
  }
  return unmade ? QStringLiteral("Try again") : QStringLiteral("Start it");
}

QString detail(const Status& status, const QList<Pending>& pending, const Trial& trial,
               const std::optional<QString>& lastError, std::int64_t now) {
  if (!status.running) {
    return lastError.value_or(QStringLiteral("Nothing can be approved until it is."));
  }
  if (status.unread) {
    // Only a version known to be higher gets the long explanation. If this app reads 2 and the
    // answer says 3, both numbers are named; a missing or lower version falls through to the short
    // advice.
    if (status.version && *status.version > Status::kReadsVersion) {
      return QStringLiteral("It is newer than this app: its answers are version ") + QString::number(*status.version) +
             QStringLiteral(", this app reads version ") + QString::number(Status::kReadsVersion) +
             QStringLiteral(". Update the app.");
    }
    return QStringLiteral("Update the app.");
  }
  if (status.phones.isEmpty()) {
    return QStringLiteral("Nothing can be approved until one is paired.");
  }
  // Two or more requests are only counted; a single one is named with its countdown. Either way
  // requests come before a waiting test, which shows only when `pending` is empty.
  if (pending.size() >= 2) {
    return QString::number(pending.size()) + QStringLiteral(" requests waiting.");
  }
  if (pending.size() == 1) {
    const Pending& only = pending.front();
    return only.credential + QStringLiteral(" · ") + Countdown::to(only.expiresAt, now);
  }
  if (trial.kind == Trial::Kind::waiting) {
    return QStringLiteral("a test · ") + Countdown::to(trial.expiresAt, now);
  }
  // A journal that cannot be written (a full disk) loses what happens from
  // here: that comes before anything held.
  if (!status.journalTrouble.isEmpty()) {
    return status.journalSentence();
  }
  if (status.credentialsHeld >= 1) {
    return QString::number(status.credentialsHeld) + QStringLiteral(" credential(s) in memory, on the way out.");
  }
  if (status.secrets.isEmpty()) {
    return QStringLiteral("Your phone has not announced a secret yet.");
  }
  return QStringLiteral("Nothing held here.");
}

// A limit of 0 or below counts as 1: with no phone paired 0 < 1 allows pairing, with one paired 1
// < 1 refuses it. The explicit qint64 gives std::max one type for both arguments.
bool canPairAnother(const Status& status) {
  // Phones not read are not known to be fewer than allowed.
  return !status.unread && status.phones.size() < std::max<qint64>(status.maxPhones, 1);
}

// Meant for when canPairAnother is false, and tests `unread` first as it does. A limit of 1 or
// less gets the sentence for a single phone.
QString phoneLimitSentence(const Status& status) {
  if (status.unread) {
    return status.unreadSentence();
  }
  if (status.maxPhones > 1) {
    return QStringLiteral("This computer has the ") + QString::number(status.maxPhones) +
           QStringLiteral(" phones its plan allows. Forget one to pair another.");
  }
  return QStringLiteral("One phone per computer. Forget this one to pair another, or replace it with a recovery code.");
}

}  // namespace vellacort::app::Headlines
