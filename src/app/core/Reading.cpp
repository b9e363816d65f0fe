/*
 * Turns one journal line into the clock, raw text and sentence a person reads. `Reading::of`
 * splits the line into words, takes the third as the event and parses the rest into a map of
 * fields. `say` then picks a sentence by the event, handing the larger families to `cloud`,
 * `recovery` and `saved`; when none of them knows the event, the raw words stand in. The helpers
 * only read the map and keep no changing state, so lines can be read in any order.
 */
#include "app/core/Reading.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "app/core/ChildEnding.hpp"
#include "app/core/ClientNames.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Text.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::app {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

// The journal writes the date "yyyy-MM-dd" and the time "HH:mm:ss"; words of
// other lengths mean the line is not a journal line.
constexpr std::size_t kDateLength = 10;
constexpr std::size_t kTimeLength = 8;
// Cuts both a line's own time and the end of a recovery pause, so the two show in the same form.
constexpr std::size_t kClockLength = 5;  // "HH:mm"
constexpr std::int64_t kAnHour = 3600;

// The views point into `line`, so they hold only while its text lives. Runs of spaces give no
// empty words: "a  b" gives "a" and "b".
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    // After the last space `find` gives npos, which `min` turns into the end of the line.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) {
      out.push_back(line.substr(at, end - at));
    }
    at = end + 1;
  }
  return out;
}

// isKey: `word` may name a field: lower-case letters, digits and "-" or "_".
bool isKey(std::string_view word) {
  // The empty word is turned down here, so "=x" begins no field and joins the value before it.
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

using Words = std::vector<std::string_view>::const_iterator;

// fieldsOf reads the fields of the words [from, to). The journal quotes no
// value, so a word that does not begin a field is the previous value's next
// word (a reason of several words).
Fields fieldsOf(Words from, Words to) {
  Fields fields;
  // Points at the value being built. A std::map never moves its entries, so the pointer stays good
  // while later fields are added.
  std::string* value = nullptr;
  for (; from != to; ++from) {
    const std::string_view word = *from;
    const std::size_t equals = word.find('=');
    // Only the part before the first "=" must look like a key. "why=disk is full" gives one field,
    // "disk is full", while "why=bad a=b" gives two, since "a" may name a field.
    if (equals != std::string_view::npos && isKey(word.substr(0, equals))) {
      // A key seen twice keeps its last value, and words that follow continue that one.
      value = &(fields[std::string(word.substr(0, equals))] = std::string(word.substr(equals + 1)));
    } else if (value != nullptr) {
      // A value that began empty gets no leading space: "why= gone" reads as "gone".
      if (!value->empty()) {
        value->push_back(' ');
      }
      value->append(word);
    }
  }
  return fields;
}

// field is the value under `key`, nothing when it is missing, empty or "-"
// (the journal's word for none).
std::optional<std::string> named(const Fields& fields, std::string_view key) {
  const auto found = fields.find(key);
  // Callers can thus treat "client=-" and a line with no client alike, and fall back to a general
  // word.
  if (found == fields.end() || found->second.empty() || found->second == "-") {
    return std::nullopt;
  }
  return found->second;
}

// Compares the stored text exactly, unlike `named`, so a missing key matches no value, not even an
// empty one.
bool is(const Fields& fields, std::string_view key, std::string_view value) {
  const auto found = fields.find(key);
  return found != fields.end() && found->second == value;
}

// A missing field and one that is not a number both give 0, so a caller that must tell them from a
// real 0 has to look at the field itself.
std::int64_t wholeOr0(const Fields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) {
    return 0;
  }
  return platform::Decimal::readSigned(found->second).value_or(0);
}

// list joins names as "a", "a and b", "a, b and c".
std::string list(const std::vector<std::string>& names) {
  if (names.size() < 2) {
    return names.empty() ? std::string() : names.front();
  }
  // The last name is left out of the comma list because "and" joins it: three names give "a, b"
  // and then " and c".
  const std::vector<std::string> head(names.begin(), names.end() - 1);
  return kit::Text::joined(head, ", ") + " and " + names.back();
}

std::string duration(std::int64_t seconds) {
  if (seconds >= kAnHour) {
    return "an hour";
  }
  // Whole minutes, rounded down but never below one: 150 seconds read "2 min", while 30 or 0 read
  // "1 min".
  return std::to_string(std::max<std::int64_t>(seconds / 60, 1)) + " min";
}

