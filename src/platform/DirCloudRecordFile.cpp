#include "platform/DirCloudRecordFile.hpp"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Hex.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudLimits.hpp"

// Implementation details: the outline leans on the JSON reader for all but
// the long strings. A first pass walks the text, copying it but for the
// long strings, each checked as the reader checks a string (no control
// bytes, only its escapes, a high surrogate's \u followed by a low one's,
// well-formed UTF-8) and copied as "". The reader then reads the copy,
// whose strings it meets in the same order, so it is told which of them
// were long. A NUL outside a string ends the reader's input, so the walk
// stops there too. A key is kept only when its text is short enough that
// no long string can spell it too, so a key written twice resolves as the
// reader resolves it. The text outside the long strings is bounded
// (kOutlineBytes): it is what the reader parses, so a file of countless
// short fields is no record, for read() as for outline().

namespace vellacort::platform::DirCloudRecordFile {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kNone = std::string_view::npos;
// kOutlineBytes bounds a record's text outside its long strings: a record
// of this store's has a few short fields.
constexpr std::size_t kOutlineBytes = std::size_t{64} << 10;
// kKeptKeyBytes: keys longer than this are left out of an outline. A long
// string (more than kShortTextBytes written) spells at least a sixth as
// many bytes ("\u0041" is one), so none spells a key this short.
constexpr std::size_t kKeptKeyBytes = kShortTextBytes / 6;

int hex4(std::string_view t, std::size_t at) {
  if (at + 4 > t.size()) {
    return -1;
  }
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = crypto::hexDigitValue(t[i]);
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool within(std::string_view t, std::size_t at, unsigned low, unsigned high) {
  if (at >= t.size()) {
    return false;
  }
  const auto c = static_cast<unsigned char>(t[at]);
  return c >= low && c <= high;
}

// endOfString checks the string whose first byte (past its opening quote)
// is at `at`, and gives the index past its closing quote, or kNone when the
// JSON reader would refuse it.
std::size_t endOfString(std::string_view t, std::size_t at) {
  const std::size_t n = t.size();
  while (at < n) {
    const auto c = static_cast<unsigned char>(t[at]);
    if (c == '"') {
      return at + 1;
    }
    if (c < 0x20) {
      return kNone;
    }
    if (c == '\\') {
      if (at + 1 >= n) {
        return kNone;
      }
      switch (t[at + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          at += 2;
          continue;
        case 'u': {
          const int first = hex4(t, at + 2);
          if (first < 0) {
            return kNone;
          }
          at += 6;
          if (first >= 0xD800 && first <= 0xDBFF) {
            if (at + 1 >= n || t[at] != '\\' || t[at + 1] != 'u') {
              return kNone;
            }
            const int second = hex4(t, at + 2);
            if (second < 0xDC00 || second > 0xDFFF) {
              return kNone;
            }
            at += 6;
          } else if (first >= 0xDC00 && first <= 0xDFFF) {
            return kNone;
          }
          continue;
        }
        default:
          return kNone;
      }
    }
    if (c < 0x80) {
      ++at;
      continue;
    }
    // The bytes that may follow a lead byte, as RFC 3629 has them.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    std::size_t more = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c == 0xE0) {
      low = 0xA0;
      more = 2;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      more = 2;
    } else if (c == 0xED) {
      high = 0x9F;
      more = 2;
    } else if (c == 0xF0) {
      low = 0x90;
      more = 3;
    } else if (c >= 0xF1 && c <= 0xF3) {
      more = 3;
    } else if (c == 0xF4) {
      high = 0x8F;
      more = 3;
    } else {
      return kNone;
    }
    if (!within(t, at + 1, low, high)) {
      return kNone;
    }
    for (std::size_t i = 2; i <= more; ++i) {
      if (!within(t, at + i, 0x80, 0xBF)) {
        return kNone;
      }
    }
    at += more + 1;
  }
  return kNone;
}

// Shrunk is a record's text with its long strings emptied, and which of
// its strings (keys and values, in order) were long.
struct Shrunk {
  std::string text;
  std::vector<bool> longs;
};

std::optional<Shrunk> shrink(std::string_view t) {
  Shrunk out;
  std::size_t at = 0;
  while (at < t.size()) {
    const char c = t[at];
    if (c == '\0') {
      break;
    }
    if (c != '"') {
      out.text += c;
      ++at;
    } else {
      const std::size_t end = endOfString(t, at + 1);
      if (end == kNone) {
        return std::nullopt;
      }
      const bool isLong = end - at - 2 > kShortTextBytes;
      if (isLong) {
        out.text += "\"\"";
      } else {
        out.text.append(t.substr(at, end - at));
      }
      out.longs.push_back(isLong);
      at = end;
    }
    if (out.text.size() > kOutlineBytes) {
      return std::nullopt;
    }
  }
  return out;
}

// OutlineReader hears the JSON reader's events over a shrunk record and
// keeps what read() would take from the whole one.
class OutlineReader {
 public:
  explicit OutlineReader(const std::vector<bool>& longs) : longs_(longs) {}

  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(Json::number_integer_t value) { return number(static_cast<double>(value), std::nullopt); }
  bool number_unsigned(Json::number_unsigned_t value) { return number(static_cast<double>(value), value); }
  bool number_float(Json::number_float_t value, const std::string&) { return number(value, std::nullopt); }
  bool binary(Json::binary_t&) { return other(); }
  bool string(std::string& value) {
    const bool isLong = nextIsLong();
    if (level_ == 0) {
      return false;
    }
    if (level_ == 1) {
      if (topKey_ == "type") {
        typeIsText_ = true;
        type_ = isLong ? std::string() : value;
      } else if (topKey_ == "origin") {
        origin_ = isLong ? std::string() : value;
      } else {
        topValue(false, std::nullopt);
      }
    } else if (inFields()) {
      if (isLong) {
        fields_.erase(fieldKey_);
      } else if (fieldKept_) {
        fields_.insert_or_assign(fieldKey_, value);
      }
    }
    return true;
  }
  bool key(std::string& key) {
    const bool isLong = nextIsLong();
    const bool kept = !isLong && key.size() <= kKeptKeyBytes;
    if (level_ == 1) {
      topKey_ = kept ? key : std::string("\x01");
    } else if (inFields()) {
      fieldKey_ = key;
      fieldKept_ = kept;
    }
    return true;
  }
  bool start_object(std::size_t) {
    if (level_ == 0) {
      isObject_ = true;
    } else if (level_ == 1 && topKey_ == "fields") {
      topValue(false, std::nullopt);
      fieldsIsObject_ = true;
      fieldsLevel_ = 2;
    } else {
      containerValue();
    }
    ++level_;
    return true;
  }
  bool end_object() {
    if (level_ == fieldsLevel_) {
      fieldsLevel_ = 0;
    }
    --level_;
    return true;
  }
  bool start_array(std::size_t) {
    if (level_ == 0) {
      return false;
    }
    containerValue();
    ++level_;
    return true;
  }
  bool end_array() {
    --level_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Stored> take(std::string name) {
    if (!isObject_ || !typeIsText_ || !seq_ || !fieldsIsObject_) {
      return std::nullopt;
    }
    Stored out;
    out.record.recordType = std::move(type_);
    out.record.name = std::move(name);
    out.record.fields = std::move(fields_);
    out.seq = *seq_;
    out.created = created_.value_or(*seq_);
    out.origin = std::move(origin_);
    return out;
  }

 private:
  bool nextIsLong() { return next_ < longs_.size() && longs_[next_++]; }
  bool inFields() const { return fieldsLevel_ != 0 && level_ == fieldsLevel_; }

  // topValue takes a value of the top object's current key that is no
  // text: what read() would find under that key afterwards.
  void topValue(bool isText, std::optional<std::uint64_t> unsignedNumber) {
    if (topKey_ == "type") {
      typeIsText_ = isText;
      type_.clear();
    } else if (topKey_ == "seq") {
      seq_ = unsignedNumber;
    } else if (topKey_ == "created") {
      created_ = unsignedNumber;
    } else if (topKey_ == "origin") {
      origin_.clear();
    } else if (topKey_ == "fields") {
      fieldsIsObject_ = false;
      fields_.clear();
    }
  }
  bool number(double value, std::optional<std::uint64_t> unsignedNumber) {
    if (level_ == 0) {
      return false;
    }
    if (level_ == 1) {
      topValue(false, unsignedNumber);
    } else if (inFields() && fieldKept_) {
      fields_.insert_or_assign(fieldKey_, value);
    }
    return true;
  }
  bool other() {
    if (level_ == 0) {
      return false;
    }
    if (level_ == 1) {
      topValue(false, std::nullopt);
    } else if (inFields()) {
      fields_.erase(fieldKey_);
    }
    return true;
  }
  void containerValue() {
    if (level_ == 1) {
      topValue(false, std::nullopt);
    } else if (inFields()) {
      fields_.erase(fieldKey_);
    }
  }

  const std::vector<bool>& longs_;
  std::size_t next_ = 0;
  int level_ = 0;  // containers open
  bool isObject_ = false;
  std::string topKey_;
  bool typeIsText_ = false;
  std::string type_;
  std::optional<std::uint64_t> seq_;
  std::optional<std::uint64_t> created_;
  std::string origin_;
  bool fieldsIsObject_ = false;
  int fieldsLevel_ = 0;  // the level inside the fields object while it is open
  std::string fieldKey_;
  bool fieldKept_ = false;
  std::map<std::string, CloudFieldValue> fields_;
};

}  // namespace

std::string text(const CloudDatabaseRecord& record, std::uint64_t seq, std::uint64_t created,
                 const std::string& origin) {
  Json fields = Json::object();
  for (const auto& [key, value] : record.fields) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      fields[key] = *text;
    } else {
      fields[key] = std::get<double>(value);
    }
  }
  const Json file = {{"created", created},
                     {"fields", std::move(fields)},
                     {"origin", origin},
                     {"seq", seq},
                     {"type", record.recordType}};
  return file.dump(-1, ' ', false, Json::error_handler_t::strict) + "\n";
}

