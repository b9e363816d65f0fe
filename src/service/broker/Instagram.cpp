#include "service/broker/Instagram.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/DeclaredType.hpp"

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
  };
  return op;
}

std::map<std::string, std::string> form(const Wire& wire) {
  // The body is a form only when it goes out as one; the API reads any
  // other body its own way, and the phone would show what it does not read.
  DeclaredType::require(wire, {.api = "the Graph API",
                               .media = "application/x-www-form-urlencoded",
                               .shape = "the form",
                               .otherwise = "or put the parameters in the url's query",
                               .untypedReads = false});
  const auto question = wire.path.find('?');
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(wire.path).substr(question + 1);
  auto pairs = Ops::parseQSL(query);
  for (auto& pair : Ops::parseQSL(wire.body)) {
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
  const std::string image = Ops::oneLine(valueOf(parameters, "image_url"));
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
