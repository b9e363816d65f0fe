#include "service/broker/ShownBody.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Ops.hpp"

namespace vellacort::service::ShownBody {
namespace {

constexpr std::string_view kDash = " \u2014 ";
constexpr std::size_t kMaxDepth = 512;
constexpr int kIndent = 2;

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

void escape(std::string& out, char32_t unit) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kDigits[(unit >> shift) & 0xF];
  }
}

// writtenWith is whether `scalar` is one of the joiners and selectors that
// scripts and emoji are written with: drawn as part of what they join.
bool writtenWith(char32_t scalar) {
  return scalar == 0x200C || scalar == 0x200D || (scalar >= 0xFE00 && scalar <= 0xFE0F) ||
         (scalar >= 0xE0100 && scalar <= 0xE01EF);
}

// unseen is whether `scalar` would draw as nothing or break the line on
// the phone: written as its escape, it is seen and still reads the same.
bool unseen(char32_t scalar, std::string_view bytes) {
  if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029) {
    return true;
  }
  // The marks right-to-left text is written with turn no run round.
  return !writtenWith(scalar) && !kit::Controls::steersDirection(scalar) &&
         kit::Controls::firstUnseen(bytes, false).has_value();
}

// quoted writes `text` as a JSON string whose every character is drawn.
void quoted(std::string& out, std::string_view text) {
  out += '"';
  kit::Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view bytes) {
    if (kit::Controls::turnsRuns(scalar)) {
      refuse("the body holds " + kit::Controls::described({scalar, kit::Controls::Unseen::direction}) +
             ", and the phone would show its text in another order than it is sent" + std::string(kDash) +
             "send it without");
    }
    static constexpr std::pair<char32_t, std::string_view> kShort[] = {
        {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\n', "\\n"}, {U'\r', "\\r"}, {U'\t', "\\t"}};
    for (const auto& [character, written] : kShort) {
      if (scalar == character) {
        out += written;
        return;
      }
    }
    if (!unseen(scalar, bytes)) {
      out.append(bytes);
    } else if (scalar > 0xFFFF) {
      escape(out, 0xD800 + ((scalar - 0x10000) >> 10));
      escape(out, 0xDC00 + ((scalar - 0x10000) & 0x3FF));
    } else {
      escape(out, scalar);
    }
  });
  out += '"';
}

// Writer writes the JSON it is told, value by value, as the phone shows
// it: indented by kIndent, or on one line when `indent` is false. It
// stops (each step answering false) once the text passes kMaxShown.
class Writer : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  // A number is shown as written: a reader's own spelling of it (1e2 as
  // 100.0) would not be what the upstream is sent.
  bool number_float(number_float_t, const string_t& written) override { return scalar(written); }
  bool string(string_t& value) override {
    before();
    quoted(out_, value);
    return fits();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open('{', true); }
  bool key(string_t& name) override {
    if (!frames_.back().names.insert(name).second) {
      std::string shown;
      quoted(shown, name);
      refuse("the body names " + shown + " twice, and one reader takes the first and another the last" +
             std::string(kDash) + "name it once");
    }
    next();
    quoted(out_, name);
    out_ += indent_ ? ": " : ":";
    return fits();
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('[', false); }
  bool end_array() override { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool tooLong() const { return out_.size() > kMaxShown; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object = false;
    std::size_t count = 0;
    std::set<std::string> names;
  };

  bool fits() const { return !tooLong(); }

  // next begins one member of the innermost object or list.
  void next() {
    Frame& frame = frames_.back();
    if (frame.count++ > 0) {
      out_ += ',';
    }
    if (indent_) {
      out_ += '\n';
      out_.append(frames_.size() * kIndent, ' ');
    }
  }
  // before begins a value; an object's values follow their keys.
  void before() {
    if (!frames_.empty() && !frames_.back().object) {
      next();
    }
  }
  bool scalar(std::string_view text) {
    before();
    out_ += text;
    return fits();
  }
  bool open(char bracket, bool object) {
    before();
    out_ += bracket;
    frames_.push_back(Frame{object, 0, {}});
    return frames_.size() <= kMaxDepth && fits();
  }
  bool close(char bracket) {
    const std::size_t count = frames_.back().count;
    frames_.pop_back();
    if (count > 0 && indent_) {
      out_ += '\n';
      out_.append(frames_.size() * kIndent, ' ');
    }
    out_ += bracket;
    return fits();
  }

  bool indent_;
  std::string out_;
  std::vector<Frame> frames_;
};

// written gives what `write` writes, indented where that fits and else on
// one line, or nothing when it does not read or fits neither way.
template <typename Write>
std::optional<std::string> written(Write&& write) {
  for (const bool indent : {true, false}) {
    Writer writer(indent);
    if (write(writer)) {
      return writer.take();
    }
    if (!writer.tooLong()) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> json(std::string_view body) {
  // A byte-order mark is skipped by some JSON readers and refused by others.
  if (body.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  return written([&](Writer& writer) {
    try {
      return nlohmann::json::sax_parse(body.begin(), body.end(), &writer, nlohmann::json::input_format_t::json, true,
                                       false);
    } catch (const nlohmann::json::exception&) {
      return false;
    }
  });
}

std::optional<std::string> form(std::string_view body) {
  auto pairs = Ops::parseQSLBytes(body);
  for (const auto& [name, value] : pairs) {
    // Form readers repair bytes that are not UTF-8 each their own way.
    if (!kit::Utf8::isWellFormed(name) || !kit::Utf8::isWellFormed(value)) {
      return std::nullopt;
    }
  }
  return written([&](Writer& writer) {
    bool going = writer.start_object(pairs.size());
    for (auto& [name, value] : pairs) {
      going = going && writer.key(name) && writer.string(value);
    }
    return going && writer.end_object();
  });
}

std::optional<std::string> of(const Wire& wire) {
  if (wire.body.empty()) {
    return std::nullopt;
  }
  if (const auto encoding = wire.headers.find("content-encoding");
      encoding != wire.headers.end() && !kit::Text::trimAsciiBlanks(encoding->second).empty()) {
    return std::nullopt;  // read decoded upstream, and shown as sent here
  }
  const auto found = wire.headers.find("content-type");
  const std::string_view declared =
      found == wire.headers.end() ? std::string_view() : kit::Text::trimAsciiBlanks(found->second);
  if (declared.empty()) {
    return json(wire.body);
  }
  if (declared.find(',') != std::string_view::npos) {
    return std::nullopt;  // two types joined: which one is read is the upstream's choice
  }
  std::string_view rest = declared;
  const auto semicolon = rest.find(';');
  const std::string media = crypto::asciiLower(kit::Text::trimAsciiBlanks(rest.substr(0, semicolon)));
  rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string parameter = crypto::asciiLower(kit::Text::trimAsciiBlanks(rest.substr(0, next)));
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    if (!parameter.empty() && parameter != "charset=utf-8" && parameter != "charset=\"utf-8\"") {
      return std::nullopt;  // read by another charset, or by what the parameter says
    }
  }
  if (media == "application/x-www-form-urlencoded") {
    return form(wire.body);
  }
  if (media == "application/json" || (media.starts_with("application/") && media.ends_with("+json"))) {
    return json(wire.body);
  }
  return std::nullopt;
}

}  // namespace vellacort::service::ShownBody
