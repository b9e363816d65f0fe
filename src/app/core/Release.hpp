#pragma once
// Release is one release as the release feed describes it: the version on
// offer, where its package is and what that package must be (its exact
// size and SHA-256). The updater offers it to the person and the download
// checks the package against it. A plain value; the views read its
// version and notes.
#include <cstdint>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

namespace vellacort::app {

struct Release {
  Q_GADGET
  Q_PROPERTY(QString version READ versionText CONSTANT)
  Q_PROPERTY(QString notes READ notesText CONSTANT)
  Q_PROPERTY(QString date READ dateText CONSTANT)

 public:
  std::string version;     // dotted whole numbers (Updates::parts reads it)
  std::int64_t build = 0;  // 0 when the feed gives none
  std::string date;        // as the feed writes it; empty when absent
  std::string notes;       // empty when absent
  std::string pkg;         // where the package is; always an https URL
  std::int64_t bytes = 1;  // the package's exact size, at least 1
  std::string sha256;      // 64 characters, lower-cased

  // from makes a release from a feed's JSON object, or nothing when the
  // object breaks a rule on a required key: "version" must pass the version
  // rule, "pkg" must be an object whose "url" is an https URL, whose "bytes"
  // is a whole number of at least 1 and whose "sha256" has 64 characters.
  // "build", "date" and "notes" of another kind read as 0 or empty.
  static std::optional<Release> from(const nlohmann::json& object);

  bool operator==(const Release&) const = default;

  QString versionText() const { return QString::fromStdString(version); }
  QString notesText() const { return QString::fromStdString(notes); }
  QString dateText() const { return QString::fromStdString(date); }
};

}  // namespace vellacort::app
