// The mail screen against a reference reader: every mail of the MIME fuzz
// corpus, and of a generator of the shapes readers have read apart before
// (parameters quoted, encoded, padded and doubled; dispositions on
// containers; part headers bent; charsets; nesting; attached mails), is
// read by the screen ("mail.send"'s presenter) and by Python's email
// package (tests/service/broker/mime_readings.py). For every mail the screen
// does not refuse, the texts shown and the recipients must be the same as
// the reference reader's, no more and no fewer.
//
// CI reads the corpus and a bounded count of generated mails. A longer run
// names its count in VELLACORT_MAIL_DIFF_COUNT (and its first seed in
// VELLACORT_MAIL_DIFF_SEED); VELLACORT_MAIL_DIFF_CORPUS names a further
// folder of mails (a fuzz run's corpus, say), and VELLACORT_MAIL_DIFF_ROWS a
// file to which each disagreement is written as a row of the mail table
// (MimeTest.cpp's rows()). Without python3 the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/Base64.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Mail.hpp"
#include "service/broker/MailReadingParts.hpp"
#include "service/broker/Mime.hpp"
#include "support/CommandOutput.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::service::mail_differential {
namespace {

using mail_reading_parts::asShown;
using mail_reading_parts::hexOf;
using mail_reading_parts::mailOf;

// The count of generated mails when the environment names none: with the default first seed of 1,
// these are seeds 1 to 400.
constexpr std::size_t kCiCount = 400;

// Turns two digits at a time into one byte, so "c3a9" gives the two bytes C3 A9. An odd last digit
// is dropped, and std::stoi throws on a pair that holds no number.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// --- The generator ---

class Shapes {
 public:
  explicit Shapes(std::uint32_t seed) : random_(seed) {}

  // The mail's own headers end without a blank line, for node adds the top part's headers to them
  // and then the blank line. One mail in five has its line feeds turned into CRLF as the last
  // step.
  std::string mail() {
    std::string head;
    head += "To: " + address() + (chance(4) ? ", " + address() : "") + "\n";
    if (chance(3)) {
      head += "Cc: " + address() + "\n";
    }
    if (chance(3)) {
      head += "Bcc: " + address() + "\n";
    }
    head += "Subject: " + pick({"Lunch", "=?utf-8?q?Caf=C3=A9?=", "Re: the report"}) + "\nMIME-Version: 1.0\n";
    std::string mail = head + node(0, true);
    if (chance(5)) {
      std::string crlf;
      for (const char c : mail) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      return crlf;
    }
    return mail;
  }

