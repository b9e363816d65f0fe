// Feeds arbitrary bytes to the presenters as a call's Content-Type (up to
// the first line feed) and its body: Instagram's parameters, mail.send's
// message (the rest carried as "raw") and Graph's JSON mail. Beyond never failing but with a
// refusal: each answers the same twice; a declared type that passes is the
// one type the presenter reads, given once, in UTF-8; and the addresses and
// subject a mail is shown with hold no direction control and no character
// of no width.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "crypto/Ascii.hpp"
#include "kit/Base64.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/DeclaredType.hpp"
#include "service/broker/GraphMail.hpp"
#include "service/broker/Instagram.hpp"
#include "service/broker/Mail.hpp"

using vellacort::fuzz::check;
namespace service = vellacort::service;
namespace kit = vellacort::kit;

namespace {

// outcome runs `present` and gives its answer, or its refusal's sentence;
// anything thrown but a refusal fails the run.
template <typename Present>
std::string outcome(Present present) {
  try {
    return "shown " + present();
  } catch (const service::ServiceError& e) {
    check(e.kind() == service::ServiceError::Kind::refused);
    return std::string("refused ") + e.what();
  }
}

bool unseen(std::string_view text, bool joinersRead) {
  bool found = false;
  kit::Utf8::forEachScalar(text, [&](char32_t c, std::string_view) {
    const bool joiner = c == 0x200C || c == 0x200D;
    found = found || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
            c == 0x061C || c == 0x200B || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180E ||
            (joiner && !joinersRead);
  });
  return found;
}

// checkDeclared holds a type that passed to the one `media` read.
void checkDeclared(const service::Wire& wire, std::string_view media) {
  const auto found = wire.headers.find("content-type");
  if (found == wire.headers.end() || kit::Text::trimAsciiBlanks(found->second).empty()) {
    return;
  }
  const std::string& type = found->second;
  check(type.find(',') == std::string::npos);
  check(vellacort::crypto::asciiLower(kit::Text::trimAsciiBlanks(std::string_view(type).substr(0, type.find(';')))) ==
        media);
  std::string_view rest = type;
  rest.remove_prefix(std::min(rest.size(), rest.find(';')));
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::string piece(kit::Text::trimAsciiBlanks(rest.substr(0, rest.find(';'))));
    rest.remove_prefix(std::min(rest.size(), rest.find(';')));
    std::string bare;
    for (const char c : vellacort::crypto::asciiLower(piece)) {
      if (c != ' ' && c != '\t' && c != '"') {
        bare += c;
      }
    }
    check(piece.empty() || bare == "charset=utf-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = text.find('\n');
  const std::string type(text.substr(0, feed));
  const std::string rest(feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1));

  service::Wire wire{.method = "POST",
                     .scheme = "https",
                     .host = std::string(service::Instagram::host),
                     .port = 443,
                     .path = service::Instagram::containerPath(),
                     .headers = {{"authorization", ""}, {"content-type", type}},
                     .body = rest,
                     .secret = "instagram"};
  const auto form = [&] {
    std::string out;
    for (const auto& [name, value] : service::Instagram::form(wire)) {
      out += name + "=" + value + "&";
    }
    return out;
  };
  const std::string read = outcome(form);
  check(read == outcome(form));
  if (read.starts_with("shown ")) {
    // Instagram's parameters come as a form or as JSON.
    const bool json =
        vellacort::crypto::asciiLower(kit::Text::trimAsciiBlanks(std::string_view(type).substr(0, type.find(';')))) ==
        "application/json";
    checkDeclared(wire, json ? "application/json" : "application/x-www-form-urlencoded");
  }
  const auto staged = [&] { return service::Instagram::render(wire).dump(); };
  check(outcome(staged) == outcome(staged));
  const auto published = [&] { return service::Instagram::renderPublish(wire).dump(); };
  check(outcome(published) == outcome(published));

  service::Wire mail{
      .method = "POST",
      .scheme = "https",
      .host = std::string(service::Mail::host),
      .port = 443,
      .path = std::string(service::Mail::sendPath),
      .headers = {{"authorization", ""}, {"content-type", type}},
      .body = nlohmann::json{{"raw", kit::Base64::encode(vellacort::crypto::Bytes(rest.begin(), rest.end()))}}.dump(),
      .secret = "gmail"};
  nlohmann::json fields;
  const auto render = [&] {
    fields = service::Mail::render(mail);
    return fields.dump();
  };
  const std::string shown = outcome(render);
  check(shown == outcome(render));
  if (shown.starts_with("shown ")) {
    checkDeclared(mail, "application/json");
    for (const char* key : {"to", "cc", "bcc"}) {
      check(!fields.contains(key) || !unseen(fields.at(key).get<std::string>(), false));
    }
    check(!unseen(fields.at("subject").get<std::string>(), true));
  }

  // Graph's mail, its body as given: shown by recipients that draw every
  // character they hold, and only when declared as JSON or not at all.
  service::Wire graph{.method = "POST",
                      .scheme = "https",
                      .host = "graph.microsoft.com",
                      .port = 443,
                      .path = "/v1.0/me/sendMail",
                      .headers = {{"authorization", ""}, {"content-type", type}},
                      .body = rest,
                      .secret = "outlook"};
  nlohmann::json mailed;
  const auto graphed = [&] {
    mailed = service::GraphMail::render(graph);
    return mailed.dump();
  };
  const std::string sent = outcome(graphed);
  check(sent == outcome(graphed));
  if (sent.starts_with("shown ") && !rest.empty()) {  // an empty body is no mail
    checkDeclared(graph, "application/json");
    for (const char* key : {"to", "cc", "bcc"}) {
      check(!mailed.contains(key) || !unseen(mailed.at(key).get<std::string>(), false));
    }
  }
  return 0;
}
