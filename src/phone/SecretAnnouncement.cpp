/*
 * Puts announced secrets into two forms: a JSON object for one entry, and a single fingerprint for
 * a whole list. For the fingerprint each entry becomes one line of text, the line's canonical
 * composition serves as its sort key, and the sorted lines are joined and hashed.
 */
#include "phone/SecretAnnouncement.hpp"

#include <algorithm>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "crypto/SecureBytes.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/Text.hpp"

namespace vellacort::phone {
namespace {

constexpr char kUnit = '\x1F';    // between the fields of one line
constexpr char kRecord = '\x1E';  // between lines

// The rules field is written even when there are no rules, while an optional member adds a field
// only when set, its leading letter telling which one it is. Two rules come out as
// "h1|GET|/x;h2|GET|/y".
std::string line(const SecretAnnouncement& a) {
  std::string out = a.name + kUnit + a.kind + kUnit + kit::Text::joined(a.hosts, ",") + kUnit;
  for (std::size_t i = 0; i < a.rules.size(); ++i) {
    const auto& rule = a.rules[i];
    out.append(i == 0 ? "" : ";")
        .append(kit::Text::joined(rule.hosts, ","))
        .append("|")
        .append(kit::Text::joined(rule.methods, ","))
        .append("|")
        .append(kit::Text::joined(rule.paths, ","));
  }
  if (a.signedInAt) {
    out.append(1, kUnit).append("s").append(std::to_string(*a.signedInAt));
  }
  if (a.expiresBy) {
    out.append(1, kUnit).append("e").append(std::to_string(*a.expiresBy));
  }
  if (a.userAgent) {
    out.append(1, kUnit).append("u").append(*a.userAgent);
  }
  return out;
}

// composed gives `text` in Unicode canonical composition, whose UTF-8
// bytes sort as its scalar values do; the text itself when ICU cannot.
std::string composed(const std::string& text) {
  // ICU calls do nothing once the status holds a failure, so it must start as success. The
  // instance belongs to ICU and is not freed here.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) {
    return text;
  }
  const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) {
    return text;
  }
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace

nlohmann::json SecretAnnouncement::asDictionary() const {
  nlohmann::json out = {{"name", name}, {"kind", kind}, {"hosts", hosts}};
  if (!rules.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& rule : rules) {
      list.push_back(rule.asDictionary());
    }
    out["rules"] = std::move(list);
  }
  if (signedInAt) {
    out["signed_in_at"] = *signedInAt;
  }
  if (expiresBy) {
    out["expires_by"] = *expiresBy;
  }
  if (userAgent) {
    out["user_agent"] = *userAgent;
  }
  return out;
}

std::string SecretAnnouncement::digest(const std::vector<SecretAnnouncement>& announcements) {
  std::vector<std::pair<std::string, std::string>> lines;  // (sort key, line)
  lines.reserve(announcements.size());
  for (const auto& announcement : announcements) {
    std::string text = line(announcement);
    // std::move is only a cast here: composed has read the text and returned its own string before
    // the pair takes the text over.
    lines.emplace_back(composed(text), std::move(text));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The hash covers the lines' original bytes; the composed form decides nothing but their
    // order.
    all.append(i == 0 ? "" : std::string(1, kRecord)).append(lines[i].second);
  }
  return kit::Fingerprint::of(crypto::bytesOf(all));
}

}  // namespace vellacort::phone