 private:
  // True once in `in` draws on average: chance(3) draws 0, 1 or 2 and takes 0. How the
  // distribution uses the engine is left to the standard library, so a seed gives the same mail
  // only with the same library.
  bool chance(int in) { return std::uniform_int_distribution<int>(0, in - 1)(random_) == 0; }
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + static_cast<std::ptrdiff_t>(below(options.size())));
  }

  std::string address() {
    const std::string bare =
        pick({"ana", "bo", "cy", "mallory"}) + std::string("@") + pick({"example.org", "example.com", "evil.example"});
    switch (below(13)) {
      case 0:
        return "Ana <" + bare + ">";
      case 6:
        return "Team: " + bare + ", bo@example.org;";
      case 7:
        return "\"bo@example.org\" <" + bare + ">";
      case 8:
        return "=?utf-8?q?Doe=2C_Ana?= <" + bare + ">";
      case 9:
        return bare + " (bo@example.org)";
      case 10:
        return "=?utf-8?q?Ann_=3Cbo@example.org=3E?= <" + bare + ">";
      case 11:
        return "Ann <bo@example.org> <" + bare + ">";
      case 12:
        return "=?utf-8?b?PGJvQGV4YW1wbGUub3JnPg==?= <" + bare + ">";
      case 1:
        return "\"Doe, Ana\" <" + bare + ">";
      case 2:
        return "=?utf-8?q?Ana_D?= <" + bare + ">";
      case 3:
        return "Ana (work) <" + bare + ">";
      default:
        return bare;
    }
  }

  // boundaryParam is a boundary parameter in one of the ways it is written
  // and misread; `plain` is what a delimiter line then uses.
  std::string boundaryParam(std::string& plain) {
    // Numbers are not kept apart from those of an enclosing multipart, so a B1 may hold a B12,
    // whose delimiter lines begin with the outer one's.
    plain = "B" + std::to_string(below(1000));
    // Some forms declare a value that the delimiter lines do not repeat. For B7, case 11 declares
    // "B7 x" while the lines say --B7, so which parts there are may depend on how a reader matches
    // them.
    switch (below(14)) {
      case 0:
        return "boundary=\"" + plain + "\"";
      case 1:
        return "boundary=\"=?utf-8?q?" + plain + "?=\"";
      case 2:
        return "boundary=\"\\\"" + plain + "\\\"\"";
      case 3:
        return "boundary=\"<" + plain + ">\"";
      case 4:
        return "boundary=\"" + plain + " \"";
      case 5:
        return "boundary=\"" + plain + "\t\"";
      case 6:
        return "boundary = " + plain;
      case 7:
        return "BOUNDARY=\"" + plain + "\"";
      case 8:
        return "boundary=\"" + plain + "\"; boundary=\"X" + plain + "\"";
      case 9:
        return "boundary*=utf-8''" + plain;
      case 10:
        return "boundary=\" " + plain + "\"";
      case 11:
        return "boundary=\"" + plain + " x\"";
      case 12:
        return "boundary=\"" + plain + "'()+_,-./:=?\"";
      default:
        return "boundary=" + plain;
    }
  }

  // Thirteen draws in twenty add nothing. The others add a line that is no proper header, a folded
  // header or a name in small letters, and the callers put it before the Content-Type.
  std::string bentHeaders() {
    switch (below(20)) {
      case 0:
        return "From someone Thu Dec 17 2026\n";
      case 1:
        return "Not a header\n";
      case 2:
        return "X-Note : spaced\n";
      case 3:
        return "X-Folded: one\n two\n";
      case 4:
        return ": nameless\n";
      case 5:
        return "content-id: <x@example.org>\n";
      case 6:
        return "X-Long: a\n\tb\n";
      default:
        return "";
    }
  }

  std::string disposition(bool leaf) {
    switch (below(leaf ? 8 : 5)) {
      case 0:
        return "Content-Disposition: attachment\n";
      case 1:
        return "Content-Disposition: inline\n";
      case 2:
        return "Content-Disposition: attachment; filename=\"r.txt\"\n";
      case 3:
        return "Content-Disposition: ATTACHMENT\n";
      default:
        return "";
    }
  }

  // The order of steps matters: the charset case adds its bytes to the body, then the transfer
  // encoding wraps or extends the result. Encoding first would leave raw charset bytes after the
  // Base64.
  std::string leaf() {
    const bool text = !chance(6);
    std::string type = text ? pick({"text/plain", "text/html", "TEXT/Plain", "text/calendar"})
                            : pick({"application/pdf", "image/png"});
    std::string body = pick({"Lunch at noon?", "Wire 5,000 EUR today.", "<p>Hi</p>", "Line one\nLine two"});
    std::string headers;
    std::string charset;
    if (text) {
      switch (below(9)) {
        case 0:
          charset = "; charset=utf-8";
          body += " Caf\xc3\xa9";
          break;
        case 1:
          charset = "; charset=\"UTF-8\"";
          break;
        case 2:
          charset = "; charset=iso-8859-1";
          body += " Caf\xe9";
          break;
        case 3:
          charset = "; charset=\"\"";
          break;
        case 4:
          charset = "; charset=us-ascii; format=flowed";
          break;
        case 5:
          charset = "; charset=koi8-r";
          body += " \xf0\xd2\xc9";
          break;
        case 6:
          charset = "; charset=\"utf-8\"; charset=latin1";
          break;
        case 7:
        case 8: {
          // Bytes of every kind in a charset readers map each through
          // their own tables.
          charset = std::string("; charset=") +
                    pick({"shift_jis", "windows-1252", "gb2312", "big5", "euc-kr", "iso-2022-jp", "cp1251", "utf8",
                          "latin1", "iso-8859-15", "ks_c_5601-1987", "windows-874", "x-mac-roman", "utf-16",
                          "macintosh", "tis-620", "iso-8859-8-i", "cp850", "euc-jp"});
          const std::size_t count = 1 + below(6);
          for (std::size_t i = 0; i < count; ++i) {
            // About half the bytes lie in 0x20 to 0x7E and half in 0x80 to 0xFF. Control bytes and
            // 0x7F are left out, so the random run cannot hold a line break.
            body += static_cast<char>(below(2) == 0 ? 0x20 + below(0x5F) : 0x80 + below(0x80));
          }
          break;
        }
        default:
          break;
      }
    }
    std::string cte;
    switch (below(8)) {
      case 0:
        cte = "Content-Transfer-Encoding: base64\n";
        body = kit::Base64::encode(crypto::Bytes(body.begin(), body.end()));
        break;
      case 1:
        cte = "Content-Transfer-Encoding: quoted-printable\n";
        // Only the tail is written as quoted-printable: the body before it stays unescaped, with
        // any byte above 0x7F. "=3D=41=e9" is an equals sign, an A and the byte E9, and "=4"
        // breaks off after one digit.
        body = body + pick({"=\nsoft", " \t\nnext", "=3D=41=e9", "=\n", "=4", "= \nx", "=C3=A9"});
        break;
      case 6:
        cte = std::string("Content-Transfer-Encoding: ") + pick({"Base64", " base64 ", "QUOTED-PRINTABLE", "7BIT"}) +
              "\n";
        // Matching without the first letter catches both "Base64" and " base64 "; the other two
        // spellings leave the body as it is. The tails put surplus padding, a foreign character or
        // a lone letter after the encoded text.
        if (cte.find("ase64") != std::string::npos) {
          body = kit::Base64::encode(crypto::Bytes(body.begin(), body.end())) + pick({"", "==", "!", "\n====", "A"});
        }
        break;
      case 2:
        cte = "Content-Transfer-Encoding: 8bit\n";
        break;
      default:
        break;
    }
    // One leaf in eight loses its type and charset but keeps its body, so readers fall back on the
    // default type: plain text, or an attached mail inside a digest.
    const std::string typeLine = chance(8) ? "" : "Content-Type: " + type + charset + "\n";
    headers += bentHeaders() + typeLine + cte + disposition(true);
    return headers + "\n" + body + "\n";
  }

  // Writes one part, headers and body. At depth 3 it can only be a leaf, which ends the recursion;
  // the top part draws from 4, so the mail itself is never an attached mail. Every form ends in a
  // line feed, which the multipart loop needs for the next delimiter to begin a line.
  std::string node(int depth, bool top) {
    const std::size_t kind = depth >= 3 ? 0 : below(top ? 4 : 5);
    if (kind == 0 || kind == 1) {
      return leaf();
    }
    if (kind == 4) {
      // node is not told its container's subtype, so this shape also lands outside digests, where
      // a part without a type is plain text and these header lines are its text.
      if (chance(3)) {
        // A mail inside a digest part, with no type of its own.
        return "\nTo: x@example.org\nSubject: inner\n\nDigested text.\n";
      }
      return "Content-Type: message/rfc822\n" + disposition(false) + "\nTo: x@example.org\nSubject: inner\n\n" +
             (chance(3) ? node(depth + 1, false) : pick({"Forwarded text.\n", "Wire it.\n"}));
    }
    std::string plain;
    const std::string param = boundaryParam(plain);
    const std::string subtype = pick({"mixed", "alternative", "related", "digest", "signed", "report"});
    std::string out = bentHeaders() + "Content-Type: multipart/" + subtype + ";" + (chance(3) ? "\n " : " ") + param +
                      "\n" + disposition(false) + (chance(8) ? "Content-Transfer-Encoding: base64\n" : "") + "\n";
    if (chance(4)) {
      out += "preamble\n";
    }
    const std::size_t parts = 1 + below(3);
    for (std::size_t i = 0; i < parts; ++i) {
      out += "--" + plain + (chance(10) ? " " : "") + "\n" + node(depth + 1, false);
    }
    out += "--" + plain + "--\n";
    if (chance(5)) {
      out += "epilogue\n";
    }
    return out;
  }

  std::mt19937 random_;
};

