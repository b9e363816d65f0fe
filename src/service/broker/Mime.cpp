#include "service/broker/Mime.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "crypto/Ascii.hpp"
#include "crypto/Hex.hpp"
#include "kit/Base64.hpp"
#include "kit/QuotedPrintable.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/TextCharset.hpp"

namespace vellacort::service {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kMimeDash = " \u2014 ";

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool onlyBlanks(std::string_view text) { return kit::Text::trimAsciiBlanks(text).empty(); }

// Line is one line of a message: [start, end) without its line break;
// `next` is where the following line starts.
struct Line {
  std::size_t start;
  std::size_t end;
  std::size_t next;
};

Line lineAt(std::span<const std::uint8_t> data, std::size_t at) {
  std::size_t end = at;
  while (end < data.size() && data[end] != '\n') {
    ++end;
  }
  if (end == data.size()) {
    return {at, end, end};
  }
  const std::size_t next = end + 1;
  if (end > at && data[end - 1] == '\r') {
    --end;
  }
  return {at, end, next};
}

}  // namespace

MIMEPart MIMEPart::parse(std::span<const std::uint8_t> data, int depth) {
  MIMEPart part;
  part.depth = depth;
  std::optional<Header> current;
  const auto flush = [&] {
    if (current) {
      part.headers.push_back(std::move(*current));
      current.reset();
    }
  };
  const auto payloadFrom = [&](std::size_t at) {
    part.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  };
  std::size_t at = 0;
  while (at < data.size()) {
    const Line line = lineAt(data, at);
    const std::string_view raw = asText(data.subspan(line.start, line.end - line.start));
    if (raw.empty()) {
      flush();
      payloadFrom(line.next);
      return part;
    }
    if (raw[0] == ' ' || raw[0] == '\t') {
      if (current) {
        current->value += kit::Utf8::wellFormed(raw);
      }
      at = line.next;
      continue;
    }
    flush();
    const auto colon = raw.find(':');
    const std::string_view name = raw.substr(0, colon == npos ? 0 : colon);
    const bool named = colon != npos && std::all_of(name.begin(), name.end(), [](char c) {
                         return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E;
                       });
    if (!named) {
      part.headersCut = true;
      payloadFrom(at);
      return part;
    }
    std::string_view value = raw.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    current = Header{std::string(name), kit::Utf8::wellFormed(value)};
    at = line.next;
  }
  flush();
  return part;
}

namespace {

// only is the value of the header `name`, refused when the part gives it
// twice: readers differ on which of two counts.
std::optional<std::string> only(const MIMEPart& part, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& header : part.headers) {
    if (crypto::asciiLower(header.name) == crypto::asciiLower(name)) {
      if (found) {
        refuse("a part of the mail gives " + std::string(name) +
               ": twice, and mail readers differ on which one counts" + std::string(kMimeDash) + "give it once");
      }
      found = header.value;
    }
  }
  return found;
}

// isTokenChar is RFC 2045's token: printable ASCII but the blank and the
// special characters.
bool isTokenChar(char c) { return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == npos; }

// HeaderValue is a Content-Type or Content-Disposition read the one way
// every reader shares.
struct HeaderValue {
  std::string type;
  std::string subtype;
  std::map<std::string, std::string> params;
};

