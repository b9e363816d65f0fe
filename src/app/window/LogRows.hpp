#pragma once
// LogRows hands the activity log's rows to the views: the journal lines the
// model fetched, read newest first into each line's clock, what it says (its
// plain sentence or its raw words, as the person chose), the agent it
// concerns and whether the service did it itself. It also gives the one
// fixed line the customisation settings show as a sample. QML reads it as
// the singleton `LogRows` (see Views). Main thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace vellacort::app {

class LogRows : public QObject {
  Q_OBJECT

 public:
  // kSample is the journal line the customisation settings show, whatever
  // the real journal holds.
  static constexpr const char* kSample =
      "2026-08-29 14:02:03 raised client=codex credential=gmail operation=gmail.send request=r90ab77";

  explicit LogRows(QObject* parent = nullptr) : QObject(parent) {}

  // rows reads `journal` (oldest first) into rows, newest first, each a map
  // of id (the line's position in `journal`), clock, said, client (empty for
  // none) and house.
  Q_INVOKABLE static QVariantList rows(const QStringList& journal, bool plain);

  // sample is the row of kSample.
  Q_INVOKABLE static QVariantMap sample(bool plain);
};

}  // namespace vellacort::app
