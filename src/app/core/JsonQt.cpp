/*
 * Converts the kit's typed reads of std::string members into Qt texts, decoding them as UTF-8.
 */
#include "app/core/JsonQt.hpp"

#include "kit/JsonValues.hpp"

namespace vellacort::app::JsonQt {

QString text(const nlohmann::json& object, std::string_view key, const QString& fallback) {
  const std::string* found = kit::JsonValues::text(object, key);
  return found == nullptr ? fallback : QString::fromStdString(*found);
}

QStringList texts(const nlohmann::json& object, std::string_view key) {
  QStringList out;
  // value_or returns a list of its own, which the loop keeps alive until it ends.
  for (const auto& text : kit::JsonValues::texts(object, key).value_or(std::vector<std::string>{})) {
    out.push_back(QString::fromStdString(text));
  }
  return out;
}

}  // namespace vellacort::app::JsonQt