// ValueReader reads one MIME header value strictly: tokens, "/", ";",
// "=" and quoted strings with blanks between them, nothing else.
class ValueReader {
 public:
  ValueReader(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  HeaderValue read(bool withSubtype) {
    for (const char c : text_) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte >= 0x7F) {
        fail("holds a character outside printable ASCII, which readers decode each their own way", "write it in ASCII");
      }
    }
    HeaderValue value;
    blanks();
    value.type = crypto::asciiLower(token());
    if (withSubtype) {
      blanks();
      if (!take('/')) {
        notType();
      }
      blanks();
      value.subtype = crypto::asciiLower(token());
      if (value.type.empty() || value.subtype.empty()) {
        notType();
      }
    } else if (value.type.empty()) {
      fail("does not begin with its kind", "write inline or attachment first");
    }
    while (true) {
      blanks();
      if (at_ == text_.size()) {
        return value;
      }
      if (!take(';')) {
        notOneToken(value.type + (withSubtype ? "/" + value.subtype : ""));
      }
      blanks();
      if (at_ == text_.size()) {
        return value;
      }
      if (text_[at_] == ';') {
        continue;
      }
      const std::string name = crypto::asciiLower(token());
      blanks();
      if (name.empty() || !take('=')) {
        fail("holds a parameter that is not name=value", "write each parameter as name=value");
      }
      blanks();
      const bool isQuoted = at_ < text_.size() && text_[at_] == '"';
      std::string parameter = isQuoted ? quoted() : token();
      if (parameter.empty() && !isQuoted) {
        fail("gives " + name + " no value", "give it one, quoted if need be");
      }
      const std::string base = name.substr(0, name.find('*'));
      if (base != name && (base == "boundary" || base == "charset")) {
        fail("gives " + base + " in RFC 2231 pieces or an encoding (" + name +
                 "), which some readers join and others never read",
             "give it whole: " + base + "=\"...\"");
      }
      // A file's name may come once in RFC 2231's encoded form, which
      // readers decode alike; its pieces some readers join and others never
      // read, and given both ways readers differ on which one counts.
      if (base == "filename" || base == "name") {
        if (base != name && name != base + "*") {
          fail("gives " + base + " in RFC 2231 pieces (" + name + "), which some readers join and others never read",
               "give it whole: " + base + "=\"...\", or " + base + "*=utf-8''... once");
        }
        if (value.params.contains(base == name ? base + "*" : base)) {
          fail("gives " + base + " twice, as " + base + " and " + base + "*, and readers differ on which one counts",
               "give it once");
        }
      }
      if (value.params.contains(name)) {
        fail("gives " + name + " twice, and readers differ on which one counts", "give each parameter once");
      }
      value.params.emplace(name, std::move(parameter));
      blanks();
      if (at_ < text_.size() && text_[at_] != ';') {
        notOneToken(name);
      }
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what, const std::string& instead) const {
    refuse("the mail's " + std::string(name_) + ": " + what + std::string(kMimeDash) + instead);
  }

  [[noreturn]] void notType() const {
    fail("is not type/subtype, and readers guess a type for it each their own way",
         "write it as type/subtype, text/plain say");
  }

  [[noreturn]] void notOneToken(const std::string& after) const {
    if (text_[at_] == '(') {
      fail("holds a comment, which some readers skip and others read as part of a value", "send it without comments");
    }
    fail("goes on after " + after + " where readers differ on where the value ends",
         "quote a value that is not one word, and put a ; between parameters");
  }

  void blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '(') {
      notOneToken("");
    }
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    if (at_ < text_.size() && text_[at_] == '(') {
      notOneToken("");
    }
    return false;
  }

  std::string token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && isTokenChar(text_[at_])) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  std::string quoted() {
    std::string out;
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        return out;
      }
      if (c == '\\' && at_ < text_.size()) {
        out += text_[at_++];
        continue;
      }
      out += c;
    }
    fail("leaves a quote open, and readers differ on where its value ends", "close every quote");
  }

  std::string_view name_;
  std::string_view text_;
  std::size_t at_ = 0;
};

// Split is a multipart body cut at its delimiter lines.
struct Split {
  std::vector<MIMEPart> parts;
  bool closed = false;  // a closing delimiter line was found
  bool capped = false;  // parts past kMaxParts were left unread
  // reopened: a delimiter line follows the closing one, where one reader
  // reads on and another reads the rest as the epilogue.
  bool reopened = false;
};

Split split(std::span<const std::uint8_t> data, std::string_view boundary, int depth) {
  Split out;
  const std::string delimiter = "--" + std::string(boundary);
  // Whether a part is open, and where it starts. (Two plain values: gcc 12
  // at -O2 misreads an optional index as uninitialised.)
  bool open = false;
  std::size_t opened = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    const Line line = lineAt(data, at);
    const std::string_view text = asText(data.subspan(line.start, line.end - line.start));
    if (text.starts_with(delimiter)) {
      const std::string_view after = text.substr(delimiter.size());
      const bool closing = after.starts_with("--") && onlyBlanks(after.substr(2));
      if ((closing || onlyBlanks(after)) && out.closed) {
        out.reopened = true;
        return out;
      }
      if (closing || onlyBlanks(after)) {
        if (open) {
          std::size_t end = line.start;
          if (end > opened && data[end - 1] == '\n') {
            --end;
            if (end > opened && data[end - 1] == '\r') {
              --end;
            }
          }
          if (out.parts.size() == MIMEPart::kMaxParts) {
            out.capped = true;
            return out;
          }
          out.parts.push_back(MIMEPart::parse(data.subspan(opened, end - opened), depth + 1));
        }
        out.closed = out.closed || closing;
        open = !closing;
        opened = line.next;
      }
    }
    at = line.next;
  }
  return out;
}