std::optional<CloudDatabaseError> refusal(const CloudDatabaseRecord& record) {
  if (!DirCloudLayout::isUsableName(record.name)) {
    return CloudDatabaseError(
        CloudDatabaseCode::invalidArguments,
        "a record name must be 1 to " + std::to_string(DirCloudLimits::kMaxNameBytes) + " bytes long");
  }
  for (const auto& [key, value] : record.fields) {
    if (const auto* number = std::get_if<double>(&value); number != nullptr && !std::isfinite(*number)) {
      return CloudDatabaseError(CloudDatabaseCode::invalidArguments,
                                "the record field " + key + " holds a number that is not finite");
    }
  }
  std::string written;
  try {
    written = text(record, 0, 0, "");
  } catch (const Json::exception&) {
    return CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a record holds text that is not UTF-8");
  }
  if (!shrink(written)) {
    return CloudDatabaseError(CloudDatabaseCode::invalidArguments,
                              "a record holds more short fields than the cloud folder reads");
  }
  return std::nullopt;
}

std::optional<Stored> read(std::string_view text, std::string name) {
  if (!shrink(text)) {
    return std::nullopt;
  }
  const Json file = Json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) {
    return std::nullopt;
  }
  const auto type = file.find("type");
  const auto seq = file.find("seq");
  const auto fields = file.find("fields");
  if (type == file.end() || !type->is_string() || seq == file.end() || !seq->is_number_unsigned() ||
      fields == file.end() || !fields->is_object()) {
    return std::nullopt;
  }
  Stored out;
  out.record.recordType = type->get<std::string>();
  out.record.name = std::move(name);
  out.seq = seq->get<std::uint64_t>();
  out.created = out.seq;
  if (const auto created = file.find("created"); created != file.end() && created->is_number_unsigned()) {
    out.created = created->get<std::uint64_t>();
  }
  if (const auto origin = file.find("origin"); origin != file.end() && origin->is_string()) {
    out.origin = origin->get<std::string>();
  }
  for (const auto& [key, value] : fields->items()) {
    if (value.is_string()) {
      out.record.fields.emplace(key, value.get<std::string>());
    } else if (value.is_number()) {
      out.record.fields.emplace(key, value.get<double>());
    }
  }
  return out;
}

std::optional<Stored> outline(std::string_view text, std::string name) {
  const auto shrunk = shrink(text);
  if (!shrunk) {
    return std::nullopt;
  }
  OutlineReader reader(shrunk->longs);
  if (!Json::sax_parse(shrunk->text, &reader)) {
    return std::nullopt;
  }
  return reader.take(std::move(name));
}

}  // namespace vellacort::platform::DirCloudRecordFile