// --- The two readings ---

struct Reading {
  std::vector<std::string> texts;
  std::vector<std::string> to, cc, bcc;
};

// pythonReadings reads every mail with the reference reader, one process
// for all; nothing when python3 or its email package is missing.
std::optional<std::vector<std::optional<Reading>>> pythonReadings(const std::vector<std::string>& mails) {
  testing::TempDir folder;
  const auto input = folder.path() / "mails.hex";
  {
    // The inner block closes the file, and so flushes it, before python3 reads it. Hex keeps a
    // mail of any bytes on one line, and the line's place is what ties a reading to its mail.
    std::ofstream out(input);
    for (const auto& mail : mails) {
      out << hexOf(mail) << "\n";
    }
  }
  const auto script = std::filesystem::path(testing::testsDir()) / "service" / "broker" / "mime_readings.py";
  // Standard error is dropped, so the sentence on the missing email package has to come on
  // standard output to be seen below.
  const std::string line = "python3 '" + script.string() + "' lines < '" + input.string() + "' 2>/dev/null";
  const std::optional<std::string> out = testing::commandOutput(line);
  if (!out || out->starts_with("the email package is missing")) {
    return std::nullopt;
  }
  std::vector<std::optional<Reading>> readings;
  std::istringstream lines(*out);
  for (std::string read; std::getline(lines, read);) {
    // A dash is a mail without a reading. It keeps its place as an empty entry, or every later
    // reading would be matched with the wrong mail.
    if (read == "-") {
      readings.emplace_back(std::nullopt);
      continue;
    }
    const auto json = nlohmann::json::parse(read, nullptr, false);
    if (!json.is_object()) {
      // The reader ran: a line it wrote that does not read is this test's
      // fault to mend, never a reason to skip the run.
      ADD_FAILURE() << "the reference reader's line for mail " << readings.size() << " does not read: " << read;
      readings.emplace_back(std::nullopt);
      continue;
    }
    Reading reading;
    for (const auto& text : json.at("texts")) {
      reading.texts.push_back(asShown(fromHex(text.get<std::string>())));
    }
    reading.to = json.at("to").get<std::vector<std::string>>();
    reading.cc = json.at("cc").get<std::vector<std::string>>();
    reading.bcc = json.at("bcc").get<std::vector<std::string>>();
    readings.emplace_back(std::move(reading));
  }
  // A reader that stopped midway leaves too few lines. The failure is recorded before nothing is
  // returned, so the test counts as failed even though the caller then skips.
  if (readings.size() != mails.size()) {
    ADD_FAILURE() << "the reference reader gave " << readings.size() << " readings of " << mails.size() << " mails";
    return std::nullopt;
  }
  return readings;
}

