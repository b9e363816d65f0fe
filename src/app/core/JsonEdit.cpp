#include "app/core/JsonEdit.hpp"

#include <cmath>
#include <set>
#include <vector>

#include "app/core/WiringError.hpp"
#include "kit/JsonReader.hpp"

namespace vellacort::app::JsonEdit {

namespace {

constexpr const char* kNotJson = "that file is not JSON we could read, so nothing was written to it";
constexpr const char* kNotServers = "mcpServers in that file is not a list of servers, so nothing was written to it";
constexpr const char* kServersKey = "mcpServers";
constexpr const char* kKeyTwice =
    "that file names one key twice in an object, which we could not write back as it was, so nothing was written "
    "to it";
constexpr const char* kLongNumber =
    "that file holds a number we could not write back as it was, so nothing was written to it";

// kExactDigits is how many significant digits a decimal may have and still
// be written back with the same digits from the double it is read into.
constexpr int kExactDigits = 15;

// significantDigits counts the digits of `literal`'s mantissa from its
// first non-zero digit to its last.
int significantDigits(std::string_view literal) {
  const std::string_view mantissa = literal.substr(0, literal.find_first_of("eE"));
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) {
    return 0;
  }
  const std::size_t last = mantissa.find_last_of("123456789");
  int digits = 0;
  for (std::size_t at = first; at <= last; ++at) {
    digits += mantissa[at] >= '0' && mantissa[at] <= '9' ? 1 : 0;
  }
  return digits;
}

// comesBack tells whether the number written `literal` and read as the
// double `value` is written back with its value: a whole number is, when it
// fits 64 bits (it is then read as one, not as a double); a decimal is, when
// it has at most kExactDigits significant digits, neither underflows to
// zero nor loses digits below the doubles' normal range, and the writer
// spells it with at most as many digits again (its short form is not
// always the shortest: 88801887562e8 comes out as 8.880188756199999e+18).
bool comesBack(std::string_view literal, double value) {
  if (literal.find_first_of("eE") == std::string_view::npos && literal.find('.') == std::string_view::npos) {
    return false;
  }
  if (significantDigits(literal) == 0) {
    return true;
  }
  return significantDigits(literal) <= kExactDigits && std::fpclassify(value) == FP_NORMAL &&
         significantDigits(nlohmann::json(value).dump()) <= kExactDigits;
}

// Rewritable walks a document the reader has taken and finds the first
// value that writing the document anew would change: a key named twice in
// one object (only the last would be kept) or a number that would not come
// back as it was.
class Rewritable final : public nlohmann::json_sax<nlohmann::json> {
 public:
  const char* refusal() const { return refusal_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t value, const string_t& literal) override {
    return comesBack(literal, value) || refuse(kLongNumber);
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  // A key belongs to the innermost open object: lists have none.
  bool key(string_t& name) override { return keys_.back().insert(name).second || refuse(kKeyTwice); }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return refuse(kNotJson);
  }

 private:
  bool refuse(const char* sentence) {
    refusal_ = sentence;
    return false;
  }

  std::vector<std::set<std::string>> keys_;
  const char* refusal_ = nullptr;
};

// refuseWhatWouldChange throws the sentence for the first value of the
// document `bytes` that would not be written back as it was; an empty file
// holds none.
void refuseWhatWouldChange(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  Rewritable walk;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &walk);
  if (walk.refusal() != nullptr) {
    throw WiringError(walk.refusal());
  }
}

// written lays the document out for a person who opens the file: two
// spaces a level, keys in byte order (the json type keeps them so), text
// as its UTF-8 bytes with "/" left alone.
std::string written(const nlohmann::json& root) {
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

nlohmann::json serversOf(const nlohmann::json& root) {
  const auto found = root.find(kServersKey);
  if (found == root.end()) {
    return nlohmann::json::object();
  }
  if (!found->is_object()) {
    throw WiringError(kNotServers);
  }
  return *found;
}

std::string edited(std::string_view bytes, const auto& change) {
  nlohmann::json root = object(bytes);
  refuseWhatWouldChange(bytes);
  nlohmann::json list = serversOf(root);
  change(list);
  root[kServersKey] = std::move(list);
  return written(root);
}

}  // namespace

nlohmann::json object(std::string_view bytes) {
  if (bytes.empty()) {
    return nlohmann::json::object();
  }
  nlohmann::json root;
  try {
    // The reader caps nesting, so writing the document back cannot run out
    // of stack, and refuses numbers it could not write back.
    root = kit::JsonReader::read(bytes);
  } catch (const kit::JsonReadError&) {
    throw WiringError(kNotJson);
  }
  if (!root.is_object()) {
    throw WiringError(kNotJson);
  }
  return root;
}

nlohmann::json servers(std::string_view bytes) { return serversOf(object(bytes)); }

std::string withEntry(std::string_view bytes, const std::string& command, const std::vector<std::string>& args,
                      const std::string& name) {
  return edited(bytes, [&](nlohmann::json& list) {
    list[name] = {{"type", "stdio"}, {"command", command}, {"args", args}};
  });
}

std::string without(std::string_view bytes, const std::string& name) {
  return edited(bytes, [&](nlohmann::json& list) { list.erase(name); });
}

}  // namespace vellacort::app::JsonEdit