// isAgreedCharset tells whether readers map every byte of the charset
// `name` (as written, in any letter case, "_" or "-") to the same letters:
// the ones the phone's converters and the reference reader were found to
// read alike, byte for byte. Elsewhere their tables differ (a Thai, Hebrew
// or Greek letter one of them lacks, a Mac or Big5 table of its own) or one
// of them does not know the name.
bool isAgreedCharset(std::string_view name) {
  static constexpr std::string_view kAgreed[] = {
      "utf-8",        "utf8",        "us-ascii",     "ascii",        "iso-8859-1",   "iso8859-1",    "latin1",
      "latin-1",      "l1",          "iso-8859-2",   "iso8859-2",    "latin2",       "l2",           "iso-8859-4",
      "iso8859-4",    "iso-8859-5",  "iso8859-5",    "iso-8859-9",   "iso8859-9",    "latin5",       "iso-8859-10",
      "iso8859-10",   "iso-8859-13", "iso8859-13",   "iso-8859-14",  "iso8859-14",   "iso-8859-15",  "iso8859-15",
      "iso-8859-16",  "iso8859-16",  "windows-1250", "windows-1251", "windows-1252", "windows-1254", "windows-1256",
      "windows-1258", "cp1250",      "cp1251",       "cp1252",       "cp1254",       "cp1256",       "cp1258",
      "koi8-r",       "utf-16",      "utf-16le",     "utf-16be",     "utf-32",       "utf-32le",     "utf-32be"};
  std::string folded = crypto::asciiLower(name);
  std::replace(folded.begin(), folded.end(), '_', '-');
  return std::find(std::begin(kAgreed), std::end(kAgreed), folded) != std::end(kAgreed);
}

// converted is `bytes` in the charset `name` as UTF-8; refused when ICU
// does not know the name or the bytes do not convert cleanly. `named` is
// how a sentence names the charset.
std::string converted(std::span<const std::uint8_t> bytes, const std::string& name, const std::string& named) {
  const auto charset = TextCharset::named(name);
  if (!charset && name.empty()) {
    refuse("the text names an empty charset (charset=\"\"), which readers take each for a charset of their own" +
           std::string(kMimeDash) + "name the charset it is in, charset=\"utf-8\" say");
  }
  if (!charset) {
    refuse("the text is in " + named + ", a charset this reader does not know, so the phone cannot show it" +
           std::string(kMimeDash) + "send it in UTF-8");
  }
  if (!isAgreedCharset(name)) {
    refuse("the text is in " + named + ", whose letters mail readers map each through tables of their own" +
           std::string(kMimeDash) + "send it in UTF-8");
  }
  const std::string canonical = charset->canonical();
  const auto starts = [&](std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
  };
  if (!bytes.empty() && ((canonical == "utf-16" && !starts({0xFE, 0xFF}) && !starts({0xFF, 0xFE})) ||
                         (canonical == "utf-32" && !starts({0, 0, 0xFE, 0xFF}) && !starts({0xFF, 0xFE, 0, 0})))) {
    refuse("the text is in " + named + " with no byte order mark, which readers take in either order" +
           std::string(kMimeDash) + "name its order (" + canonical + "le or " + canonical + "be), or send it in UTF-8");
  }
  const auto text = charset->strict(bytes);
  if (!text) {
    refuse("the text does not read cleanly as " + named + ", and readers would each mend it their own way" +
           std::string(kMimeDash) + "name the charset it is in, or send it in UTF-8");
  }
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  for (std::size_t i = 0; i + 1 < text->size(); ++i) {
    if (static_cast<unsigned char>((*text)[i]) == 0xC2 && static_cast<unsigned char>((*text)[i + 1]) >= 0x80 &&
        static_cast<unsigned char>((*text)[i + 1]) <= 0x9F) {
      refuse("the text reads as control characters in " + named +
             ", where some readers show Windows-1252's letters instead" + std::string(kMimeDash) +
             "name windows-1252 if it is in that, or send it in UTF-8");
    }
  }
  return *text;
}

