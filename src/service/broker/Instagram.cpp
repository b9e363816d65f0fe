#include "service/broker/Instagram.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/DeclaredType.hpp"
#include "service/broker/HostAscii.hpp"
#include "service/broker/JsonBody.hpp"
#include "service/broker/ShownBody.hpp"
#include "service/broker/UrlParts.hpp"

namespace vellacort::service::Instagram {
namespace {

constexpr std::string_view kDash = " \u2014 ";

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

// isParameterName is whether `name` is spelled as the Graph API's own
// names are: a-z and "_" only. Another spelling (image.url, " image_url",
// image_url[], a NUL inside) is one that some form readers fold into a
// real name, beside the real one the phone shows.
bool isParameterName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string valueOf(const std::map<std::string, std::string>& form, const std::string& name) {
  const auto found = form.find(name);
  if (found == form.end()) {
    return {};
  }
  // A direction control or a character drawn as nothing makes the caption
  // or the address the phone shows read as another.
  if (const auto unseen = kit::Controls::firstUnseen(found->second, name == "caption" || name == "alt_text")) {
    refuse(name + " holds " + kit::Controls::described(*unseen) +
           ", and with it what the phone shows can read as something else \xE2\x80\x94 write it without");
  }
  return found->second;
}

bool isApiHost(std::string_view name) {
  // A name with its root's dot is the same host to the resolver.
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  return std::find(std::begin(hosts), std::end(hosts), name) != std::end(hosts);
}

Pins pinsTo(std::string_view path) {
  return Pins{
      .hosts = {std::string(host)},
      .methods = {"POST"},
      .paths = {std::string(path)},
      .rules = {},
      .scheme = "https",
      .authKind = "header",
      .header = "authorization",
      .valueTemplate = "Bearer {value}",
  };
}

void recheck(const Wire& wire) { (void)form(wire); }

// isVersion is whether `segment` names a Graph API version: "v", digits,
// ".", digits.
bool isVersion(std::string_view segment) {
  const auto digits = [](std::string_view run) {
    return !run.empty() && std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto dot = segment.find('.');
  return segment.starts_with('v') && dot != std::string_view::npos && digits(segment.substr(1, dot - 1)) &&
         digits(segment.substr(dot + 1));
}

// at is whether `wire` POSTs to `edge` of the person's Instagram user, as
// the Graph API routes it: any version or none, "me" or the user's
// numeric id, on any host that serves the API, and what lies below it.
bool at(const Wire& wire, std::string_view edge) {
  if (wire.method != "POST" || wire.scheme != "https" || wire.port != 443 || !isApiHost(wire.host)) {
    return false;
  }
  const std::vector<std::string> segments = UrlParts::segments(wire.path);
  std::size_t next = !segments.empty() && isVersion(segments[0]) ? 1 : 0;
  if (segments.size() < next + 2) {
    return false;
  }
  const std::string& user = segments[next];
  const bool person =
      user == "me" || std::all_of(user.begin(), user.end(), [](char c) { return c >= '0' && c <= '9'; });
  return person && segments[next + 1] == edge;
}

// parametersOf reads a JSON body as the Graph API takes its parameters:
// one object whose members are texts, numbers, flags, or lists of those
// (a carousel's children), each as its text.
std::vector<std::pair<std::string, std::string>> parametersOf(const std::string& body) {
  if (body.empty()) {
    return {};
  }
  // Read first as the phone is shown a body, so a key given twice is
  // refused with its own sentence.
  (void)ShownBody::json(body);
  const auto read = JsonBody::read(body);
  if (!read || !read->is_object()) {
    refuse("the body is declared as JSON and is not one JSON object of parameters" + std::string(kDash) +
           "send the parameters as a JSON object or as a form");
  }
  const auto text = [](const nlohmann::json& value, const std::string& name) {
    if (value.is_string()) {
      return value.get<std::string>();
    }
    if (value.is_number() || value.is_boolean()) {
      return value.dump();
    }
    refuse(name + " is neither a text, a number nor a flag, and the phone would not show what the API reads of it" +
           std::string(kDash) + "send it as a text");
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : read->items()) {
    if (!value.is_array()) {
      out.emplace_back(name, text(value, name));
      continue;
    }
    std::vector<std::string> items;
    for (const auto& item : value) {
      items.push_back(text(item, name));
    }
    out.emplace_back(name, kit::Text::joined(items, ","));
  }
  return out;
}

// shownImage is an image's address as the phone shows it: a host written
// outside ASCII (or percent-encoded) in its ASCII form, the name it is
// looked up by, since a Cyrillic letter draws as the Latin one it mimics.
// The host is found as a browser finds it: after "//", up to the first
// "/", "\\", "?" or "#", after the last "@", before a port.
std::string shownImage(const std::string& address) {
  const auto slashes = address.find("//");
  if (slashes == std::string::npos) {
    return address;
  }
  const std::size_t start = slashes + 2;
  const std::size_t end = std::min(address.find_first_of("/\\?#", start), address.size());
  const auto at = address.rfind('@', end - 1);
  const std::size_t hostStart = at != std::string::npos && at >= start ? at + 1 : start;
  const std::string_view hostAndPort = std::string_view(address).substr(hostStart, end - hostStart);
  if (hostAndPort.starts_with('[')) {
    return address;  // an IP literal
  }
  const std::string_view host = hostAndPort.substr(0, hostAndPort.rfind(':'));
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '%'; })) {
    return address;
  }
  const std::string decoded = Ops::unquoteBytes(host);
  const auto ascii = kit::Utf8::isWellFormed(decoded) ? HostAscii::of(decoded) : std::nullopt;
  if (!ascii) {
    refuse("image_url names a host that is no name in ASCII (" + kit::Controls::oneLine(decoded) + ")" +
           std::string(kDash) + "write the host in ASCII");
  }
  return address.substr(0, hostStart) + *ascii + address.substr(hostStart + host.size());
}

