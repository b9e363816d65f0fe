/*
 * Reads journal lines with Reading::of and compares the result with two tables. The first is
 * matched by position with a fixture journal and checks whole Reading values. The second starts
 * from event names and JSON fields, lets the service's own Journal::line write the line, and
 * checks the sentence and the clock. A scan of the service's C++ sources ties that second table to
 * the code that journals. The remaining tests cover reasons taken from real errors, the row for an
 * ended service, lines that are no journal lines, and the rows LogLine builds from a journal.
 */
#include "app/core/Reading.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/LogLine.hpp"
#include "kit/CKCloudStore.hpp"
#include "kit/CloudError.hpp"
#include "platform/SessionEvents.hpp"
#include "service/base/Journal.hpp"
#include "support/FixtureJournal.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using testing::fixtureJournal;

// Stands for no client in the rows: the line has no client field, or the field holds "-", which
// reads the same as leaving it out.
const std::optional<std::string> kNone;

// One row per line of the fixture journal, in its order: every event the
// log puts in words, each wording's fallbacks, and the lines it shows as
// they are.
const struct Row {
  // Hours and minutes only: the date and the seconds are dropped, so 2026-03-01 09:14:05 gives
  // 09:14. Empty when the line does not open with a whole date and time.
  const char* clock;
  // The words after the date and time, kept even where a sentence exists, because the log can show
  // either. For a line that is no journal line it is the whole line.
  const char* raw;
  // The sentence, with the fallbacks worked out. Seconds become minutes rounded down: 119 gives 1
  // min, 120 gives 2 and 3599 gives 59, while 3600 reads as an hour; -30, 90s and a missing value
  // all give 1 min. Added names are split at commas and empty ones dropped, so a,,b reads "a and
  // b"; when none are left the count is used, and a count that is no number reads as 0. An event
  // without a wording shows its raw words.
  const char* plain;
  // The client's key as the journal wrote it, not its display name: the sentence says Codex while
  // this stays codex. A name the sentence shows must therefore not be compared with this member.
  std::optional<std::string> client;
  // False in just those rows whose event is one of Reading::agentVerbs(). Naming a client is not
  // enough: allowance-ended with client=codex is still true here, while approved without any
  // client is false.
  bool house;
} kRows[] = {
    {"09:14", "started", "Vellacort started", kNone, true},
    {"09:14", "stopped", "Vellacort stopped", kNone, true},
    {"09:15", "paired device=d1 name=Ada's", "A phone paired with this computer", kNone, true},
    {"09:15", "recovered device=d1", "A phone came back with a recovery code", kNone, true},
    {"09:16", "nudged kind=secret", "You asked your phone to add a secret", kNone, true},
    {"09:16", "nudged kind=signin", "You asked your phone for something", kNone, true},
    {"09:16", "secrets added=github count=1", "Your phone added github", kNone, true},
    {"09:16", "secrets added=a,,b count=2", "Your phone added a and b", kNone, true},
    {"09:16", "secrets added=a,b,c count=3", "Your phone added a, b and c", kNone, true},
    {"09:16", "secrets count=1", "Your phone listed 1 secret", kNone, true},
    {"09:16", "secrets", "Your phone listed 0 secrets", kNone, true},
    {"09:16", "secrets added=, count=many", "Your phone listed 0 secrets", kNone, true},
    {"10:00", "raised client=claude credential=github operation=http id=r1", "Claude asked for github", "claude",
     false},
    {"10:00", "raised client=- operation=mail.send", "Something asked you to allow mail.send", kNone, false},
    {"10:00", "raised credential=-", "Something asked you to allow something", kNone, false},
    // A key the marks table does not name is its own display name.
    {"10:00", "raised client=zed credential=stripe", "zed asked for stripe", "zed", false},
    {"10:01", "approved road=allowance", "A credential went out for an agent in the time you allowed", kNone, false},
    {"10:01", "approved client=codex credential=github road=lan", "You approved github for Codex", "codex", false},
    {"10:01", "approved credential=github road=cloud", "You approved github", kNone, false},
    {"10:01", "approved client=claude credential=-", "You approved what Claude asked for", "claude", false},
    {"10:01", "approved", "You approved a request", kNone, false},
    {"10:02", "allowed client=claude credential=github seconds=90",
     "You let Claude use github for 1 min without asking", "claude", false},
    {"10:02", "allowed client=claude credential=github seconds=3600",
     "You let Claude use github for an hour without asking", "claude", false},
    {"10:02", "allowed", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:02", "allowed seconds=119", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:02", "allowed seconds=120", "You let an agent use a credential for 2 min without asking", kNone, false},
    {"10:02", "allowed seconds=3599", "You let an agent use a credential for 59 min without asking", kNone, false},
    {"10:02", "allowed seconds=-30", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:02", "allowed seconds=90s", "You let an agent use a credential for 1 min without asking", kNone, false},
    {"10:03", "allowance-ended client=codex credential=stripe why=phone",
     "You ended Codex's time with stripe from your phone", "codex", true},
    {"10:03", "allowance-ended why=phone", "You ended the time with a credential from your phone", kNone, true},
    {"10:03", "allowance-ended credential=stripe why=expired", "The time with stripe ran out", kNone, true},
    {"10:03", "allowance-ended client=claude credential=github why=lock",
     "Claude's time with github ended when this computer locked", "claude", true},
    {"10:03", "allowance-ended client=claude why=sleep",
     "Claude's time with a credential ended when this computer went to sleep", "claude", true},
    {"10:03", "allowance-ended credential=github why=session", "The time with github ended with the agent's session",
     kNone, true},
    {"10:03", "allowance-ended credential=github why=stopped", "The time with github ended when Vellacort stopped",
     kNone, true},
    {"10:03", "allowance-ended credential=github why=replaced", "The time with github was replaced by a newer one",
     kNone, true},
    {"10:03", "allowance-ended client=claude credential=github why=withdrawn",
     "Claude's time with github ended along with the request it came with", "claude", true},
    {"10:03", "allowance-ended credential=github", "The time with github ended", kNone, true},
    {"10:03", "allowance-ended credential=github why=moon", "The time with github ended", kNone, true},
    {"10:04", "denied client=hermes id=r2", "You said no to Hermes", "hermes", false},
    {"10:04", "denied client=-", "You said no", kNone, false},
    {"10:05", "cancelled client=openclaw", "OpenClaw called its request off", "openclaw", false},
    {"10:05", "cancelled", "A request was called off", kNone, false},
    {"10:05", "withdrawn request=r3 client=claude",
     "Claude called its request off after you approved it; nothing was sent", "claude", false},
    {"10:05", "withdrawn request=r3 client=-", "A request was called off after you approved it; nothing was sent",
     kNone, false},
    {"10:06", "spent client=pi credential=github", "github was spent for Pi, nothing kept", "pi", false},
    {"10:06", "spent credential=github", "github was spent for an agent, nothing kept", kNone, false},
    {"10:06", "spent client=claude", "A credential was spent, nothing kept", "claude", false},
    {"10:07", "refused device=d1", "A phone's answer did not check out, and was refused", kNone, true},
    {"10:08", "socket-refused uid=501 why=uid", "Another account tried the socket, and could not", kNone, true},
    {"10:08", "socket-refused why=pid", "Something was refused at the socket", kNone, true},
    // Every value whole: the journal does not quote a value that holds
    // spaces, so the words up to the next field are that value's.
    {"10:09", "performed status=200 request=r1", "A request was carried out; the answer was 200", kNone, true},
    {"10:09", "redeemed id=r1 client=omp", "omp took up what you approved", "omp", false},
    {"10:09", "cloud error=the cloud road is off state=down", "The cloud folder cannot be reached", kNone, true},
    {"10:09",
     "cloud state=down why=the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a "
     "folder your phone also reaches",
     "The cloud folder cannot be reached: the cloud folder is unavailable: no cloud folder is set; set "
     "VELLACORT_CLOUD_DIR to a folder your phone also reaches",
     kNone, true},
    {"10:09", "session-events state=off why=no system bus to hear sleep and screen lock on (No such file or directory)",
     "Vellacort cannot tell when this computer locks or sleeps, so the times you allow run to their end: no system "
     "bus to hear sleep and screen lock on (No such file or directory)",
     kNone, true},
    // Runs of spaces read as one.
    {"10:10", "raised client=codex credential=github", "Codex asked for github", "codex", false},
    // Events match exactly.
    {"10:11", "Started", "Started", kNone, true},
    // A later field of the same key wins.
    {"10:11", "raised client=claude client=codex credential=a credential=b", "Codex asked for b", "codex", false},
    // A word that names no field belongs to the value before it.
    {"10:11", "unheard-of words=1200 =x name= solo", "unheard-of words=1200 =x name= solo", kNone, true},
    {"10:11", "raised client=claude credential=git hub", "Claude asked for git hub", "claude", false},
    // Lines that are not journal lines are shown whole.
    {"", "2026-03-01 started", "2026-03-01 started", kNone, true},
    {"", "2026-03-01 10:12:0 started", "2026-03-01 10:12:0 started", kNone, true},
};

TEST(ReadingTest, ReadsEveryLineOfTheFixtureJournal) {
  const std::vector<std::string> lines = fixtureJournal();
  // Rows and lines are paired by position alone, so a line added to the fixture needs its row at
  // the same place. This has to be an ASSERT: the loop indexes kRows by line, and with more lines
  // than rows it would read past the end.
  ASSERT_EQ(lines.size(), std::size(kRows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Reading want{kRows[i].clock, kRows[i].raw, kRows[i].plain, kRows[i].client, kRows[i].house};
    EXPECT_EQ(Reading::of(lines[i]), want);
  }
}

// kWritten is every event the service journals, in every shape its
// writers give it, written by the journal itself: each has a sentence of its
// own, its reason whole. A new event the service writes fails
// EveryEventTheServiceJournalsIsInTheTable until it has a row here.
const struct Written {
  // May head several rows, one for each wording. The source scan below compares names only, so it
  // cannot notice a new set of fields for an event that already has a row; such a row has to be
  // added by hand.
  const char* event;
  // Kept as JSON so that Journal::line decides how numbers, booleans and text are written. This
  // json type sorts its keys, so the order typed in a row is not the order the journal is handed.
  nlohmann::json fields;
  // Fields pick the wording, not the event alone. For recovery-refused it is why; for cloud it is
  // which keys are there, so a published card is "put" in the folder, and with a why it is put
  // there "again". Numbers matter too: a count of 4211 adds "4211 times" while a count of 1 adds
  // nothing, and one lost line "is missing" where fifteen "are". An until of 2026-12-16 10:24:07
  // is cut down to 10:24.
  const char* plain;
} kWritten[] = {
    {"started",
     {{"listen", "127.0.0.1:8645"}, {"port", 8645}, {"sealed", false}, {"socket", "/h/vellacort.sock"}},
     "Vellacort started"},
    {"stopped", nlohmann::json::object(), "Vellacort stopped"},
    {"paired", {{"device", "d1"}, {"fingerprint", "ab"}, {"pq", "cd"}}, "A phone paired with this computer"},
    {"recovered", {{"device", "d1"}, {"left", 9}}, "A phone came back with a recovery code"},
    {"forgotten", {{"device", "d1"}}, "A phone was forgotten"},
    {"allowance-ended",
     {{"request", "r1"}, {"why", "forgotten"}, {"credential", "github"}, {"client", "claude"}},
     "Claude's time with github ended when the phone that granted it was forgotten"},
    {"allowance-ended",
     {{"request", "r1"}, {"why", "recovered"}, {"credential", "github"}, {"client", "-"}},
     "The time with github ended when the phone that granted it was replaced with a recovery code"},
    {"withdrawn",
     {{"request", "r1"}, {"client", "codex"}, {"why", "forgotten"}},
     "What you approved for Codex ended when that phone was forgotten; nothing was sent"},
    {"withdrawn",
     {{"request", "r1"}, {"client", "-"}, {"why", "recovered"}},
     "What you approved ended when that phone was replaced with a recovery code; nothing was sent"},
    {"recovery-refused",
     {{"device", "d1"}, {"from", "192.168.1.9"}, {"why", "wrong-code"}},
     "A wrong recovery code naming your phone was refused (from 192.168.1.9)"},
    {"recovery-refused",
     {{"device", "-"}, {"from", "192.168.1.9"}, {"why", "wrong-code"}},
     "A wrong recovery code was refused (from 192.168.1.9)"},
    {"recovery-refused",
     {{"device", "d1"}, {"from", "192.168.1.9"}, {"why", "locked"}},
     "A recovery code naming a phone whose recovery is locked was refused (from 192.168.1.9)"},
    {"recovery-refused",
     {{"device", "-"}, {"from", "192.168.1.9"}, {"why", "paused"}},
     "A recovery code was refused while recovery is paused (from 192.168.1.9)"},
    {"recovery-refused",
     {{"device", "d9"}, {"from", "192.168.1.9"}, {"why", "no-phone"}},
     "A recovery code naming a phone this computer does not know was refused (from 192.168.1.9)"},
    {"recovery-refused",
     {{"device", "-"}, {"from", "cloud"}, {"why", "no-key"}},
     "A recovery was refused: the phone offered no key to seal the answer to (from cloud)"},
    {"recovery-refused",
     {{"device", "-"}, {"from", "192.168.1.9"}, {"why", "bad-key"}},
     "A recovery that was not one a phone sends was refused (from 192.168.1.9)"},
    {"recovery-refused", {{"why", "later"}}, "A recovery was refused (from somewhere unknown)"},
    {"recovery-locked",
     {{"device", "d1"}, {"from", "192.168.1.9"}, {"until", "forgotten"}},
     "Too many wrong recovery codes named your phone (from 192.168.1.9), so its recovery is locked: forget the "
     "phone and pair it again to use it"},
    {"recovery-paused",
     {{"from", "192.168.1.9"}, {"until", "2026-12-16 10:24:07"}},
     "Too many wrong recovery codes (from 192.168.1.9), so codes naming no phone are refused until 10:24; your "
     "phone's own recovery still works, or forget it and pair it again"},
    {"nudged", {{"kind", "secret"}, {"nudge", "n1"}}, "You asked your phone to add a secret"},
    {"secrets", {{"device", "d1"}, {"count", 2}, {"added", "github,stripe"}}, "Your phone added github and stripe"},
    {"secrets", {{"device", "d1"}, {"stale", 4}}, "Your phone sent an older list of secrets, which was passed over"},
    {"secrets-dropped",
     {{"count", 1}, {"names", "evil"}, {"why", "control characters in a header value"}},
     "1 secret was left out of the list (evil): control characters in a header value"},
    {"secrets-unwritable",
     {{"file", "secrets.json"}, {"why", "could not write /h/secrets.json (No space left on device)"}},
     "The list of secrets could not be saved: could not write /h/secrets.json (No space left on device)"},
    {"devices-unwritable",
     {{"file", "devices.json"}, {"why", "could not write /h/devices.json (No space left on device)"}},
     "The paired phones could not be saved: could not write /h/devices.json (No space left on device)"},
    {"devices-unreadable",
     {{"file", "devices.json"}, {"why", "undecodable"}, {"moved", "devices.json.bad-17"}},
     "The paired phones' file could not be decoded, and was set aside as devices.json.bad-17"},
    {"secrets-unreadable",
     {{"file", "secrets.json"}, {"why", "undecodable"}, {"moved", "secrets.json.bad-17"}},
     "The list of secrets could not be decoded, and was set aside as secrets.json.bad-17"},
    {"stopped", {{"withdrawn", 2}}, "Vellacort stopped, and withdrew 2 requests not yet used"},
    {"door-places",
     {{"places", 16}, {"files", 64}},
     "Only 64 files may be open at once, so phones have 16 places at a time"},
    {"door-short",
     {{"why", "Too many open files"}, {"files", 64}},
     "A phone's call could not be taken: too many files were open: Too many open files"},
    {"cloud-key",
     {{"device", "d1"}, {"fingerprint", "AB12-CD34"}, {"before", "-"}},
     "A phone's cloud key is now AB12-CD34"},
    {"cloud-key",
     {{"device", "d1"}, {"fingerprint", "AB12-CD34"}, {"before", "EF56-7890"}},
     "A phone's cloud key is now AB12-CD34, in place of EF56-7890"},
    {"identity-unreadable",
     {{"file", "identity.key"}, {"why", "undecodable"}, {"moved", "-"}},
     "This computer's key file identity.key could not be decoded, and could not be set aside"},
    {"identity-replaced",
     {{"file", "identity.key"}, {"why", "missing"}, {"phones", 1}},
     "This computer's key file identity.key was missing, so a new key was made: each paired phone must pair again "
     "or use a recovery code"},
    {"log-unreadable",
     {{"file", "journal.log"}, {"why", "not a plain file"}, {"moved", "journal.log.bad-17"}},
     "Something that was not a plain file stood where the log goes, and was set aside as journal.log.bad-17"},
    {"raised",
     {{"request", "r1"}, {"operation", "http"}, {"credential", "github"}, {"client", "claude"}},
     "Claude asked for github"},
    {"approved",
     {{"request", "r1"}, {"road", "lan"}, {"credential", "github"}, {"client", "claude"}},
     "You approved github for Claude"},
    {"allowed",
     {{"request", "r1"}, {"seconds", 600}, {"credential", "github"}, {"client", "claude"}},
     "You let Claude use github for 10 min without asking"},
    {"allowance-ended",
     {{"request", "r1"}, {"why", "expired"}, {"credential", "github"}, {"client", "claude"}},
     "Claude's time with github ran out"},
    {"denied", {{"request", "r1"}, {"road", "lan"}, {"client", "codex"}}, "You said no to Codex"},
    {"cancelled", {{"request", "r1"}, {"client", "codex"}}, "Codex called its request off"},
    {"withdrawn",
     {{"request", "r1"}, {"client", "codex"}},
     "Codex called its request off after you approved it; nothing was sent"},
    {"spent",
     {{"request", "r1"}, {"credential", "github"}, {"client", "claude"}},
     "github was spent for Claude, nothing kept"},
    {"redeemed", {{"request", "r1"}, {"client", "-"}}, "What you approved was taken up"},
    {"redeemed", {{"request", "r1"}, {"client", "claude"}}, "Claude took up what you approved"},
    {"refused",
     {{"request", "r1"}, {"device", "d1"}, {"why", "signature"}},
     "A phone's answer did not check out, and was refused"},
    {"socket-refused", {{"why", "uid"}, {"uid", 501}}, "Another account tried the socket, and could not"},
    {"socket-refused",
     {{"why", "full"}, {"open", 64}, {"pid", 7}},
     "The socket had no room left, so a connection was turned away"},
    {"socket-refused",
     {{"why", "process"}, {"open", 9}, {"pid", 7}},
     "One program held too many connections, so another was turned away"},
    {"socket-refused",
     {{"why", "silent"}, {"open", 64}, {"pid", 7}},
     "A connection that said nothing made way for a new one"},
    {"unanswered",
     {{"front", "lan"}, {"why", "the phone hung up before the answer"}},
     "A call on the lan road failed: the phone hung up before the answer"},
    {"profile-installed",
     {{"request", "r1"}, {"fitted", 3}, {"fingerprint", "ab"}, {"client", "claude"}},
     "A behaviour profile you approved was installed for Claude"},
    {"redacted",
     {{"request", "r1"}, {"places", 2}},
     "The answer repeated the credential, so it was blanked out 2 times before the agent saw it"},
    {"withheld",
     {{"request", "r1"}},
     "The answer came in several parts, which could spell the credential between them, so the agent got its status "
     "and headers but not its body"},
    {"performed",
     {{"request", "r1"}, {"operation", "http"}, {"status", 200}},
     "http was carried out; the answer was 200"},
    {"session-events",
     {{"state", "off"}, {"why", "the system bus closed"}},
     "Vellacort cannot tell when this computer locks or sleeps, so the times you allow run to their end: the "
     "system bus closed"},
    {"cloud", {{"state", "up"}}, "Your phone can reach this computer through the cloud folder"},
    {"cloud",
     {{"state", "down"}, {"why", "the cloud folder is unavailable: no cloud folder is set"}},
     "The cloud folder cannot be reached: the cloud folder is unavailable: no cloud folder is set"},
    {"cloud",
     {{"skipped", 3}, {"aside", 1}, {"first", "r-7f3a.json"}, {"why", "the record is larger than 1 MiB"}},
     "3 files in the cloud folder were passed over, r-7f3a.json first: the record is larger than 1 MiB"},
    {"cloud",
     {{"repaired", "r-7f3a.json"}, {"aside", true}, {"why", "a half-written record"}},
     "r-7f3a.json in the cloud folder was mended: a half-written record"},
    {"cloud",
     {{"push", "unavailable"}, {"why", "the network is down"}},
     "Your phone will not be woken through the cloud folder: the network is down"},
    {"cloud",
     {{"left", "full"}, {"most", 64}, {"dropped", "notify r1"}},
     "Too many messages waited for the cloud folder, so the oldest was dropped"},
    {"cloud",
     {{"notify", "r1"}, {"failed", "the folder is read-only"}},
     "A message for your phone could not be put in the cloud folder: the folder is read-only"},
    {"cloud", {{"nudge", "n1"}, {"record", "nudge-n1"}}, "A message for your phone was put in the cloud folder"},
    {"cloud",
     {{"notify", "r1"}, {"phones", "none-with-a-cloud-key"}},
     "No paired phone can be reached through the cloud folder"},
    {"cloud",
     {{"phone-subscriptions", "refused"}, {"why", "no such zone"}},
     "The cloud folder would not tell this computer of your phone's messages: no such zone"},
    {"cloud", {{"changes", "left-for-later"}}, "More changes wait in the cloud folder; they are read next"},
    {"cloud", {{"reply", "reply-r1"}, {"dropped", "too large"}}, "A reply to your phone was dropped: too large"},
    {"cloud", {{"card", "published"}, {"pair", "ab"}}, "This computer's card was put in the cloud folder"},
    {"cloud",
     {{"card", "published"}, {"pair", "ab"}, {"why", "it was gone"}},
     "This computer's card was put in the cloud folder again: it was gone"},
    {"cloud",
     {{"call", "POST /v1/approve"}, {"device", "d1"}, {"status", "200"}},
     "Your phone's POST /v1/approve came through the cloud folder; the answer was 200"},
    {"cloud-refused",
     {{"envelope", "e1"}, {"why", "repeated"}},
     "A message in the cloud folder did not check out, and was refused: repeated"},
    {"journal-lost",
     {{"lines", 15}, {"since", "2026-12-16 14:43:59"}, {"why", "No space left on device"}},
     "15 lines of this log could not be written from 2026-12-16 14:43:59 on, and are missing: No space left on "
     "device"},
    {"journal-lost",
     {{"lines", 1}, {"since", "2026-12-16 14:43:59"}},
     "1 line of this log could not be written from 2026-12-16 14:43:59 on, and is missing"},
    {"journal-lost",
     {{"lines", 3}, {"since", "2026-12-16 14:43:59"}, {"before_start", 2}},
     "3 lines of this log could not be written from 2026-12-16 14:43:59 on, and are missing (2 of them before "
     "Vellacort "
     "last started)"},
    {"recovery-refused",
     {{"why", "wrong-code"}, {"from", "192.168.1.9"}, {"count", 4211}},
     "A wrong recovery code was refused (from 192.168.1.9), 4211 times"},
    {"unanswered",
     {{"front", "lan"}, {"why", "the phone hung up before the answer"}, {"count", 1}},
     "A call on the lan road failed: the phone hung up before the answer"},
    {"port-moved",
     {{"taken", 8645}, {"now", 8646}},
     "Another program had port 8645, so phones reach Vellacort on port 8646"},
    {"port-moved",
     {{"taken", 8645}, {"now", 8646}, {"kept", false}, {"why", "No space left on device"}},
     "Another program had port 8645, so phones reach Vellacort on port 8646 for now; it could not keep that for the "
     "next start: No space left on device"},
};

TEST(ReadingTest, EveryEventTheServiceJournalsHasASentence) {
  // The caller supplies the time, so the expected clock is fixed at 10:09 and no row depends on
  // when the test runs.
  const std::string stamp = "2026-03-01 10:09:00";
  for (const auto& row : kWritten) {
    std::string written = service::Journal::line(stamp, row.event, row.fields);
    // The journal ends its line with a newline, which is not part of what Reading is given here.
    // Checking for it first makes sure that pop_back removes the newline and not the last letter
    // of a value.
    ASSERT_EQ('\n', written.back());
    written.pop_back();
    SCOPED_TRACE(written);
    const Reading reading = Reading::of(written);
    // Only the sentence and the clock are compared; raw, client and house are covered by kRows.
    EXPECT_EQ(row.plain, reading.plain);
    EXPECT_EQ("10:09", reading.clock);
  }
}

// The reasons the service's own parts give read whole in their sentences.
TEST(ReadingTest, AReasonTheServiceGivesReadsWhole) {
  // Declared outside the try block because the error and its text are gone once the handler ends.
  std::string noBus;
  try {
    testing::TempDir dir;
    // The directory is new and empty, so no socket can be at that path and opening must fail. The
    // callback does nothing, as no event is expected. Should open succeed, noBus stays empty and
    // the ASSERT below stops the test.
    platform::SessionEvents::open([](platform::SessionEvents::Event) {},
                                  "unix:path=" + (dir.path() / "nothing").string());
  } catch (const platform::SessionEventsError& error) {
    noBus = error.what();
  }
  ASSERT_FALSE(noBus.empty());
  // Taken from the error itself and not copied as text, so a reworded reason is tested in its new
  // words.
  const std::string noFolder = kit::CloudError::unavailable(kit::CKCloudStore::kNoEntitlement).what();
  for (const auto& [event, why] :
       std::vector<std::pair<std::string, std::string>>{{"cloud", noFolder}, {"session-events", noBus}}) {
    std::string written = service::Journal::line("2026-03-01 10:09:00", event, {{"state", "down"}, {"why", why}});
    written.pop_back();
    SCOPED_TRACE(written);
    const std::string plain = Reading::of(written).plain;
    // Holds when the sentence ends with a colon, a space and the whole reason. rfind gives the
    // colon's position, and 2 more reaches the reason's first letter, which must lie the reason's
    // length before the end: with 50 characters and a reason of 10, the colon has to be at 38, as
    // 38 + 2 = 50 - 10. A reason cut short is not found; npos + 2 then wraps round to 1, which
    // does not fit a sentence with words before the reason.
    EXPECT_EQ(plain.size() - why.size(), plain.rfind(": " + why) + 2);
  }
}

// The service's sources are where its events are named: every event they
// journal (a literal name given to the journal, or a constant named for an
// event) must have a row in kWritten.
TEST(ReadingTest, EveryEventTheServiceJournalsIsInTheTable) {
  std::set<std::string> tabled;
  for (const auto& row : kWritten) {
    tabled.insert(row.event);
  }
  // Each place a name may be given is found first; the pattern then reads
  // the name from the text that follows it.
  // The event is the first argument of a write, the fourth of a damaged
  // file's setting aside, or the value of a constant named for an event.
  const std::regex named(R"re(^(?:record|write)\(\s*"([a-z]+(?:-[a-z]+)*)"|)re"
                         R"re(^Damaged::setAside\((?:[^,]*,){3}\s*"([a-z]+(?:-[a-z]+)*)"|)re"
                         R"re(^k\w*Event\s*=\s*"([a-z]+(?:-[a-z]+)*)")re");
  std::set<std::string> found;
  // Goes from the tests directory to its sibling src. testsDir() must come without a trailing
  // slash, since parent_path would then take off only the slash.
  const std::filesystem::path sources = std::filesystem::path(testing::testsDir()).parent_path() / "src" / "service";
  // Throws when the directory does not exist, so a moved source tree fails the test instead of
  // giving an empty scan.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) {
      continue;
    }
    std::ifstream in(entry.path());
    // The whole file goes into one string, so a call broken over several lines can still match.
    // The extra parentheses around the first iterator keep the statement from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Plain text searches that only propose candidates. The last one hits any word that starts
    // with k after a space; the pattern then throws out whatever is not a constant named for an
    // event.
    for (const std::string_view place : {".record(", "->record(", ".write(", "Damaged::setAside(", " k"}) {
      // Searching on from at + 1 tries each occurrence in the file, not just the first.
      for (std::size_t at = text.find(place); at != std::string::npos; at = text.find(place, at + 1)) {
        // Steps over the lead-in so that the window starts where the pattern's ^ expects it: one
        // character for ".record(" and " k", two for "->record(". The setAside call has no lead-in
        // and is taken from its first letter.
        const std::size_t from = at + (place.front() == 'D' ? 0 : place.find_first_not_of(".-> "));
        // The closing quote of the name must lie within these 200 characters to be seen. substr
        // stops at the end of the text by itself. The window needs a variable of its own because
        // match keeps iterators into it.
        const std::string window = text.substr(from, 200);
        std::smatch match;
        // Each of the pattern's three branches has its own group. The first wants a literal right
        // after the bracket, so a call that passes a constant does not match there; its name is
        // picked up where the constant is defined. The second counts three commas to reach the
        // fourth argument. A name is made of lower-case words joined by hyphens, such as
        // allowance-ended; one with digits or underscores would not be found.
        if (std::regex_search(window, match, named)) {
          // Group 0 is the whole match and is passed over. Only the branch that matched has set
          // its group, so the other two must be skipped or they would add an empty name.
          for (std::size_t group = 1; group < match.size(); ++group) {
            if (match[group].matched) {
              found.insert(match[group].str());
            }
          }
        }
      }
    }
  }
  // The scan itself must see the events every service writes.
  for (const char* known : {"started", "raised", "cloud", "devices-unreadable", "identity-unreadable", "log-unreadable",
                            "session-events"}) {
    // Without this, a pattern or path that had stopped fitting the sources would leave found
    // empty, and the loop below would pass without checking anything.
    EXPECT_TRUE(found.contains(known)) << known;
  }
  // Works one way only: a journaled name without a row fails, but a row whose event is no longer
  // found in the sources is not reported.
  for (const std::string& event : found) {
    EXPECT_TRUE(tabled.contains(event)) << "the service journals \"" << event << "\", which kWritten has no row for";
  }
}

