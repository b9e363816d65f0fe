#include "service/base/Journal.hpp"

#include <ctime>

#include "kit/Graphemes.hpp"
#include "service/base/LogFile.hpp"

namespace vellacort::service {

Journal::Journal(Home home, const platform::Clock& clock) : home_(std::move(home)), clock_(&clock) {}

std::string Journal::timestamp() const {
  const std::time_t seconds = static_cast<std::time_t>(clock_->nowSeconds());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::string Journal::valueText(const nlohmann::json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else {
    // Numbers, booleans and the rare list or object: their JSON text is
    // their plain description ("2", "true"), with invalid UTF-8 replaced.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  for (char& c : text) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return kit::Graphemes::clip(text, kMaxValueCharacters);
}

std::string Journal::line(std::string_view time, std::string_view event, const nlohmann::json& fields) {
  std::string out;
  out.append(time);
  out += ' ';
  out.append(event);
  if (fields.is_object()) {
    // nlohmann's objects keep their keys in byte order, which for UTF-8 is
    // code point order: the ascending key order the line promises.
    for (const auto& [key, value] : fields.items()) {
      out += ' ';
      out += key;
      out += '=';
      out += valueText(value);
    }
  }
  out += '\n';
  return out;
}

void Journal::write(std::string_view event, const nlohmann::json& fields) noexcept {
  try {
    const std::string text = line(timestamp(), event, fields);
    std::lock_guard lock(mutex_);
    LogFile::append(home_, kFileName, text);
  } catch (...) {
    // The journal never costs its caller the operation it records.
  }
}

std::vector<std::string> Journal::tail(std::int64_t count) const {
  if (count <= 0) {
    return {};
  }
  auto text = LogFile::read(home_, kFileName);
  if (!text) {
    return {};
  }
  auto& lines = text->lines;
  if (text->torn) {
    lines.push_back(std::move(*text->torn));
  }
  if (lines.size() > static_cast<std::uint64_t>(count)) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  }
  return std::move(lines);
}

}  // namespace vellacort::service
