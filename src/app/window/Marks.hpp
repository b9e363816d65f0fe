#pragma once
// Marks names and draws the outside parties the views show: the agent
// clients by the key they give when they say hello ("claude"), and the
// account providers whose credentials a phone may hold ("github"). The
// display names are fixed tables; the images are our own drawings in a
// folder of marks ("client-<key>.svg" or ".png", "logo-<key>.svg"), probed
// once on first use and kept. QML reads the compiled-in marks as the
// singleton `Marks` (see Views). Lookups are exact and case-sensitive.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vellacort::app {

class Marks : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap known READ knownMap CONSTANT)
  Q_PROPERTY(QVariantMap providers READ providersMap CONSTANT)

 public:
  // The folder compiled into the app.
  static constexpr const char* kBundled = ":/vellacort/marks";

  // The agent clients and the providers, key then display name.
  static const std::vector<std::pair<std::string, std::string>>& known();
  static const std::vector<std::pair<std::string, std::string>>& providers();

  // Marks reads its images from `folder` (a file path or a ":/" resource
  // path); nothing is read until the first lookup.
  explicit Marks(QString folder = QString::fromLatin1(kBundled), QObject* parent = nullptr);

  // image gives the URL of the client's mark ("client-<key>.svg", else
  // ".png"), or empty for no key, a key not in `known`, or a key with no
  // file that loads as an image. The folder is probed on the first call
  // only; later files are not seen. Safe from any thread.
  Q_INVOKABLE QString image(const QString& client) const;

  // logo gives the URL of the provider's logo ("logo-<key>.svg" only), or
  // empty, as image does.
  Q_INVOKABLE QString logo(const QString& provider) const;

  // name gives the client's display name, or the key itself when the
  // table has none.
  Q_INVOKABLE QString name(const QString& client) const;

 private:
  using Found = std::map<QString, QString>;
  static QVariantMap asMap(const std::vector<std::pair<std::string, std::string>>& table);
  QVariantMap knownMap() const { return asMap(known()); }
  QVariantMap providersMap() const { return asMap(providers()); }
  QString loadable(const QString& base, const std::vector<const char*>& extensions) const;
  QString url(const QString& path) const;

  QString folder_;
  mutable std::once_flag drawnOnce_;
  mutable std::once_flag logosOnce_;
  mutable Found drawn_;  // written once under drawnOnce_
  mutable Found logos_;  // written once under logosOnce_
};

}  // namespace vellacort::app