// The words start with a space because `allowanceEnded` puts them straight after "time with" and
// the credential. A missing or unknown "why" gives the bare " ended", so a new reason still reads
// as a sentence.
std::string ending(const Fields& fields) {
  static const std::map<std::string, std::string, std::less<>> kEndings = {
      {"expired", " ran out"},
      {"lock", " ended when this computer locked"},
      {"sleep", " ended when this computer went to sleep"},
      {"session", " ended with the agent's session"},
      {"stopped", " ended when Vellacort stopped"},
      {"replaced", " was replaced by a newer one"},
      {"withdrawn", " ended along with the request it came with"},
      {"forgotten", " ended when the phone that granted it was forgotten"},
      {"recovered", " ended when the phone that granted it was replaced with a recovery code"},
  };
  const auto why = fields.find("why");
  if (why == fields.end()) {
    return " ended";
  }
  const auto found = kEndings.find(why->second);
  return found == kEndings.end() ? " ended" : found->second;
}

// Prefers the names under "added" and falls back to the number under "count" when no name is
// there. "added=a,,b" gives "Your phone added a and b", as empty pieces are skipped.
std::string secrets(const Fields& fields) {
  std::vector<std::string> added;
  if (const auto found = fields.find("added"); found != fields.end()) {
    std::string_view rest = found->second;
    while (true) {
      const std::size_t comma = rest.find(',');
      // With no comma left, `comma` is npos and `substr` takes all the rest, so the last name is
      // added before the loop ends.
      if (const auto name = rest.substr(0, comma); !name.empty()) {
        added.emplace_back(name);
      }
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
  }
  if (!added.empty()) {
    return "Your phone added " + list(added);
  }
  const std::int64_t count = wholeOr0(fields, "count");
  return "Your phone listed " + std::to_string(count) + (count == 1 ? " secret" : " secrets");
}

// Each of `credential` and `who` may be missing, so there is a sentence for every pairing rather
// than a gap in one.
std::string approved(const Fields& fields, const std::optional<std::string>& credential,
                     const std::optional<std::string>& who) {
  // Tested first, because under an allowance the credential went out without a fresh approval, and
  // "You approved" would tell the person of an act they did not do this time.
  if (is(fields, "road", "allowance")) {
    return credential.value_or("A credential") + " went out for " + who.value_or("an agent") +
           " in the time you allowed";
  }
  if (credential && who) {
    return "You approved " + *credential + " for " + *who;
  }
  if (credential) {
    return "You approved " + *credential;
  }
  if (who) {
    return "You approved what " + *who + " asked for";
  }
  return "You approved a request";
}

std::string allowanceEnded(const Fields& fields, const std::optional<std::string>& credential,
                           const std::optional<std::string>& who) {
  const std::string what = credential.value_or("a credential");
  // "why=phone" is the person's own act, so it gets a sentence with "You" here; the other reasons
  // are worded by `ending`, which has no entry for it.
  if (is(fields, "why", "phone")) {
    return "You ended " + (who ? *who + "'s" : std::string("the")) + " time with " + what + " from your phone";
  }
  // With a client "X" and "why=expired" this gives "X's time with a credential ran out" when the
  // line names no credential.
  return (who ? *who + "'s" : std::string("The")) + " time with " + what + ending(fields);
}

// textOr is the value under `key`, or `fallback` when there is none.
std::string textOr(const Fields& fields, std::string_view key, std::string_view fallback) {
  return named(fields, key).value_or(std::string(fallback));
}

// because is ": " and the line's reason, or nothing when it gives none.
std::string because(const Fields& fields) {
  const auto why = named(fields, "why");
  return why ? ": " + *why : std::string();
}

// Words the refusal by its "why". An unknown or missing reason gets the general sentence, so a new
// one still shows as a refusal.
std::string socketRefused(const Fields& fields) {
  const std::string why = textOr(fields, "why", "");
  if (why == "uid") {
    return "Another account tried the socket, and could not";
  }
  if (why == "full") {
    return "The socket had no room left, so a connection was turned away";
  }
  if (why == "process") {
    return "One program held too many connections, so another was turned away";
  }
  if (why == "silent") {
    return "A connection that said nothing made way for a new one";
  }
  return "Something was refused at the socket";
}

// cloud words each line of the cloud road by the field that tells its kind.
std::string cloud(const Fields& fields) {
  // The first test that matches words the line, so the order below decides for a line that holds
  // several of these fields. "state" is tested before the others.
  const std::string state = textOr(fields, "state", "");
  if (state == "up") {
    return "Your phone can reach this computer through the cloud folder";
  }
  if (state == "down") {
    return "The cloud folder cannot be reached" + because(fields);
  }
  // `named` asks only whether the field is there; the number is read apart, so a "skipped" that is
  // no number still gets this sentence, with 0 files.
  if (named(fields, "skipped")) {
    const std::int64_t skipped = wholeOr0(fields, "skipped");
    return std::to_string(skipped) + (skipped == 1 ? " file" : " files") + " in the cloud folder were passed over, " +
           textOr(fields, "first", "one") + " first" + because(fields);
  }
  if (const auto repaired = named(fields, "repaired")) {
    return *repaired + " in the cloud folder was mended" + because(fields);
  }
  if (named(fields, "push")) {
    return "Your phone will not be woken through the cloud folder" + because(fields);
  }
  if (is(fields, "left", "full")) {
    return "Too many messages waited for the cloud folder, so the oldest was dropped";
  }
  // Stands before the test for "record", so a line with both fields reads as a failure and not as
  // a message that was put in the folder.
  if (const auto failed = named(fields, "failed")) {
    return "A message for your phone could not be put in the cloud folder: " + *failed;
  }
  if (named(fields, "record")) {
    return "A message for your phone was put in the cloud folder";
  }
  if (is(fields, "phones", "none-with-a-cloud-key")) {
    return std::string("No paired phone can be reached through the cloud folder");
  }
  if (named(fields, "phone-subscriptions")) {
    return "The cloud folder would not tell this computer of your phone's messages" + because(fields);
  }
  if (named(fields, "changes")) {
    return std::string("More changes wait in the cloud folder; they are read next");
  }
  if (named(fields, "reply")) {
    return "A reply to your phone was dropped: " + textOr(fields, "dropped", "no reason given");
  }
  if (named(fields, "card")) {
    // A "why" on this line also changes the wording: it means the card was put there again, and
    // the reason follows.
    return named(fields, "why") ? "This computer's card was put in the cloud folder again" + because(fields)
                                : std::string("This computer's card was put in the cloud folder");
  }
  // The value of "call" goes into the sentence as it stands, and a missing status reads "unknown".
  if (const auto call = named(fields, "call")) {
    return "Your phone's " + *call + " came through the cloud folder; the answer was " +
           textOr(fields, "status", "unknown");
  }
  return std::string("Something happened on the cloud road");
}

// damage says what was wrong with a file in the home, by the line's "why".
std::string damage(const Fields& fields) {
  const std::string why = textOr(fields, "why", "");
  if (why == "missing") {
    return "was missing";
  }
  if (why == "undecodable") {
    return "could not be decoded";
  }
  return "could not be read";
}

// saved words the lines of files in the home that could not be read,
// written or kept, and gives nothing for any other event.
std::optional<std::string> saved(std::string_view event, const Fields& fields) {
  // Worked out before the event is known, but used only by the "-unreadable" events. With no
  // "moved" name the sentence says the file could not be set aside, so that field decides what the
  // person is told about it.
  const auto moved = named(fields, "moved");
  const std::string aside = moved ? ", and was set aside as " + *moved : ", and could not be set aside";
  if (event == "devices-unwritable") {
    return "The paired phones could not be saved" + because(fields);
  }
  if (event == "secrets-unwritable") {
    return "The list of secrets could not be saved" + because(fields);
  }
  if (event == "secrets-dropped") {
    // Here "count" is how many secrets were left out: 1 gives "1 secret was", 2 gives "2 secrets
    // were".
    const std::int64_t count = wholeOr0(fields, "count");
    return std::to_string(count) + (count == 1 ? " secret was" : " secrets were") + " left out of the list (" +
           textOr(fields, "names", "unnamed") + ")" + because(fields);
  }
  if (event == "devices-unreadable") {
    return "The paired phones' file " + damage(fields) + aside;
  }
  if (event == "secrets-unreadable") {
    return "The list of secrets " + damage(fields) + aside;
  }
  if (event == "identity-unreadable") {
    return "This computer's key file " + textOr(fields, "file", "") + " " + damage(fields) + aside;
  }
  if (event == "log-unreadable") {
    return "Something that was not a plain file stood where the log goes" + aside;
  }
  // Ends with what the person has to do instead of `aside`, so a "moved" name on this line shows
  // only in the raw text.
  if (event == "identity-replaced") {
    return "This computer's key file " + textOr(fields, "file", "") + " " + damage(fields) +
           ", so a new key was made: each paired phone must pair again or use a recovery code";
  }
  return std::nullopt;
}

// recovery words the lines of refused recoveries and of the lock and the
// pause wrong codes bring, and gives nothing for any other event.
std::optional<std::string> recovery(std::string_view event, const Fields& fields) {
  const std::string from = " (from " + textOr(fields, "from", "somewhere unknown") + ")";
  if (event == "recovery-refused") {
    const std::string why = textOr(fields, "why", "");
    // Only the wrong-code sentence uses this; the locked and no-phone sentences already speak of a
    // phone.
    const std::string naming = named(fields, "device") ? " naming your phone" : "";
    if (why == "wrong-code") {
      return "A wrong recovery code" + naming + " was refused" + from;
    }
    if (why == "locked") {
      return "A recovery code naming a phone whose recovery is locked was refused" + from;
    }
    if (why == "paused") {
      return "A recovery code was refused while recovery is paused" + from;
    }
    if (why == "no-phone") {
      return "A recovery code naming a phone this computer does not know was refused" + from;
    }
    if (why == "no-key") {
      return "A recovery was refused: the phone offered no key to seal the answer to" + from;
    }
    // Two reasons share a sentence, as both mean that the request was malformed; the raw text
    // still tells them apart.
    if (why == "bad-key" || why == "incomplete") {
      return "A recovery that was not one a phone sends was refused" + from;
    }
    return "A recovery was refused" + from;
  }
  if (event == "recovery-locked") {
    return "Too many wrong recovery codes named your phone" + from +
           ", so its recovery is locked: forget the phone and pair it again to use it";
  }
  if (event == "recovery-paused") {
    const std::string until = textOr(fields, "until", "");
    // The value may hold a date and a time, since `fieldsOf` joins words that begin no field. From
    // "2030-01-02 14:30:00" the part after the last space is taken, then cut to "14:30"; a value
    // without a space is cut as it is.
    const std::size_t space = until.rfind(' ');
    const std::string clock = space == std::string::npos ? until : until.substr(space + 1);
    return "Too many wrong recovery codes" + from + ", so codes naming no phone are refused until " +
           std::string(kit::Graphemes::clip(clock, kClockLength)) +
           "; your phone's own recovery still works, or forget it and pair it again";
  }
  return std::nullopt;
}

// say gives nothing for an event that has no sentence of its own: the line's
// own words stand for it then, since the journal does not quote a value and
// only the line holds a value's words after its first.
std::optional<std::string> say(std::string_view event, const Fields& fields, const std::optional<std::string>& who) {
  // Read once for the branches below. Like `who`, it is nothing when the field is missing, empty
  // or "-", and most sentences then use a general word.
  const std::optional<std::string> credential = named(fields, "credential");
  if (event == "started") {
    return "Vellacort started";
  }
  if (event == "stopped") {
    const std::int64_t withdrawn = wholeOr0(fields, "withdrawn");
    // Added only for a number above 0, so a missing or unreadable "withdrawn" leaves the plain
    // sentence.
    if (withdrawn > 0) {
      return "Vellacort stopped, and withdrew " + std::to_string(withdrawn) +
             (withdrawn == 1 ? " request" : " requests") + " not yet used";
    }
    return "Vellacort stopped";
  }
  if (event == "paired") {
    return "A phone paired with this computer";
  }
  if (event == "recovered") {
    return "A phone came back with a recovery code";
  }
  if (event == "forgotten") {
    return "A phone was forgotten";
  }
  if (event == "nudged") {
    return is(fields, "kind", "secret") ? "You asked your phone to add a secret" : "You asked your phone for something";
  }
  if (event == "secrets") {
    // Must come before `secrets`, which would otherwise report a list that was passed over as one
    // the phone added or listed.
    if (named(fields, "stale")) {
      return std::string("Your phone sent an older list of secrets, which was passed over");
    }
    return secrets(fields);
  }
  if (event == "raised") {
    const std::string asker = who.value_or("Something");
    // A credential outranks the operation: a line with both names only what was asked for, and the
    // operation stays in the raw text.
    if (credential) {
      return asker + " asked for " + *credential;
    }
    const auto operation = fields.find("operation");
    return asker + " asked you to allow " + (operation == fields.end() ? "something" : operation->second);
  }
  if (event == "approved") {
    return approved(fields, credential, who);
  }
  if (event == "allowed") {
    // "seconds=900" reads "for 15 min"; a missing number counts as 0 and reads "1 min".
    return "You let " + who.value_or("an agent") + " use " + credential.value_or("a credential") + " for " +
           duration(wholeOr0(fields, "seconds")) + " without asking";
  }
  if (event == "allowance-ended") {
    return allowanceEnded(fields, credential, who);
  }
  if (event == "denied") {
    return who ? "You said no to " + *who : "You said no";
  }
  if (event == "cancelled") {
    return who ? *who + " called its request off" : "A request was called off";
  }
  // These two reasons come from the phone's side, so they are taken before the general "withdrawn"
  // below, which would say that the agent called its request off.
  if (event == "withdrawn" && (is(fields, "why", "forgotten") || is(fields, "why", "recovered"))) {
    return (who ? "What you approved for " + *who : std::string("What you approved")) +
           (is(fields, "why", "forgotten") ? " ended when that phone was forgotten"
                                           : " ended when that phone was replaced with a recovery code") +
           "; nothing was sent";
  }
  if (event == "withdrawn") {
    return (who ? *who + " called its request off" : std::string("A request was called off")) +
           " after you approved it; nothing was sent";
  }
  if (event == "spent") {
    return credential ? *credential + " was spent for " + who.value_or("an agent") + ", nothing kept"
                      : "A credential was spent, nothing kept";
  }
  if (event == "refused") {
    return "A phone's answer did not check out, and was refused";
  }
  if (event == "socket-refused") {
    return socketRefused(fields);
  }
  if (event == "redeemed") {
    return who ? *who + " took up what you approved" : "What you approved was taken up";
  }
  if (event == "performed") {
    return textOr(fields, "operation", "A request") + " was carried out; the answer was " +
           textOr(fields, "status", "unknown");
  }
  if (event == "redacted") {
    const std::int64_t places = wholeOr0(fields, "places");
    // One place reads "once" and three read "3 times".
    return "The answer repeated the credential, so it was blanked out " +
           (places == 1 ? std::string("once") : std::to_string(places) + " times") + " before the agent saw it";
  }
  if (event == "withheld") {
    return "The answer came in several parts, which could spell the credential between them, so the agent got "
           "its status and headers but not its body";
  }
  if (event == "profile-installed") {
    return "A behaviour profile you approved was installed" + (who ? " for " + *who : std::string());
  }
  if (event == "unanswered") {
    return "A call on the " + textOr(fields, "front", "service's") + " road failed" + because(fields);
  }
  if (event == "session-events") {
    return "Vellacort cannot tell when this computer locks or sleeps, so the times you allow run to their end" +
           because(fields);
  }
  if (event == "cloud") {
    return cloud(fields);
  }
  if (event == "journal-lost") {
    // "lines=5 before_start=2" gives "5 lines of this log could not be written" and, in brackets,
    // "2 of them before Vellacort last started". The brackets are left out when that number is 0
    // or missing.
    const std::int64_t lines = wholeOr0(fields, "lines");
    const bool one = lines == 1;
    const std::int64_t before = wholeOr0(fields, "before_start");
    return std::to_string(lines) + (one ? " line" : " lines") + " of this log could not be written from " +
           textOr(fields, "since", "a moment unknown") + (one ? " on, and is missing" : " on, and are missing") +
           (before > 0 ? " (" + std::to_string(before) + " of them before Vellacort last started)" : std::string()) +
           because(fields);
  }
  if (event == "door-places") {
    return "Only " + textOr(fields, "files", "a few") + " files may be open at once, so phones have " +
           textOr(fields, "places", "fewer") + " places at a time";
  }
  if (event == "door-short") {
    return "A phone's call could not be taken: too many files were open" + because(fields);
  }
  if (event == "cloud-key") {
    const auto before = named(fields, "before");
    return "A phone's cloud key is now " + textOr(fields, "fingerprint", "unknown") +
           (before ? ", in place of " + *before : std::string());
  }
  if (event == "port-moved") {
    // The sentence ends after the new port unless "kept" is exactly "false"; only then does it say
    // the port is for now, with the reason.
    return "Another program had port " + textOr(fields, "taken", "?") + ", so phones reach Vellacort on port " +
           textOr(fields, "now", "?") +
           (is(fields, "kept", "false") ? " for now; it could not keep that for the next start" + because(fields)
                                        : std::string());
  }
  if (event == "cloud-refused") {
    return "A message in the cloud folder did not check out, and was refused" + because(fields);
  }
  // `recovery` and `saved` each give nothing for an event that is not theirs, so they can be tried
  // in turn, and an unknown event leaves with nothing from the last.
  if (const auto said = recovery(event, fields)) {
    return said;
  }
  return saved(event, fields);
}

}  // namespace