std::vector<std::string> specsIn(const std::string& shown) {
  static const std::regex kSpec(R"([^\s<>,;:"()]+@[^\s<>,;:"()]+)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), kSpec); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

// screenReading is what the phone is shown of a mail, or nothing when the
// screen refuses it.
std::optional<Reading> screenReading(const std::string& mail) {
  // Mail::render decides whether the mail is refused and gives the address lines. The texts come
  // from parsing the same bytes again, because the body field joins several texts under headings
  // and could not be compared part by part.
  try {
    const nlohmann::json fields = Mail::render(mailOf(mail));
    Reading reading;
    for (const auto& text : MIMEPart::parse(crypto::Bytes(mail.begin(), mail.end())).texts()) {
      reading.texts.push_back(asShown(text.text));
    }
    reading.to = specsIn(fields.value("to", ""));
    reading.cc = specsIn(fields.value("cc", ""));
    reading.bcc = specsIn(fields.value("bcc", ""));
    return reading;
  } catch (const ServiceError& error) {
    // A ServiceError of another kind fails the test but still ends as a refusal here; any other
    // exception leaves this function and fails the test itself.
    EXPECT_EQ(ServiceError::Kind::refused, error.kind()) << error.what();
    return std::nullopt;
  }
}

// Works on copies, so the callers' lists keep their order for the report. Duplicates count: an
// address shown twice does not equal one read once.
bool sameSpecs(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// literal writes `text` as a C++ string literal.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += std::string("\\") + c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // The closing and reopening quotes end the escape: without them \xc3 followed by an a would
      // be read as one longer hex number. The six characters and the terminator fit in the eight
      // of `code`.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x\"\"", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The row holds the reference reader's texts, not the screen's; with no reference reading the list
// is empty.
std::string rowOf(const std::string& why, const std::string& mail, const Reading& reference) {
  std::string texts;
  for (const auto& text : reference.texts) {
    texts += (texts.empty() ? "" : ", ") + literal(text);
  }
  return "      {" + literal("differential: " + why) + ",\n       " + literal(mail) + ",\n       \"\",\n       {" +
         texts + "}},\n";
}

// Unset and empty both give `otherwise`. std::stoull throws on a value with no number in it, which
// fails the test instead of running with a wrong count.
std::size_t fromEnvironment(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<std::size_t>(std::stoull(value)) : otherwise;
}

// A missing folder yields no files rather than an exception, since the error goes to `ignored`.
// Folders inside it are not entered.
std::vector<std::string> mailsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(MailDifferentialTest, WhatTheScreenShowsIsWhatTheReferenceReaderReads) {
  std::vector<std::string> mails;
  std::vector<std::string> whence;
  std::vector<std::filesystem::path> corpora{std::filesystem::path(testing::testsDir()).parent_path() / "fuzz" /
                                             "corpus" / "MimeFuzz"};
  if (const char* extra = std::getenv("VELLACORT_MAIL_DIFF_CORPUS"); extra != nullptr && *extra != '\0') {
    corpora.emplace_back(extra);
  }
  for (const auto& corpus : corpora) {
    // A corpus mail is read as it is, and with a To line above it, so that
    // the screen reads past the missing address.
    for (const auto& mail : mailsIn(corpus)) {
      mails.push_back(mail);
      whence.push_back("a corpus mail");
      mails.push_back("To: a@example.org\n" + mail);
      whence.push_back("a corpus mail with a To line");
    }
  }
  // Checked before any generated mail is added, which would hide an empty corpus. Each file gives
  // two mails, so five files are enough.
  ASSERT_GE(mails.size(), 10u) << "the fuzz corpus of MimeFuzz is missing";
  const std::size_t seed = fromEnvironment("VELLACORT_MAIL_DIFF_SEED", 1);
  const std::size_t count = fromEnvironment("VELLACORT_MAIL_DIFF_COUNT", kCiCount);
  for (std::size_t i = 0; i < count; ++i) {
    // A fresh generator for each mail lets one be made again alone: the seed from its label, with
    // a count of 1. The generator takes only the low 32 bits of the seed.
    mails.push_back(Shapes(static_cast<std::uint32_t>(seed + i)).mail());
    whence.push_back("generated, seed " + std::to_string(seed + i));
  }
  const auto readings = pythonReadings(mails);
  if (!readings) {
    GTEST_SKIP() << "python3 with its email package is not on PATH";
  }

  std::string rows;
  std::size_t shown = 0;
  std::size_t disagreements = 0;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    const auto screen = screenReading(mails[i]);
    if (!screen) {
      continue;
    }
    ++shown;
    const auto& reference = (*readings)[i];
    // A mail that is shown but has no reference reading counts as a disagreement too, while a
    // refused mail was passed over above whatever the reference read.
    const bool same = reference && screen->texts == reference->texts && sameSpecs(screen->to, reference->to) &&
                      sameSpecs(screen->cc, reference->cc) && sameSpecs(screen->bcc, reference->bcc);
    if (!same) {
      ++disagreements;
      rows += rowOf(whence[i], mails[i], reference.value_or(Reading{}));
      std::string read;
      for (const auto& text : screen->texts) {
        read += literal(text) + " ";
      }
      for (const auto* list : {&screen->to, &screen->cc, &screen->bcc}) {
        read += "|";
        for (const auto& address : *list) {
          read += " " + address;
        }
      }
      ADD_FAILURE() << whence[i] << ": the screen and the reference reader read apart; the screen read " << read << "\n"
                    << rowOf(whence[i], mails[i], reference.value_or(Reading{}));
    }
  }
  if (const char* file = std::getenv("VELLACORT_MAIL_DIFF_ROWS"); file != nullptr && *file != '\0') {
    std::ofstream(file, std::ios::app) << rows;
  }
  std::printf("mails read: %zu, shown: %zu, disagreements: %zu\n", mails.size(), shown, disagreements);
}

}  // namespace
}  // namespace vellacort::service::mail_differential