std::string versioned(std::string_view below) { return "/" + std::string(version) + std::string(below); }

}  // namespace

std::string containerPath() { return versioned("/me/media"); }

std::string publishPath() { return versioned("/me/media_publish"); }

const NamedOp& container() {
  static const NamedOp op{
      .name = "instagram.container",
      .credential = "instagram",
      .pins = pinsTo(containerPath()),
      .render = &render,
      .recheck = &recheck,
      .showBody = false,
      .about = "stage an image for Instagram \xE2\x80\x94 nothing is public yet",
      .where = [](const Wire& wire) { return at(wire, "media"); },
  };
  return op;
}

const NamedOp& publish() {
  static const NamedOp op{
      .name = "instagram.publish",
      .credential = "instagram",
      .pins = pinsTo(publishPath()),
      .render = &renderPublish,
      .recheck = &recheck,
      .showBody = false,
      .about = "publish a staged Instagram post \xE2\x80\x94 this one is public",
      .where = [](const Wire& wire) { return at(wire, "media_publish"); },
  };
  return op;
}

std::map<std::string, std::string> form(const Wire& wire) {
  // The body is a form only when it goes out as one; the API reads any
  // other body its own way, and the phone would show what it does not read.
  const auto declared = wire.headers.find("content-type");
  const bool json =
      declared != wire.headers.end() &&
      crypto::asciiLower(kit::Text::trimAsciiBlanks(
          std::string_view(declared->second).substr(0, declared->second.find(';')))) == "application/json";
  DeclaredType::require(
      wire, {.api = "the Graph API",
             .media = json ? "application/json" : "application/x-www-form-urlencoded",
             .shape = json ? "the JSON" : "the form",
             .otherwise = json ? "or as application/x-www-form-urlencoded, or put the parameters in the url's query"
                               : "or as application/json, or put the parameters in the url's query",
             .untypedReads = false});
  const auto question = wire.path.find('?');
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(wire.path).substr(question + 1);
  auto pairs = Ops::parseQSL(query);
  for (auto& pair : json ? parametersOf(wire.body) : Ops::parseQSL(wire.body)) {
    pairs.push_back(std::move(pair));
  }
  std::map<std::string, std::string> out;
  for (auto& [name, value] : pairs) {
    if (!isParameterName(name)) {
      refuse(nlohmann::json(name).dump() +
             " is not a Graph API parameter name, and a form reader may fold it into one beside the name the phone "
             "shows" +
             std::string(kDash) + "write each name in a to z and _ only");
    }
    if (out.contains(name)) {
      refuse(name + " is given twice, and two spellings of one parameter are two different posts");
    }
    out.emplace(std::move(name), std::move(value));
  }
  if (out.contains(std::string(tokenParameter))) {
    refuse(
        "there is an access_token in this request. The credential is the broker's to attach, and Meta would prefer "
        "yours over the one on the screen \xE2\x80\x94 take it out and send the authorization header empty");
  }
  return out;
}

nlohmann::json render(const Wire& wire) {
  const auto parameters = form(wire);
  nlohmann::json fields = nlohmann::json::object();
  fields["platform"] = "Instagram";
  const std::string image = shownImage(Ops::oneLine(valueOf(parameters, "image_url")));
  const std::string mediaType = valueOf(parameters, "media_type");
  if (std::any_of(mediaType.begin(), mediaType.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // Unicode's case folding takes letters outside ASCII to ASCII ones (a
    // long s to S), and the API need not: the kind of post would be read
    // two ways.
    refuse("media_type holds a letter outside ASCII, which readers fold differently" + std::string(kDash) +
           "write it in ASCII, as IMAGE or CAROUSEL");
  }
  if (crypto::asciiUpper(mediaType) == "CAROUSEL") {
    const std::string children = valueOf(parameters, "children");
    std::int64_t slides = 0;
    std::size_t start = 0;
    while (start <= children.size()) {
      const auto comma = children.find(',', start);
      const auto end = comma == std::string::npos ? children.size() : comma;
      slides += end > start ? 1 : 0;
      start = end + 1;
    }
    if (slides == 0) {
      refuse("a carousel names the containers it is made of");
    }
    fields["note"] = "the carousel itself, " + std::to_string(slides) +
                     " slides \xE2\x80\x94 staged, and not public until it is published";
    fields["slides"] = slides;
  } else {
    if (image.empty()) {
      refuse("this op stages an image post: it wants an image_url, or a CAROUSEL naming its children");
    }
    fields["media"] = nlohmann::json::array({image});
    const std::string item = crypto::asciiLower(valueOf(parameters, "is_carousel_item"));
    fields["note"] = item == "true" || item == "1"
                         ? "one slide of a carousel \xE2\x80\x94 staged on its own, and publishable by nothing but the "
                           "carousel"
                         : "staged \xE2\x80\x94 nothing is public until it is published";
  }
  if (std::string caption = Ops::text(valueOf(parameters, "caption")); !caption.empty()) {
    fields["text"] = std::move(caption);
  }
  if (std::string alt = Ops::oneLine(valueOf(parameters, "alt_text")); !alt.empty()) {
    fields["alt_text"] = std::move(alt);
  }
  return fields;
}

nlohmann::json renderPublish(const Wire& wire) {
  const auto parameters = form(wire);
  const std::string id = Ops::oneLine(valueOf(parameters, "creation_id"));
  if (id.empty()) {
    refuse("a publish names the container it publishes");
  }
  return {{"platform", "Instagram"}, {"note", "this is the step that makes the post public"}, {"container", id}};
}

}  // namespace vellacort::service::Instagram
