/*
 * Turns envelopes into JSON and back along two paths, and builds the errors that the stricter path
 * throws. fromJson parses text and hands the object to fromObject, which reports a defect as a
 * SealedError; from_json reads an envelope kept inside another JSON value and lets nlohmann's
 * errors through. Both writers go through asDictionary, so a new field has to be added there and
 * in both readers.
 */
#include "kit/CloudEnvelope.hpp"

#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"

namespace vellacort::kit {

SealedError::SealedError(Case c, std::string payload, const std::string& sentence)
    : std::runtime_error(sentence), case_(c), payload_(std::move(payload)) {}

SealedError SealedError::malformed(const std::string& payload) {
  return SealedError(Case::malformed, payload, "not a usable envelope: " + payload);
}

SealedError SealedError::tooLarge() {
  return SealedError(Case::tooLarge, "", "the payload does not fit the largest bucket");
}

SealedError SealedError::refused() { return SealedError(Case::refused, "", "the box did not open"); }

CloudEnvelope::CloudEnvelope(std::string kind, std::string id, std::string enc, std::string box)
    : v(2), kind(std::move(kind)), id(std::move(id)), enc(std::move(enc)), box(std::move(box)) {}

CloudEnvelope CloudEnvelope::fromObject(const nlohmann::json& object) {
  if (!object.is_object()) {
    throw SealedError::malformed(SealedError::kFieldMissing);
  }
  // JSON numbers compare by value, so 2.0 passes as well as 2, while the text "2" fails the number
  // test. That is why the result gets a plain 2 below instead of the value read.
  const auto v = object.find("v");
  // Only the number 2 is an envelope this build can open.
  if (v == object.end() || !v->is_number() || *v != 2) {
    throw SealedError::malformed(SealedError::kFieldMissing);
  }
  const auto text = [&object](const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
      throw SealedError::malformed(SealedError::kFieldMissing);
    }
    return it->get<std::string>();
  };
  CloudEnvelope out;
  out.v = 2;
  out.kind = text("kind");
  out.id = text("id");
  out.enc = text("enc");
  out.box = text("box");
  return out;
}

CloudEnvelope CloudEnvelope::fromJson(std::string_view text) {
  nlohmann::json object;
  try {
    object = JsonReader::read(text);
  } catch (const JsonReadError&) {
    throw SealedError::malformed(SealedError::kNotAnObject);
  }
  // A text such as [1] parses without error, so it is caught here; fromObject would blame a
  // missing field instead.
  if (!object.is_object()) {
    throw SealedError::malformed(SealedError::kNotAnObject);
  }
  return fromObject(object);
}

nlohmann::json CloudEnvelope::asDictionary() const {
  return nlohmann::json{{"v", v}, {"kind", kind}, {"id", id}, {"enc", enc}, {"box", box}};
}

std::string CloudEnvelope::json() const {
  try {
    return JsonWriter::write(asDictionary());
  } catch (const JsonWriterError&) {
    // A reader given this fallback fails in fromObject, since "v" is missing.
    return "{}";
  }
}

void to_json(nlohmann::json& out, const CloudEnvelope& envelope) { out = envelope.asDictionary(); }

void from_json(const nlohmann::json& in, CloudEnvelope& envelope) {
  // get would cut a fraction off, reading 2.7 as 2, so a number that is not whole is turned away
  // first.
  if (!in.at("v").is_number_integer()) {
    throw nlohmann::json::type_error::create(302, "\"v\" must be a whole number", &in);
  }
  envelope.v = in.at("v").get<std::int64_t>();
  envelope.kind = in.at("kind").get<std::string>();
  envelope.id = in.at("id").get<std::string>();
  envelope.enc = in.at("enc").get<std::string>();
  envelope.box = in.at("box").get<std::string>();
}

}  // namespace vellacort::kit
