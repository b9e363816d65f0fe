/*
 * Tells "no phones" (0) apart from "unknown" (nothing). `count` settles the missing and failing
 * cases of the path, then hands the text to `fromText`, where one record of the wrong shape makes
 * the whole count unknown.
 */
#include "app/core/PairedPhones.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "kit/JsonReader.hpp"
#include "service/base/Home.hpp"

namespace vellacort::app::PairedPhones {

namespace {

// kFile is the service's file of paired phones.
constexpr const char* kFile = "devices.json";

}  // namespace

std::optional<qsizetype> count(const std::filesystem::path& home) {
  if (home.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  const bool there = std::filesystem::exists(home, error);
  // `exists` gives false on a failure as well as for a missing home, so the error is tested first;
  // otherwise a home that could not be looked at would count as 0 phones.
  if (error) {
    return std::nullopt;
  }
  if (!there) {
    return 0;
  }
  try {
    const auto text = service::Home(home).readText(kFile, kMaxBytes);
    return text ? fromText(*text) : std::optional<qsizetype>(0);
  } catch (const std::exception&) {
    // Unreadable: a link or fifo in its place, no permission, too large.
    return std::nullopt;
  }
}

std::optional<qsizetype> fromText(std::string_view text) {
  nlohmann::json records;
  try {
    records = kit::JsonReader::read(text, {.maxDepth = kMaxDepth, .maxValues = kMaxValues});
  } catch (const kit::JsonReadError&) {
    return std::nullopt;
  }
  if (!records.is_array()) {
    return std::nullopt;
  }
  for (const auto& record : records) {
    if (!record.is_object()) {
      return std::nullopt;
    }
    const auto id = record.find("deviceID");
    if (id == record.end() || !id->is_string()) {
      return std::nullopt;
    }
  }
  return static_cast<qsizetype>(records.size());
}

}  // namespace vellacort::app::PairedPhones