// isBoundaryChar is RFC 2046's bchars: a boundary of anything else is
// one readers unquote, decode or trim each their own way.
bool isBoundaryChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("'()+_,-./:=? ").find(c) != npos;
}

void refuseBoundary(const std::string& boundary) {
  const bool bchars = !boundary.empty() && boundary.size() <= 70 && boundary.back() != ' ' &&
                      std::all_of(boundary.begin(), boundary.end(), isBoundaryChar);
  // An encoded word is all bchars, and some readers decode it.
  if (bchars && boundary.find("=?") == npos) {
    return;
  }
  refuse("a multipart part of the mail names the boundary \"" + kit::Utf8::wellFormed(boundary) +
         "\", which readers decode, unquote or trim each their own way" + std::string(kMimeDash) +
         "give a boundary of 1 to 70 letters, digits and ' ( ) + _ , - . / : = ? or blanks, not ending in a blank "
         "and with no =?, such as boundary=\"b1_example\"");
}

// extendedValue is an RFC 2231 encoded parameter value (charset'language'
// then the text percent-encoded) read as readers read it, refused where
// they would not read it alike: a charset but UTF-8 or ASCII, a broken
// percent-encoding, bytes that are not UTF-8.
std::string extendedValue(std::string_view header, std::string_view name, std::string_view written) {
  const auto refuseIt = [&](const std::string& what) {
    refuse("the mail's " + std::string(header) + ": gives " + std::string(name) + " " + what + std::string(kMimeDash) +
           "give it as " + std::string(name) + "=utf-8''... with the name's UTF-8 bytes percent-encoded");
  };
  const std::size_t charsetEnd = written.find('\'');
  const std::size_t languageEnd = charsetEnd == npos ? npos : written.find('\'', charsetEnd + 1);
  if (languageEnd == npos) {
    refuseIt("without its charset'language' before the text, which readers then read each their own way");
  }
  // No charset is ASCII, as readers take it.
  const std::string charset = crypto::asciiLower(written.substr(0, charsetEnd));
  const bool ascii = charset.empty() || charset == "us-ascii";
  if (!ascii && charset != "utf-8") {
    refuseIt("in " + kit::Utf8::wellFormed(written.substr(0, charsetEnd)) +
             ", which readers map each through tables of their own");
  }
  std::string out;
  const std::string_view text = written.substr(languageEnd + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? crypto::hexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? crypto::hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      refuseIt("with a % that is not followed by two hex digits, which readers keep or drop each their own way");
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (ascii && std::any_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    refuseIt("in bytes outside ASCII under an ASCII charset, which readers replace each their own way");
  }
  if (kit::Utf8::wellFormed(out) != out) {
    refuseIt("in bytes that are not UTF-8, which readers replace each their own way");
  }
  return out;
}

// fileName is an attached part's file name as readers find it: the
// disposition's filename, else the type's name, each plain or in RFC
// 2231's encoded form; empty when it gives none.
std::string fileName(const MIMEPart& part, const std::map<std::string, std::string>& typeParams) {
  const auto disposition = part.header("Content-Disposition");
  const std::map<std::string, std::string> dispositionParams =
      disposition ? ValueReader("Content-Disposition", *disposition).read(false).params
                  : std::map<std::string, std::string>{};
  for (const auto& [header, params, key] : {std::tuple{"Content-Disposition", &dispositionParams, "filename"},
                                            std::tuple{"Content-Type", &typeParams, "name"}}) {
    if (const auto plain = params->find(key); plain != params->end()) {
      return plain->second;
    }
    const std::string encoded = std::string(key) + "*";
    if (const auto found = params->find(encoded); found != params->end()) {
      return extendedValue(header, encoded, found->second);
    }
  }
  return "";
}

// Walk gathers what a reader displays of a mail and what it attaches.
struct Walk {
  std::vector<MIMEPart::Text>* texts = nullptr;
  std::vector<MIMEPart::Attachment>* attachments = nullptr;
};

void collect(const MIMEPart& part, const Walk& walk) {
  if (part.headersCut && part.depth > 0) {
    refuse(
        "a part of the mail has a line among its headers that is not Name: value, where readers read on or begin "
        "the text each their own way" +
        std::string(kMimeDash) + "write each of a part's headers as Name: value, and a blank line before its text");
  }
  const MIMEPart::ContentType type = part.contentType();
  const bool attached = part.isAttachment();
  if (type.type == "message") {
    if (!attached || type.subtype != "rfc822") {
      refuse("the mail holds a " + type.type + "/" + type.subtype +
             " part inline, whose text readers show and the phone does not" + std::string(kMimeDash) +
             "attach it (Content-Disposition: attachment), or put its text in a text part");
    }
    if (part.depth >= MIMEPart::kMaxDepth) {
      refuse("the mail nests multipart parts more than " + std::to_string(MIMEPart::kMaxDepth) +
             " deep, past what the phone reads" + std::string(kMimeDash) + "send fewer levels");
    }
    // Readers open an attached mail where it stands and show its text, so
    // the phone shows it too.
    if (walk.attachments != nullptr) {
      walk.attachments->push_back({std::string(), type.type + "/" + type.subtype, part.payload.size()});
    }
    collect(MIMEPart::parse(part.payload, part.depth + 1), walk);
    return;
  }
  if (type.type != "multipart") {
    if (attached && part.depth == 0) {
      refuse("the whole mail is marked as an attachment, so readers show no text of it and the phone would show none" +
             std::string(kMimeDash) +
             "send the text as the mail's body, and attach files as parts of a multipart/mixed mail");
    }
    if (!attached && type.type == "text") {
      if (walk.texts != nullptr) {
        walk.texts->push_back({type.subtype, part.textContent()});
      }
      return;
    }
    // What is not shown as text goes with the mail all the same, marked as
    // an attachment or not: each is listed, so nothing is sent unseen.
    if (walk.attachments != nullptr) {
      walk.attachments->push_back(
          {fileName(part, type.params), type.type + "/" + type.subtype, part.decodedPayload().size()});
    }
    return;
  }
  const auto boundary = type.params.find("boundary");
  if (boundary == type.params.end() || boundary->second.empty()) {
    refuse("a multipart part of the mail names no boundary, and readers then read its body each their own way" +
           std::string(kMimeDash) + "give it a boundary=\"...\"");
  }
  refuseBoundary(boundary->second);
  if (part.depth >= MIMEPart::kMaxDepth) {
    refuse("the mail nests multipart parts more than " + std::to_string(MIMEPart::kMaxDepth) +
           " deep, past what the phone reads" + std::string(kMimeDash) + "send fewer levels");
  }
  // Some readers end a line at a carriage return of its own, and a
  // delimiter line then starts there; others read on.
  for (std::size_t at = 0; at < part.payload.size(); ++at) {
    if (part.payload[at] == '\r' && (at + 1 == part.payload.size() || part.payload[at + 1] != '\n')) {
      refuse("a multipart part of the mail holds a carriage return of its own, where some readers begin a new line" +
             std::string(kMimeDash) + "end each line with a carriage return and a line feed, or a line feed alone");
    }
  }
  const Split cut = split(part.payload, boundary->second, part.depth);
  if (cut.capped) {
    refuse("a multipart part of the mail has more than " + std::to_string(MIMEPart::kMaxParts) +
           " parts, past what the phone reads" + std::string(kMimeDash) + "send fewer");
  }
  if (!cut.closed) {
    refuse("a multipart part of the mail is never closed by its --" + boundary->second +
           "-- line, and readers then read its last part each their own way" + std::string(kMimeDash) +
           "end it with that line");
  }
  if (cut.reopened) {
    refuse("a multipart part of the mail goes on past its --" + boundary->second +
           "-- line, and readers differ on whether what follows is read" + std::string(kMimeDash) +
           "put every part before that line");
  }
  for (const auto& child : cut.parts) {
    // In a digest a part with no type is a mail, whose text readers show.
    if (type.subtype == "digest" && !child.header("Content-Type")) {
      refuse("a part of a multipart/digest has no Content-Type, which readers take for a mail of its own" +
             std::string(kMimeDash) + "give each part its Content-Type");
    }
    collect(child, walk);
  }
}

// refuseUncleanBase64 refuses Base64 that is not whole: a character
// outside its alphabet, padding that does not end it, or digits that do not
// make whole groups of four. Readers mend such text each their own way,
// and some show it undecoded.
void refuseUncleanBase64(std::string_view text) {
  std::size_t digits = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    }
    const bool digit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if ((digit && padding == 0) || (c == '=' && padding < 2)) {
      digits += digit ? 1 : 0;
      padding += c == '=' ? 1 : 0;
      continue;
    }
    padding = 3;  // a character out of place
    break;
  }
  if (padding > 2 || (digits + padding) % 4 != 0) {
    refuse(
        "a part of the mail is Base64 with a character, padding or length out of place, which readers mend or "
        "show undecoded each their own way" +
        std::string(kMimeDash) + "send whole Base64: groups of four of its characters, padded with = at the end");
  }
}

