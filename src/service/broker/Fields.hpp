#pragma once
// Fields are the named values a request carries to the phone: shown there,
// and part of the request's canonical text and digest. Fields::from is the
// one gate through which an agent's raw "fields" object becomes Fields: it
// admits only a few plain value shapes, bounded in count and size, under
// names that are safe in the canonical encoding. Fields the service builds
// itself (with set and the index) are trusted and not checked.
// Plain values; callable from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellacort::service {

// FieldValue is one value: text, a whole number, a flag or a list of texts.
class FieldValue {
 public:
  enum class Case { text, number, flag, list };

  static FieldValue text(std::string value) { return FieldValue(std::move(value)); }
  static FieldValue number(std::int64_t value) { return FieldValue(value); }
  static FieldValue flag(bool value) { return FieldValue(value); }
  static FieldValue list(std::vector<std::string> value) { return FieldValue(std::move(value)); }

  Case kind() const { return static_cast<Case>(value_.index()); }
  // Each accessor gives the payload when the value is of its case.
  const std::string* asText() const { return std::get_if<std::string>(&value_); }
  const std::int64_t* asNumber() const { return std::get_if<std::int64_t>(&value_); }
  const bool* asFlag() const { return std::get_if<bool>(&value_); }
  const std::vector<std::string>* asList() const { return std::get_if<std::vector<std::string>>(&value_); }

  // json is the value as JSON: a string, an integer, a boolean or an array
  // of strings.
  nlohmann::json json() const;

  bool operator==(const FieldValue&) const = default;

 private:
  // The order of the alternatives is the order of Case.
  using Payload = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;
  explicit FieldValue(Payload value) : value_(std::move(value)) {}
  Payload value_;
};

class Fields {
 public:
  static constexpr std::size_t maxEntries = 24;  // most fields an agent may send
  static constexpr std::size_t maxText = 20000;  // characters; a phone screen's worth of reading
  static constexpr std::size_t maxListItems = 32;
  static constexpr std::size_t maxListItemLength = 256;  // characters of one list item
  // The largest whole number a JSON reader anywhere reads exactly.
  static constexpr std::int64_t maxNumber = (std::int64_t{1} << 53) - 1;

  Fields() = default;

  // from checks an agent's raw "fields" value (nullptr when it sent none,
  // which gives empty fields) and gives the fields, or throws
  // ServiceError::refused with the sentence for the first fault found;
  // nothing is kept from a refused object.
  static Fields from(const nlohmann::json* object);
  static Fields from(const nlohmann::json& object) { return from(&object); }

  // set stores `text` as a text value under `name`, replacing any other.
  void set(const std::string& name, std::string text);
  // text is the payload of `name` when it is a text value, else nothing.
  std::optional<std::string> text(const std::string& name) const;
  // get is the value under `name`, or nothing.
  std::optional<FieldValue> get(const std::string& name) const;
  // put stores `value` under `name`; nothing removes the entry.
  void put(const std::string& name, std::optional<FieldValue> value);
  // any is the fields as a JSON object, for the request's canonical text.
  nlohmann::json any() const;

  // isBrokers is whether `name` is one the broker writes on every brokered
  // call ("credential", "method", "host", "path", "headers", and every name
  // beginning "body_"): the phone shows a request that holds one as a
  // brokered call, so nothing else may write it.
  static bool isBrokers(std::string_view name);

  const std::map<std::string, FieldValue>& entries() const { return entries_; }
  bool operator==(const Fields&) const = default;

 private:
  static FieldValue one(const nlohmann::json& value, const std::string& name);

  std::map<std::string, FieldValue> entries_;
};

}  // namespace vellacort::service
