/*
 * Converts sides and kinds to their record words and back, and builds and takes apart record
 * names. The toString switches hold the words; the parsers, name and id all go through them, so a
 * word is changed in one place. Nothing here keeps state.
 */
#include "kit/Cloud.hpp"

#include <cstddef>

namespace vellacort::kit::Cloud {
namespace {

// kPhoneSuffix is "-" and the first nine characters of a phone's key
// fingerprint, which the service appends to an id to name one phone's copy.
constexpr std::size_t kPhoneSuffix = 10;

// UTF-8 continuation bytes have the form 10xxxxxx: of 0xC3 0xA9, the first byte starts a scalar
// and the second does not.
bool startsScalar(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    count += startsScalar(byte) ? 1 : 0;
  }
  return count;
}

// withoutLastScalars drops the last `count` scalars of `text`.
std::string_view withoutLastScalars(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  while (count > 0 && end > 0) {
    --end;
    // Counting at the first byte of a scalar makes the cut fall in front of a whole one.
    if (startsScalar(text[end])) {
      --count;
    }
  }
  return text.substr(0, end);
}

}  // namespace

std::string_view toString(Side side) {
  switch (side) {
    case Side::phone:
      return "phone";
    case Side::mac:
      return "mac";
  }
  return "";
}

std::string_view toString(Kind kind) {
  switch (kind) {
    case Kind::card:
      return "card";
    case Kind::call:
      return "call";
    case Kind::reply:
      return "reply";
    case Kind::notify:
      return "notify";
    case Kind::nudge:
      return "nudge";
    case Kind::claim:
      return "claim";
  }
  return "";
}

std::optional<Side> parseSide(std::string_view text) {
  for (const Side side : {Side::phone, Side::mac}) {
    if (text == toString(side)) {
      return side;
    }
  }
  return std::nullopt;
}

std::optional<Kind> parseKind(std::string_view text) {
  // A new kind must be added to this list as well, or its word is written but not read back.
  for (const Kind kind : {Kind::card, Kind::call, Kind::reply, Kind::notify, Kind::nudge, Kind::claim}) {
    if (text == toString(kind)) {
      return kind;
    }
  }
  return std::nullopt;
}

std::string name(Kind kind, std::string_view id) {
  std::string out(toString(kind));
  out += '-';
  out += id;
  return out;
}

std::optional<std::string> id(std::string_view name, Kind kind) {
  const std::string prefix = std::string(toString(kind)) + "-";
  if (!name.starts_with(prefix)) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(prefix.size());
  // For notify-r7-abcdefghi the rest has 12 scalars, and dropping 10 leaves r7. With exactly 10
  // the id would be empty.
  if (scalarCount(rest) <= kPhoneSuffix) {
    return std::nullopt;
  }
  return std::string(withoutLastScalars(rest, kPhoneSuffix));
}

std::optional<std::string> requestID(std::string_view name) { return id(name, Kind::notify); }

}  // namespace vellacort::kit::Cloud