// refuseStrayEquals refuses quoted-printable with an = that is neither
// two hex digits nor a soft line break: readers keep it, drop it or read
// on from it each their own way.
void refuseStrayEquals(std::string_view text) {
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  for (std::size_t at = text.find('='); at != npos; at = text.find('=', at + 1)) {
    if (at + 2 < text.size() && isHex(text[at + 1]) && isHex(text[at + 2])) {
      at += 2;
      continue;
    }
    const std::size_t after = text.find_first_not_of(" \t", at + 1);
    if (after == npos || text[after] == '\n' ||
        (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n')) {
      continue;
    }
    refuse(
        "a part of the mail is quoted-printable with an = that is neither two hex digits nor the end of a line, "
        "which readers keep or drop each their own way" +
        std::string(kMimeDash) + "write an = as =3D");
  }
}

}  // namespace

std::optional<std::string> MIMEPart::header(std::string_view name) const {
  const std::string wanted = crypto::asciiLower(name);
  for (const auto& header : headers) {
    if (crypto::asciiLower(header.name) == wanted) {
      return header.value;
    }
  }
  return std::nullopt;
}

MIMEPart::ContentType MIMEPart::contentType() const {
  const auto value = only(*this, "Content-Type");
  if (!value) {
    return ContentType{"text", "plain", {}};
  }
  HeaderValue read = ValueReader("Content-Type", *value).read(true);
  return ContentType{std::move(read.type), std::move(read.subtype), std::move(read.params)};
}