// The app's row for a service that ended reads the same from its raw words
// (as the log shows them, behind a fresh date and time): what the service
// said is every word from "said=" on joined by single spaces, and only the
// fields before it tell how it ended.
TEST(ReadingTest, AnEndedServiceRowReadsTheSameFromItsRawWords) {
  const struct {
    // Spaces are doubled, put in front and left at the end to show that they close up. In the
    // second case status=3 and signal=KILL come after said= and stay text, so the exit status
    // remains 1; in the third, the second said= is text as well.
    const char* line;
    // The last words are added only when there are some: an empty said= gives just "The service
    // ended."
    const char* plain;
  } kCases[] = {
      {"2026-03-01 10:01:00 service-ended status=1 said=could  not   listen ",
       "The service ended with exit status 1. It last said: could not listen"},
      {"2026-03-01 10:01:00 service-ended status=1 said=exit status=3 signal=KILL",
       "The service ended with exit status 1. It last said: exit status=3 signal=KILL"},
      {"2026-03-01 10:01:00  service-ended  signal=KILL  said=  gone  said=again",
       "The service was ended by SIGKILL. It last said: gone said=again"},
      {"2026-03-01 10:01:00 service-ended said=", "The service ended."},
      {"2026-03-01 10:01:00 service-ended status=2", "The service ended with exit status 2."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const Reading reading = Reading::of(c.line);
    EXPECT_EQ(reading.plain, c.plain);
    // raw has lost its date and time, so a stamp goes in front to make it a journal line again.
    // Its date differs from the cases' own, as the sentence must not depend on when the service
    // ended. This fails if raw drops a word the sentence needs.
    EXPECT_EQ(Reading::of("2026-01-01 00:00:00 " + reading.raw).plain, reading.plain);
  }
}

TEST(ReadingTest, AgentVerbsAreTheEventsAnAgentCauses) {
  // The same eight events whose rows in kRows have house false. The comparator is part of the
  // set's type, so it has to be the one agentVerbs() uses or the two could not be compared.
  const std::set<std::string, std::less<>> want = {"raised", "approved", "denied",    "cancelled",
                                                   "spent",  "allowed",  "withdrawn", "redeemed"};
  EXPECT_EQ(Reading::agentVerbs(), want);
}

TEST(ReadingTest, ALineThatIsNotAJournalLineIsShownUnchanged) {
  // The date and time must fit to the digit: 2026-3-01 has a one-digit month, and 10:00:00.5 runs
  // on after the seconds where a space should follow. Both fall back to plain text just as "hello"
  // does.
  for (const char* line :
       {"", "hello", "two words", "  spaced   out  ", "2026-3-01 10:00:00 started", "2026-03-01 10:00:00.5 started"}) {
    SCOPED_TRACE(line);
    // Spaces are not closed up here, unlike in a journal line: "  spaced   out  " comes back with
    // each of them. With no event to go by, there is no client and house is true.
    EXPECT_EQ(Reading::of(line), (Reading{"", line, line, std::nullopt, true}));
  }
}

TEST(ReadingTest, LogRowsAreNewestFirstAndSayWhatThePersonChose) {
  const std::vector<std::string> journal = {"2026-03-01 09:14:05 started",
                                            "2026-03-01 10:00:00 raised client=claude credential=github"};
  // The first member is the line's place in the journal, counted from 0 at the oldest, not its
  // place in the result. The newest line, number 1, therefore comes first, and a line keeps its
  // number when others are added after it.
  const std::vector<LogLine> plain = {
      {1, "10:00", "Claude asked for github", "claude", false},
      {0, "09:14", "Vellacort started", std::nullopt, true},
  };
  EXPECT_EQ(LogLine::rows(journal, true), plain);
  // Only the words change with the flag. Number, clock, client and house stay as they were, so a
  // row can be matched between the two views.
  const std::vector<LogLine> raw = {
      {1, "10:00", "raised client=claude credential=github", "claude", false},
      {0, "09:14", "started", std::nullopt, true},
  };
  EXPECT_EQ(LogLine::rows(journal, false), raw);
  EXPECT_TRUE(LogLine::rows({}, true).empty());
}

}  // namespace
}  // namespace vellacort::app
