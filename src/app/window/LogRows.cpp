/*
 * Carries journal lines from Qt strings to the std::string form LogLine::rows reads, and its rows
 * back as maps for QML. Order and wording are settled in LogLine; nothing is sorted here.
 */
#include "app/window/LogRows.hpp"

#include <string>
#include <vector>

#include "app/core/LogLine.hpp"

namespace vellacort::app {
namespace {

// A line with no client gets an empty string, so the key is present in every map.
QVariantMap asMap(const LogLine& line) {
  return {
      {QStringLiteral("id"), static_cast<qlonglong>(line.id)},
      {QStringLiteral("clock"), QString::fromStdString(line.clock)},
      {QStringLiteral("said"), QString::fromStdString(line.said)},
      {QStringLiteral("client"), QString::fromStdString(line.client.value_or(std::string()))},
      {QStringLiteral("house"), line.house},
  };
}

}  // namespace

QVariantList LogRows::rows(const QStringList& journal, bool plain) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(journal.size()));
  for (const QString& line : journal) {
    lines.push_back(line.toStdString());
  }
  QVariantList out;
  for (const LogLine& line : LogLine::rows(lines, plain)) {
    out.append(asMap(line));
  }
  return out;
}

// front() needs at least one row, so kSample must stay a line that LogLine::rows gives a row for.
QVariantMap LogRows::sample(bool plain) { return asMap(LogLine::rows({kSample}, plain).front()); }

}  // namespace vellacort::app
