/*
 * Turns the keys of clients and providers into display names and image URLs. The first image or
 * logo call probes the folder for each key of its table through loadable and keeps what loads;
 * later calls only look the key up in that map. The two maps fill independently, each under its
 * own once flag.
 */
#include "app/window/Marks.hpp"

#include <QFileInfo>
#include <QImageReader>
#include <QSvgRenderer>
#include <QUrl>

#include "app/core/ClientNames.hpp"

namespace vellacort::app {

const std::vector<std::pair<std::string, std::string>>& Marks::known() { return ClientNames::table(); }

// The table also decides which logos are probed, so a provider missing here has no logo even if
// its file exists.
const std::vector<std::pair<std::string, std::string>>& Marks::providers() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"google", "Google"},   {"github", "GitHub"},           {"gitlab", "GitLab"},
      {"discord", "Discord"}, {"microsoft", "Microsoft 365"}, {"dropbox", "Dropbox"},
      {"reddit", "Reddit"},   {"spotify", "Spotify"},         {"jira", "Jira"},
      {"slack", "Slack"},     {"notion", "Notion"},           {"linear", "Linear"},
      {"stripe", "Stripe"},   {"cloudflare", "Cloudflare"},   {"vercel", "Vercel"},
  };
  return table;
}

Marks::Marks(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

QString Marks::image(const QString& client) const {
  // Other threads wait here until the probe is done; after it the map is only read, so lookups
  // need no lock. The file names come from the table's keys, never from the client asked for.
  std::call_once(drawnOnce_, [this] {
    for (const auto& [key, display] : known()) {
      const QString found = loadable(QStringLiteral("client-") + QString::fromStdString(key), {"svg", "png"});
      if (!found.isEmpty()) {
        drawn_[QString::fromStdString(key)] = found;
      }
    }
  });
  const auto it = drawn_.find(client);
  return it == drawn_.end() ? QString() : it->second;
}

QString Marks::logo(const QString& provider) const {
  std::call_once(logosOnce_, [this] {
    for (const auto& [key, display] : providers()) {
      const QString found = loadable(QStringLiteral("logo-") + QString::fromStdString(key), {"svg"});
      if (!found.isEmpty()) {
        logos_[QString::fromStdString(key)] = found;
      }
    }
  });
  const auto it = logos_.find(provider);
  return it == logos_.end() ? QString() : it->second;
}

// An unknown key is shown as it was given.
QString Marks::name(const QString& client) const {
  const auto display = ClientNames::of(client.toStdString());
  return display ? QString::fromStdString(*display) : client;
}

QVariantMap Marks::asMap(const std::vector<std::pair<std::string, std::string>>& table) {
  QVariantMap map;
  for (const auto& [key, display] : table) {
    map.insert(QString::fromStdString(key), QString::fromStdString(display));
  }
  return map;
}

// loadable gives the URL of the first "<base>.<extension>" that exists and
// reads as an image, in the order given.
QString Marks::loadable(const QString& base, const std::vector<const char*>& extensions) const {
  // For "claude" this tries client-claude.svg, then client-claude.png; a file that exists but does
  // not load is passed over for the next extension.
  for (const char* extension : extensions) {
    const QString path = folder_ + QLatin1Char('/') + base + QLatin1Char('.') + QLatin1String(extension);
    if (!QFileInfo::exists(path)) {
      continue;
    }
    // An SVG is checked by parsing it, any other file by decoding its pixels and not just its
    // header.
    const bool loads = QLatin1String(extension) == QLatin1String("svg") ? QSvgRenderer(path).isValid()
                                                                        : !QImageReader(path).read().isNull();
    if (loads) {
      return url(path);
    }
  }
  return QString();
}

// Resource paths start with a colon, so ":/vellacort/marks/logo-github.svg" becomes
// "qrc:/vellacort/marks/logo-github.svg"; a path on disk becomes a file URL.
QString Marks::url(const QString& path) const {
  if (path.startsWith(QLatin1Char(':'))) {
    return QStringLiteral("qrc") + path;
  }
  return QUrl::fromLocalFile(path).toString();
}

}  // namespace vellacort::app
