#include "service/broker/Mime.hpp"

#include <algorithm>

#include "kit/Base64.hpp"
#include "kit/QuotedPrintable.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/broker/Charsets.hpp"

namespace vellacort::service {
namespace {

constexpr std::size_t npos = std::string_view::npos;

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
    if (colon == npos) {
      payloadFrom(at);
      return part;
    }
    const std::string_view name = raw.substr(0, colon);
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x21 || byte > 0x7E) {
        payloadFrom(at);
        return part;
      }
    }
    std::string_view value = raw.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    current = Header{std::string(name), kit::Utf8::wellFormed(value)};
    at = line.next;
  }
  flush();
  return part;
}

std::optional<std::string> MIMEPart::header(std::string_view name) const {
  const std::string wanted = Charsets::lower(name);
  for (const auto& header : headers) {
    if (Charsets::lower(header.name) == wanted) {
      return header.value;
    }
  }
  return std::nullopt;
}

MIMEPart::ContentType MIMEPart::contentType() const {
  ContentType plain{"text", "plain", {}};
  const auto value = header("content-type");
  if (!value) {
    return plain;
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = *value;
  while (true) {
    const auto semicolon = rest.find(';');
    pieces.push_back(rest.substr(0, semicolon));
    if (semicolon == npos) {
      break;
    }
    rest.remove_prefix(semicolon + 1);
  }
  const std::string media = Charsets::lower(kit::Text::trimAsciiBlanks(pieces[0]));
  const auto slash = media.find('/');
  if (slash == npos || slash == 0 || slash + 1 == media.size()) {
    return plain;
  }
  ContentType type{media.substr(0, slash), media.substr(slash + 1), {}};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const auto equals = piece.find('=');
    if (equals == npos || equals == 0 || equals + 1 == piece.size()) {
      continue;
    }
    std::string_view parameter = kit::Text::trimAsciiBlanks(piece.substr(equals + 1));
    if (parameter.size() >= 2 && parameter.front() == '"' && parameter.back() == '"') {
      parameter = parameter.substr(1, parameter.size() - 2);
    }
    type.params[Charsets::lower(kit::Text::trimAsciiBlanks(piece.substr(0, equals)))] = std::string(parameter);
  }
  return type;
}

bool MIMEPart::isAttachment() const {
  return Charsets::lower(kit::Text::trimAsciiBlanks(header("content-disposition").value_or("")))
      .starts_with("attachment");
}

std::vector<MIMEPart> MIMEPart::parts() const {
  std::vector<MIMEPart> out;
  if (depth >= kMaxDepth) {
    return out;
  }
  const ContentType type = contentType();
  const auto boundary = type.params.find("boundary");
  if (type.type != "multipart" || boundary == type.params.end() || boundary->second.empty()) {
    return out;
  }
  const std::string delimiter = "--" + boundary->second;
  const std::span<const std::uint8_t> data(payload);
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
      if (closing || onlyBlanks(after)) {
        if (open) {
          std::size_t end = line.start;
          if (end > opened && data[end - 1] == '\n') {
            --end;
            if (end > opened && data[end - 1] == '\r') {
              --end;
            }
          }
          out.push_back(parse(data.subspan(opened, end - opened), depth + 1));
          if (out.size() == kMaxParts) {
            return out;
          }
        }
        open = !closing;
        opened = line.next;
      }
    }
    at = line.next;
  }
  return out;
}

std::vector<std::uint8_t> MIMEPart::decodedPayload() const {
  const std::string encoding =
      Charsets::lower(kit::Text::trimAsciiBlanks(header("content-transfer-encoding").value_or("")));
  if (encoding == "base64") {
    return kit::Base64::decodeLenient(kit::Utf8::wellFormed(asText(payload)));
  }
  if (encoding == "quoted-printable") {
    return kit::QuotedPrintable::decode(payload);
  }
  return payload;
}

std::optional<std::string> MIMEPart::textContent() const {
  const auto params = contentType().params;
  const auto charset = params.find("charset");
  const Charset named = Charsets::named(Charsets::lower(charset == params.end() ? "ascii" : charset->second));
  return Charsets::decode(decodedPayload(), named, true);
}

std::optional<MIMEPart> MIMEPart::body(std::string_view subtype) const {
  if (isAttachment()) {
    return std::nullopt;
  }
  const ContentType type = contentType();
  if (type.type == "text") {
    return type.subtype == subtype ? std::optional<MIMEPart>(*this) : std::nullopt;
  }
  if (type.type != "multipart") {
    return std::nullopt;
  }
  const std::vector<MIMEPart> all = parts();
  if (all.empty()) {
    return std::nullopt;
  }
  if (type.subtype == "related") {
    const MIMEPart* chosen = &all.front();
    if (const auto start = type.params.find("start"); start != type.params.end()) {
      for (const auto& part : all) {
        if (part.header("content-id") == start->second) {
          chosen = &part;
          break;
        }
      }
    }
    return chosen->body(subtype);
  }
  for (const auto& part : all) {
    if (auto found = part.body(subtype)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace vellacort::service