bool MIMEPart::isAttachment() const {
  const auto value = only(*this, "Content-Disposition");
  return value && ValueReader("Content-Disposition", *value).read(false).type == "attachment";
}

std::vector<MIMEPart> MIMEPart::parts() const {
  if (depth >= kMaxDepth) {
    return {};
  }
  const ContentType type = contentType();
  const auto boundary = type.params.find("boundary");
  if (type.type != "multipart" || boundary == type.params.end() || boundary->second.empty()) {
    return {};
  }
  return split(payload, boundary->second, depth).parts;
}

std::vector<std::uint8_t> MIMEPart::decodedPayload() const {
  const std::string written = only(*this, "Content-Transfer-Encoding").value_or("");
  const std::string encoding = crypto::asciiLower(kit::Text::trimAsciiBlanks(written));
  if (!written.empty() && (written.back() == ' ' || written.back() == '\t')) {
    refuse(
        "a part of the mail gives its transfer encoding with blanks after it, which some readers then do not "
        "decode" +
        std::string(kMimeDash) + "write it without");
  }
  if (encoding == "base64") {
    refuseUncleanBase64(asText(payload));
    return kit::Base64::decodeLenient(kit::Utf8::wellFormed(asText(payload)));
  }
  if (encoding == "quoted-printable") {
    refuseStrayEquals(asText(payload));
    return kit::QuotedPrintable::decode(payload);
  }
  if (!encoding.empty() && encoding != "7bit" && encoding != "8bit" && encoding != "binary") {
    refuse("a part of the mail is sent in the transfer encoding " + encoding +
           ", which readers decode each their own way or not at all" + std::string(kMimeDash) +
           "use base64, quoted-printable, 7bit or 8bit");
  }
  return payload;
}

std::string MIMEPart::textContent() const {
  const auto params = contentType().params;
  const auto charset = params.find("charset");
  if (charset == params.end()) {
    return converted(decodedPayload(), "us-ascii", "US-ASCII (no charset is named)");
  }
  return converted(decodedPayload(), charset->second, charset->second);
}

std::vector<MIMEPart::Text> MIMEPart::texts() const {
  std::vector<Text> out;
  collect(*this, {.texts = &out});
  return out;
}

std::vector<MIMEPart::Attachment> MIMEPart::attachments() const {
  std::vector<Attachment> out;
  collect(*this, {.attachments = &out});
  return out;
}

}  // namespace vellacort::service
