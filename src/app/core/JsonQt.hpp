#pragma once
// JsonQt reads the service's JSON replies into the Qt texts the model
// publishes, with the kit's typed member reading underneath: a member that
// is missing or of another type gives the fallback.
// Pure; callable from any thread.
#include <QString>
#include <QStringList>

#include <string_view>

#include <nlohmann/json.hpp>

namespace vellacort::app::JsonQt {

// text gives the string under `key`, or `fallback`.
QString text(const nlohmann::json& object, std::string_view key, const QString& fallback = {});

// texts gives the list of strings under `key`, or an empty list when the
// member is no list of strings only.
QStringList texts(const nlohmann::json& object, std::string_view key);

}  // namespace vellacort::app::JsonQt