// The events that `Reading::of` does not mark as `house`. An event added to `say` counts as the
// house's own until it is listed here too. The set is built on the first call and lives as long as
// the program, so the reference stays good.
const std::set<std::string, std::less<>>& Reading::agentVerbs() {
  static const std::set<std::string, std::less<>> verbs = {"raised", "approved", "denied",    "cancelled",
                                                           "spent",  "allowed",  "withdrawn", "redeemed"};
  return verbs;
}

// Always gives a Reading: a line that is not in the journal's form comes back whole as both `raw`
// and `plain`, with no clock or client.
Reading Reading::of(std::string_view line) {
  const std::vector<std::string_view> parts = words(line);
  // Only the lengths are checked, not that the words are digits. The test for three words comes
  // first, as it makes `parts[0]` to `parts[2]` and `begin() + 3` below valid; a line with no
  // fields then gives an empty map.
  if (parts.size() < 3 || kit::Graphemes::count(parts[0]) != kDateLength ||
      kit::Graphemes::count(parts[1]) != kTimeLength) {
    return Reading{.clock = {}, .raw = std::string(line), .plain = std::string(line), .client = {}, .house = true};
  }
  const std::string_view event = parts[2];
  const Fields fields = fieldsOf(parts.begin() + 3, parts.end());
  Reading reading;
  reading.client = named(fields, "client");
  reading.clock = kit::Graphemes::clip(parts[1], kClockLength);
  const std::vector<std::string> rest(parts.begin() + 2, parts.end());
  // Leaves out the date and time and joins with single spaces, so a run of spaces in the line
  // becomes one here.
  reading.raw = kit::Text::joined(rest, " ");
  reading.house = !agentVerbs().contains(event);
  std::optional<std::string> who;
  if (reading.client) {
    // A client that `ClientNames` has no name for is shown by the text in the journal, while
    // `client` keeps that text in either case.
    who = ClientNames::of(*reading.client).value_or(*reading.client);
  }
  if (event == ChildEnding::kEvent) {
    // The app's own row: what the service last said closes it, every word
    // from the first "said=" on, whatever it holds ("status=" too). Read
    // from the words, joined as `raw` joins them, so the row reads the same
    // again from its raw text.
    constexpr std::string_view kSaid = "said=";
    // With no such word this is the end of the words, so `spoken` is empty below and `before`
    // covers all the fields.
    const auto said =
        std::find_if(parts.begin() + 3, parts.end(), [&](std::string_view word) { return word.starts_with(kSaid); });
    std::vector<std::string> spoken(said, parts.cend());
    if (!spoken.empty()) {
      spoken.front().erase(0, kSaid.size());
      // "said= gone" leaves an empty first word once the prefix is cut; it is dropped so that the
      // joined text does not begin with a space.
      if (spoken.front().empty()) {
        spoken.erase(spoken.begin());
      }
    }
    // Stops at `said`, so a "status=" among the service's last words cannot replace the row's own,
    // as a later key would in `fieldsOf`.
    const Fields before = fieldsOf(parts.begin() + 3, said);
    const auto field = [&](std::string_view key) { return named(before, key).value_or(""); };
    reading.plain = ChildEnding::plain(field("status"), field("signal"), kit::Text::joined(spoken, " "));
    return reading;
  }
  reading.plain = say(event, fields, who).value_or(reading.raw);
  // What strangers cause is journaled once a minute with how many times
  // it came, not a line each time.
  static const std::set<std::string_view> kCounted = {"recovery-refused", "refused", "unanswered", "cloud-refused",
                                                      "cloud"};
  // The list of events matters because "count" means something else elsewhere: on "secrets" and
  // "secrets-dropped" it is a number of secrets, already in the sentence. "refused count=3" gains
  // ", 3 times"; a count of 1, or none, adds nothing.
  if (const std::int64_t count = wholeOr0(fields, "count"); count > 1 && kCounted.contains(event)) {
    reading.plain += ", " + std::to_string(count) + " times";
  }
  return reading;
}

}  // namespace vellacort::app
