#pragma once
// Profile is the person's writing-style profile as the scorer uses it, and
// the reader that takes it out of the profile's JSON object. The profile is
// fitted outside this system: per feature bin and per vocabulary token it
// counts how often the owner ("plomi") and everyone else ("other") wrote
// it, a small linear stacker combines three families of log-likelihood
// ratios, two cuts turn a score into a verdict, and check rows hold real
// messages with the score the fitter gave them, so this scorer can prove it
// agrees before it is trusted.
//
// The reader never repairs a value: the first fault throws a ScoringError
// with its sentence, and no partial profile comes out. Parsing the bytes
// (size, duplicate keys, nesting) is the profile checks' job; every number
// reaching here is therefore finite.
//
// Plain values, never changed after reading; any number of threads may
// read one profile at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/tripwire/ScoringError.hpp"

namespace vellacort::service::Scoring {

// Number is a JSON number as it was written: `whole` for an integer with no
// fraction and no exponent, `real` for anything else. A whole never equals
// a real, so burst lengths of 2 and 2.0 give different features. Integers
// past the signed 64-bit range read as real.
struct Number {
  std::variant<std::int64_t, double> value{std::int64_t{0}};

  static Number whole(std::int64_t n) { return Number{n}; }
  static Number real(double d) { return Number{d}; }
  bool isWhole() const { return std::holds_alternative<std::int64_t>(value); }
  // asDouble is the number as a double, whichever way it was written.
  double asDouble() const;

  // from reads a JSON number, or gives nothing for any other value and for
  // no value at all (nullptr). Booleans are not numbers.
  static std::optional<Number> from(const nlohmann::json* value);

  bool operator==(const Number&) const = default;
};

// Message is one message as the scorer sees it.
struct Message {
  double ts = 0;                       // when it was sent, epoch seconds
  std::string text;                    // its text, UTF-8
  std::optional<double> gap;           // seconds since the sender's previous message
  Number burstlen = Number::whole(1);  // messages in its burst
  Number pos = Number::whole(0);       // its place in the burst

  // from reads a check row's message object: nothing when `value` is no
  // object or lacks "text" or "ts"; throws when a field has the wrong type.
  static std::optional<Message> from(const nlohmann::json* value);
};

// Cell is a pair of counts: among the owner's messages and among others'.
struct Cell {
  double plomi = 0;
  double other = 0;
  bool operator==(const Cell&) const = default;
};

// Table is one feature's bins, with the column sums the scorer needs on
// every message worked out once when the profile is read.
struct Table {
  std::map<std::string, Cell, std::less<>> cells;
  Cell sums;
};

struct Model {
  std::unordered_map<std::string, Table> bins;                 // feature name to its bins
  std::unordered_map<std::string, std::optional<Cell>> vocab;  // token to counts; no cell: listed, no counts
  Cell totals;                                                 // the token totals of the two columns
};

// Stacker combines the three family scores; entry i of each list belongs to
// family i (0 timing, 1 style, 2 vocabulary). Entries past the third are
// kept and never used.
struct Stacker {
  std::vector<double> w;
  double b = 0;
  std::vector<double> mean;
  std::vector<double> std;
};

// Cuts are the verdict's thresholds; nothing requires no < yes.
struct Cuts {
  double no = 0;
  double yes = 0;
};

// Check is one check row: a message and what the fitter made of it.
struct Check {
  Message msg;
  std::optional<std::map<std::string, std::string>> feats;  // none when the row gives none
  double score = 0;                                         // NaN when the row gives no number
};

struct Profile {
  std::string fitted;                // when it was fitted, as written; "" when absent
  std::vector<std::string> senders;  // whose messages it describes
  std::int64_t messages = 0;         // how many messages it was fitted on
  Model model;
  Stacker stacker;
  Cuts cuts;
  std::vector<Check> checks;  // at least one

  // from reads the profile's JSON object, or throws a ScoringError with the
  // sentence of the first fault.
  static Profile from(const nlohmann::json& object);

  // number reads `value` as a double, or throws "that profile does not
  // score: <path> is not a number".
  static double number(const nlohmann::json* value, const std::string& path);
  // cell reads an object of two numbers "plomi" and "other" at `path`.
  static Cell cell(const nlohmann::json* value, const std::string& path);
  // readModel, readStacker and readCuts read the three sections.
  static Model readModel(const nlohmann::json* value);
  static Stacker readStacker(const nlohmann::json* value);
  static Cuts readCuts(const nlohmann::json* value);
};

// kNotText stands in for a check row's feature value that is not text; no
// computed value can equal it, so the row fails verification on that name.
inline const std::string kNotText = std::string(1, '\0') + "not text";

}  // namespace vellacort::service::Scoring
