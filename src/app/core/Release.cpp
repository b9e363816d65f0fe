#include "app/core/Release.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/core/Updates.hpp"
#include "kit/Controls.hpp"
#include "kit/JsonValues.hpp"

namespace vellacort::app {
namespace {

constexpr std::string_view kScheme = "https://";
// kMaxURL keeps a package address to what any server takes; the feed is
// outside input, and the address goes on to the network and into ".sig".
constexpr std::size_t kMaxURL = 2048;

// isPackageURL holds for an address whose scheme is exactly "https", with a
// host, and nothing libcurl would read another way: no blanks or control
// characters, no bytes beyond ASCII, no fragment (never sent, so the
// signature's address would not be the package's own plus ".sig").
bool isPackageURL(std::string_view url) {
  if (url.size() > kMaxURL || !url.starts_with(kScheme)) {
    return false;
  }
  const std::string_view rest = url.substr(kScheme.size());
  const auto hostEnd = rest.find_first_of("/?");
  if (hostEnd == 0 || rest.empty()) {
    return false;
  }
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '#'; });
}

}  // namespace

std::optional<Release> Release::from(const nlohmann::json& object) {
  namespace values = kit::JsonValues;
  const std::string* version = values::text(object, "version");
  const nlohmann::json* pkg = values::object(object, "pkg");
  if (version == nullptr || !Updates::parts(*version) || pkg == nullptr) {
    return std::nullopt;
  }
  const std::string* url = values::text(*pkg, "url");
  const auto bytes = values::whole(*pkg, "bytes");
  const std::string* sha256 = values::text(*pkg, "sha256");
  if (url == nullptr || !isPackageURL(*url) || !bytes || *bytes < 1 || sha256 == nullptr || sha256->size() != 64) {
    return std::nullopt;
  }
  Release release;
  release.version = *version;
  release.build = values::whole(object, "build").value_or(0);
  release.date = values::textOr(object, "date", "");
  // The notes are the host's words shown on one line or three: what would
  // turn the rest around (a direction override) or hide in it goes, as it
  // does from a phone's name.
  release.notes = kit::Controls::oneLine(values::textOr(object, "notes", ""));
  release.pkg = *url;
  release.bytes = *bytes;
  release.sha256 = *sha256;
  std::transform(release.sha256.begin(), release.sha256.end(), release.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return release;
}

}  // namespace vellacort::app
