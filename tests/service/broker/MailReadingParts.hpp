#pragma once
// The pieces the mail reading tests share: a raw mail sent to "mail.send" as
// an agent sends it, a text in hex for the reference reader's command line
// or input, and a text as the phone lays it out.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kit/Base64.hpp"
#include "service/broker/Mail.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service::mail_reading_parts {

inline Wire mailOf(std::string_view message) {
  std::string raw = kit::Base64::encode(crypto::Bytes(message.begin(), message.end()));
  for (char& c : raw) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return Wire{.method = "POST",
              .scheme = "https",
              .host = std::string(Mail::host),
              .port = 443,
              .path = std::string(Mail::sendPath),
              .headers = {{"authorization", ""}},
              .body = nlohmann::json{{"raw", raw}}.dump(),
              .secret = "gmail"};
}

inline std::string hexOf(std::string_view text) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// asShown is a text as the phone lays it out: line feeds only, no blanks
// after its last line.
inline std::string asShown(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      i += i + 1 < text.size() && text[i + 1] == '\n' ? 1 : 0;
    } else {
      out += text[i];
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) {
    out.pop_back();
  }
  return out;
}

}  // namespace vellacort::service::mail_reading_parts
