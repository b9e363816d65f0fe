/*
 * Takes `Pairing` through its two roads: a window that is opened, offered to and confirmed, in
 * that order, and a recovery by code that needs no window. `Devices`, `Identity` and `Journal`
 * work on a temporary home, while the clock, the random source and the alarm are fakes, so times
 * and drawn bytes can be set. The tests read the token and the code back from `session()`, compare
 * refusals by their sentence, and look at the registry afterwards. A second `Devices` built on the
 * same home shows what has reached the disk, as opposed to what `devices_` holds in memory.
 */
#include "service/road/Pairing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"
#include "service/road/Recovery.hpp"
#include "support/FakeAlarm.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeRandom.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

// Phone holds the three keys a phone offers.
struct Phone {
  // Fresh keys are generated with each `Phone`, so two objects stand for two different phones, and
  // a bare `Phone()` is one that was not seen before.
  crypto::P256PrivateKey signing = crypto::P256PrivateKey::generate();
  crypto::MlDsa65PrivateKey signingPQ = crypto::MlDsa65PrivateKey::generate();
  crypto::XWingPrivateKey cloud = crypto::XWingPrivateKey::generate();

  // The signing key is always offered. A false argument leaves the matching optional key out as
  // nullopt, which is how the tests make an offer that has to be refused.
  OfferedKeys keys(bool withPQ = true, bool withCloud = true) const {
    return OfferedKeys::make(signing.publicKey().der(),
                             withPQ ? std::optional(signingPQ.publicKey().raw()) : std::nullopt,
                             withCloud ? std::optional(cloud.publicKey().raw()) : std::nullopt);
  }
  // open reads a sealed pairing answer as this phone would.
  nlohmann::json open(const kit::CloudEnvelope& sealed) const {
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one to
    // return. A wrong kind is reported and the opening still goes on.
    EXPECT_EQ("pairing", sealed.kind);
    // Opening takes this phone's own private key, so an answer that parses was also sealed to the
    // key this phone offered.
    const crypto::SecureBytes plain = kit::CloudSeal::open(sealed, cloud);
    return nlohmann::json::parse(plain.view().begin(), plain.view().end());
  }
};

class PairingTest : public ::testing::Test {
 protected:
  static constexpr const char* kDaemonID = "vellacort-0a1b2c3d";

  PairingTest()
      : journal_(temp_.home(), clock_),
        identity_(temp_.home(), journal_, clock_),
        devices_(temp_.home(), journal_, clock_) {
    // The defaults leave room for one phone. A test that pairs two has to raise `maxPhones` and
    // call `make()` first, or the second `open` is refused.
    config_ = Config::defaults();
    config_.daemonID = kDaemonID;
    config_.host = "studio";
    config_.listenPort = 8645;
    identity_.setDaemonID(kDaemonID);
    make();
  }

  // Builds a new `Pairing` over the same registry, identity and fakes. Tests call it after
  // changing `config_`, and also to end the old object: the assignment destroys it after the new
  // one has been constructed, and its unsaved failure counts are written then.
  void make() { pairing_ = std::make_unique<Pairing>(devices_, identity_, config_, clock_, random_, &alarm_); }

  // token is the token of the window `open` just made.
  std::string token() { return pairing_->session().value().token; }

  // pair takes `phone` through a whole pairing as `id`.
  std::pair<Pairing::Paired, nlohmann::json> pair(const Phone& phone, const std::string& id) {
    // Needs a free phone slot and an id that is not paired, otherwise `open` or `offer` throws.
    // The right code is taken from the session, since the offer's result shows it only among three
    // choices, and it has to be read before `confirm` closes the session.
    pairing_->open("192.168.1.20");
    const std::string t = token();
    pairing_->offer(t, id, "Ada's phone", phone.keys());
    auto paired = pairing_->confirm(t, pairing_->session()->code);
    return {paired, phone.open(paired.sealed)};
  }

  // blockWrites makes every write of devices.json fail (a folder stands
  // where its temporary file goes); clearWrites lets them through again.
  void blockWrites() { std::filesystem::create_directories(temp_.file(std::string(Devices::kFile) + ".tmp") / "x"); }
  // The blocking folder has another folder inside it, so a plain remove would fail on it.
  void clearWrites() { std::filesystem::remove_all(temp_.file(std::string(Devices::kFile) + ".tmp")); }

  // wrongCode is a well-formed code no record holds.
  static constexpr const char* kWrongCode = "22222-22222";

  // The order of these fields matters. The journal needs the home and the clock, and the identity
  // and the registry need the journal, so they are declared in that order. Destruction runs
  // backwards, so `pairing_` goes first, while the registry and the alarm it uses still exist.
  TempHome temp_;
  FakeClock clock_;
  FakeRandom random_;
  FakeAlarm alarm_;
  Config config_;
  Journal journal_;
  Identity identity_;
  Devices devices_;
  std::unique_ptr<Pairing> pairing_;
};

TEST_F(PairingTest, OpenGivesTheLinkAndALiveWindow) {
  const std::string link = pairing_->open("192.168.1.20");
  // The token is the first 16 bytes the random source gave: 00 01 ... 0f.
  EXPECT_EQ("vellacort://pair?v=1&d=vellacort-0a1b2c3d&h=192.168.1.20&p=8645&t=000102030405060708090a0b0c0d0e0f&f=" +
                kit::Fingerprint::of(identity_.spki()),
            link);
  const auto session = pairing_->session();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ("open", session->state);
  EXPECT_EQ(clock_.nowSeconds(), session->opensAt);
  // 300 seconds is the length of a window when `open` is given none; the second argument below
  // sets another.
  EXPECT_EQ(clock_.nowSeconds() + 300, session->expiresAt);
  EXPECT_EQ(Pairing::Ending::open, pairing_->ending());

  // Opening while a window is live is allowed and starts a new one, here of 10 seconds. After
  // `cancel` the session is gone, and `ending()` is what still tells how it ended.
  pairing_->open("h", 10);
  EXPECT_EQ(clock_.nowSeconds() + 10, pairing_->session()->expiresAt);
  pairing_->cancel();
  EXPECT_FALSE(pairing_->session().has_value());
  EXPECT_EQ(Pairing::Ending::cancelled, pairing_->ending());
}

TEST_F(PairingTest, OpenIsRefusedWhenTheMacHasNoRoom) {
  const struct {
    const char* why;
    std::int64_t maxPhones;
    int stored;
    const char* sentence;
  } kCases[] = {
      {"one phone of one", 1, 1,
       "This computer already has its phone. Forget it to pair another, or replace it with a recovery code."},
      {"three of three", 3, 3, "This computer already has 3 phones, which is its limit. Forget one to pair another."},
      {"a limit of 0 counts as 1", 0, 1,
       "This computer already has its phone. Forget it to pair another, or replace it with a recovery code."},
      {"room for one more", 3, 2, kAccepted},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The rows share one registry, so it is emptied before each row stores its own number of
    // phones.
    for (const auto& device : devices_.all()) {
      devices_.forget(device.deviceID);
    }
    for (int i = 0; i < c.stored; ++i) {
      // A record with nothing but an id is enough here, because the room is judged by how many
      // records there are.
      Device device;
      device.deviceID = "p" + std::to_string(i);
      devices_.put(device);
    }
    config_.maxPhones = c.maxPhones;
    make();
    EXPECT_EQ(c.sentence, outcomeOf<PairError>([&] { pairing_->open("h"); }));
    // A window must exist exactly when `open` was accepted. Wrapping `kAccepted` in a string makes
    // this compare the text; two `const char*` would be compared by address.
    EXPECT_EQ(c.sentence == std::string(kAccepted), pairing_->session().has_value());
  }
}

TEST_F(PairingTest, OfferRefusesWithTheSentenceShown) {
  const Phone phone;
  const struct {
    const char* why;
    // Empty stands for the token of the window the loop has just opened, which is not known while
    // the table is built.
    std::string token;
    std::string deviceID;
    bool withCloud;
    const char* sentence;
  } kCases[] = {
      {"another token", std::string(32, 'f'), "phone-a", true, "that token is not the one on the screen"},
      {"an upper-case letter", "", "Phone-a", true, "that is not a device id"},
      {"a leading dash", "", "-phone", true, "that is not a device id"},
      {"65 characters", "", std::string(65, 'a'), true, "that is not a device id"},
      {"no cloud key", "", "phone-a", false, "that offer carries no key to seal the answer to"},
      {"one letter", "", "a", true, kAccepted},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Opened anew for each row, so the row starts from a window without an offer whatever the row
    // before it left behind.
    pairing_->open("h");
    const std::string t = c.token.empty() ? token() : c.token;
    EXPECT_EQ(c.sentence,
              outcomeOf<PairError>([&] { pairing_->offer(t, c.deviceID, "n", phone.keys(true, c.withCloud)); }));
  }
  // A digit first and ".", "_" and "-" later are fine.
  pairing_->open("h");
  EXPECT_EQ(kAccepted, outcomeOf<PairError>([&] { pairing_->offer(token(), "9a.b_c-d", "n", phone.keys()); }));
}

TEST_F(PairingTest, TheWindowEndsAtItsExpiryAndAnOfferDoesNotExtendIt) {
  const Phone phone;
  // With 60 seconds, the offer at second 59 is accepted and the window is over at second 60
  // exactly. The offer in between must not move that end, or a phone could keep a window alive by
  // offering again.
  pairing_->open("h", 60);
  const std::string t = token();
  clock_.advance(59);
  EXPECT_EQ(kAccepted, outcomeOf<PairError>([&] { pairing_->offer(t, "phone-a", "n", phone.keys()); }));
  clock_.advance(1);
  // Moving the clock is enough: the end shows on the next question, with no alarm rung.
  EXPECT_FALSE(pairing_->session().has_value());
  EXPECT_EQ(Pairing::Ending::expired, pairing_->ending());
  EXPECT_EQ("no pairing window is open",
            sentenceOf<PairError>([&] { pairing_->offer(t, "phone-a", "n", phone.keys()); }));
  EXPECT_EQ("no pairing is waiting to be confirmed", sentenceOf<PairError>([&] { pairing_->confirm(t, "00"); }));
  // Cancelling after the window has expired must not throw, and later offers are still told that
  // none is open.
  pairing_->cancel();
  EXPECT_EQ("no pairing window is open",
            sentenceOf<PairError>([&] { pairing_->offer(t, "phone-a", "n", phone.keys()); }));
}

TEST_F(PairingTest, ANewWindowReplacesTheOld) {
  const Phone phone;
  pairing_->open("h");
  // Kept before the second `open`, because `token()` reads the live window and would give the new
  // token afterwards.
  const std::string first = token();
  pairing_->open("h");
  EXPECT_EQ("that token is not the one on the screen",
            sentenceOf<PairError>([&] { pairing_->offer(first, "phone-a", "n", phone.keys()); }));
}

TEST_F(PairingTest, TheSamePhoneGetsTheSameChoicesAndAnotherIsRefused) {
  const Phone phone, other;
  pairing_->open("h");
  const std::string t = token();
  // An offer can be repeated while it waits, for example by a phone that lost the reply. Drawing
  // new choices the second time would leave a phone showing numbers that no longer hold the code.
  const auto first = pairing_->offer(t, "phone-a", "n", phone.keys());
  const auto again = pairing_->offer(t, "phone-a", "n", phone.keys());
  EXPECT_EQ(first.choices, again.choices);
  EXPECT_EQ(kit::Fingerprint::of(phone.signing.publicKey().der()), first.fingerprint);
  EXPECT_EQ(kit::Fingerprint::of(phone.signingPQ.publicKey().raw()), first.fingerprintPQ);
  // A waiting offer is recognised by its id and its keys together: first another id is refused,
  // then the same id with other keys. Going by the id alone would let a second phone take the
  // first one's place before the confirmation.
  EXPECT_EQ("a pairing is already waiting to be confirmed",
            sentenceOf<PairError>([&] { pairing_->offer(t, "phone-b", "n", other.keys()); }));
  EXPECT_EQ("a pairing is already waiting to be confirmed",
            sentenceOf<PairError>([&] { pairing_->offer(t, "phone-a", "n", other.keys()); }));
  const auto session = pairing_->session();
  EXPECT_EQ("offered", session->state);
  EXPECT_EQ("phone-a", session->deviceID);
}

TEST_F(PairingTest, ChoicesAreThreeDistinctNumbersHoldingTheCode) {
  const Phone phone;
  // 242 % 100 = 42 is the code; 142 repeats it and is drawn again, 7 and
  // 199 complete the three; the rest of the bytes shuffle.
  pairing_->open("h");
  // Set after `open`, which draws the token from the same source and would otherwise use up these
  // bytes.
  random_.replay({242, 142, 7, 199});
  const auto offered = pairing_->offer(token(), "phone-a", "n", phone.keys());
  EXPECT_EQ("42", pairing_->session()->code);
  // Compared as sets, because the order is shuffled. 7 is written "07" and 199 % 100 gives "99",
  // so a choice has two digits whatever was drawn.
  EXPECT_EQ((std::set<std::string>{"42", "07", "99"}),
            std::set<std::string>(offered.choices.begin(), offered.choices.end()));
  EXPECT_TRUE(offered.fingerprintPQ.has_value());
  // The worked case fixes one draw; these fifty check the rules on others. The window is opened
  // again each time, since a repeated offer in the same window would return the same choices.
  for (int i = 0; i < 50; ++i) {
    pairing_->open("h");
    const auto choices = pairing_->offer(token(), "phone-a", "n", phone.keys()).choices;
    const std::set<std::string> distinct(choices.begin(), choices.end());
    EXPECT_EQ(3u, distinct.size());
    EXPECT_EQ(1u, distinct.count(pairing_->session()->code));
    for (const auto& choice : choices) {
      EXPECT_EQ(2u, choice.size());
    }
  }
}

TEST_F(PairingTest, ANameIsCutToSixtyFourCharacters) {
  const Phone phone;
  pairing_->open("h");
  // 70 characters are offered, and 60 letters with 4 accented ones are kept. An accented letter
  // takes two bytes in UTF-8, so a cut at 64 bytes would keep just two of them, and a cut at
  // another byte could split one.
  pairing_->offer(token(), "phone-a",
                  std::string(60, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", phone.keys());
  EXPECT_EQ(std::string(60, 'a') + "\u00e9\u00e9\u00e9\u00e9", pairing_->session()->name);
}

// The name a phone gives itself is kept as one line that reads on this
// computer's screens as it was meant to: what would reverse, split or hide
// the text round it is dropped before the cut, so a name padded with
// invisible characters keeps 64 that show. The paired record holds it so.
TEST_F(PairingTest, ANameIsKeptAsOneLineWithoutControlsOrDirectionMarks) {
  std::string padded;
  // 200 invisible characters stand before the 70 letters. If the cut to 64 came before the
  // cleaning, nothing of this name would be left.
  for (int i = 0; i < 100; ++i) {
    padded += "\u200B\u202E";
  }
  padded += std::string(70, 'a');
  const struct {
    const char* why;
    std::string offered;
    // A newline becomes a space, so the words stay apart, while direction marks vanish without a
    // trace. Of the terminal's escape only the control byte goes: "[2J" is printable text and
    // stays.
    std::string kept;
  } kCases[] = {
      {"a plain name", "Ada's phone", "Ada's phone"},
      {"a right-to-left override", "Ada\u202Eenohp s", "Adaenohp s"},
      {"a newline", "Ada's\nphone", "Ada's phone"},
      {"isolates and a direction mark", "\u2066Ada\u2069\u200F", "Ada"},
      {"a terminal's escape", "Ada\x1b[2J", "Ada[2J"},
      {"invisible padding before 70 letters", padded, std::string(64, 'a')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Phone phone;
    pairing_->open("h");
    const std::string t = token();
    pairing_->offer(t, "phone-a", c.offered, phone.keys());
    // The name is checked in the session, where it is shown before the confirmation, and again in
    // the stored record.
    EXPECT_EQ(c.kept, pairing_->session()->name);
    pairing_->confirm(t, pairing_->session()->code);
    EXPECT_EQ(c.kept, devices_.device("phone-a")->name);
    // Frees both the single phone slot and the id; without it the next row's `open` would be
    // refused.
    devices_.forget("phone-a");
  }
}

TEST_F(PairingTest, AWrongCodeEndsTheWindow) {
  const Phone phone;
  pairing_->open("h");
  const std::string t = token();
  pairing_->offer(t, "phone-a", "n", phone.keys());
  const std::string code = pairing_->session()->code;
  // The right code under a wrong token gets the sentence used when nothing is waiting, and the
  // window stays. Otherwise a caller without the token could end somebody else's pairing.
  EXPECT_EQ("no pairing is waiting to be confirmed",
            sentenceOf<PairError>([&] { pairing_->confirm(std::string(32, '0'), code); }));
  EXPECT_TRUE(pairing_->session().has_value()) << "a wrong token must not end the window";
  // The code may itself be "00", so the other value is taken then; the guess is wrong in either
  // case.
  const std::string wrong = code == "00" ? "01" : "00";
  EXPECT_EQ("that is not the code on the terminal", sentenceOf<PairError>([&] { pairing_->confirm(t, wrong); }));
  EXPECT_EQ(Pairing::Ending::wrongCode, pairing_->ending());
  // One wrong guess closes the window, so even the true code comes too late. With three choices on
  // show, a second try would make guessing far too easy.
  EXPECT_EQ("no pairing is waiting to be confirmed", sentenceOf<PairError>([&] { pairing_->confirm(t, code); }));
  EXPECT_TRUE(devices_.isEmpty());
}

TEST_F(PairingTest, ConfirmStoresTheRecordAndSealsTheAnswerToThePhone) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  EXPECT_EQ("phone-a", paired.sealed.id);
  EXPECT_EQ(Pairing::Ending::paired, pairing_->ending());
  EXPECT_FALSE(pairing_->session().has_value());

  EXPECT_EQ(true, answer["ok"]);
  EXPECT_EQ(true, answer["paired"]);
  EXPECT_EQ("phone-a", answer["device_id"]);
  EXPECT_EQ(kit::Fingerprint::of(phone.signing.publicKey().der()), answer["fingerprint"]);
  EXPECT_EQ(kit::Fingerprint::of(phone.signingPQ.publicKey().raw()), answer["fingerprint_pq"]);
  const std::string secret = answer["device_secret"];
  EXPECT_EQ(48u, secret.size());
  ASSERT_EQ(10u, answer["recovery_codes"].size());

  const auto daemon = answer["daemon"];
  // The whole object is compared, so a field added to or missing from `daemon` fails here as well
  // as a wrong value.
  EXPECT_EQ(nlohmann::json({{"daemon_id", kDaemonID},
                            {"host", "studio"},
                            {"spki_b64", identity_.spkiBase64()},
                            {"fingerprint", identity_.fingerprint()},
                            {"pq_b64", identity_.pqBase64()},
                            {"fingerprint_pq", kit::Fingerprint::of(identity_.pqPublicKey())},
                            {"cloud", true}}),
            daemon);

  // The phone checks the proof with the keys the answer names.
  const auto record = devices_.device("phone-a");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(paired.device, *record);
  // The signed text is not part of what is checked in the answer. It is rebuilt from the daemon's
  // id and the stored record, and both signatures must cover these same bytes.
  const crypto::Bytes proof = Pairing::proof(kDaemonID, *record);
  // The keys are decoded from the answer and not taken from `identity_`, which shows that what the
  // phone receives is enough to check both proofs.
  const auto macKey = crypto::P256PublicKey::fromDer(*kit::Base64::decode(daemon["spki_b64"].get<std::string>()));
  const auto macPQ = crypto::MlDsa65PublicKey::fromRaw(*kit::Base64::decode(daemon["pq_b64"].get<std::string>()));
  EXPECT_TRUE(macKey.verify(*kit::Base64::decode(answer["proof"].get<std::string>()), proof));
  EXPECT_TRUE(macPQ.verify(*kit::Base64::decode(answer["proof_pq"].get<std::string>()), proof));

  // The record keeps the digest of the secret and the hashes of the codes.
  EXPECT_EQ(Devices::digest(secret), record->secret);
  // The secret travels in the sealed answer, and the file must not hold it in plain form.
  // `authenticate` still accepts it, because the digest is enough to compare with.
  EXPECT_EQ(std::string::npos, temp_.contents(Devices::kFile).find(secret));
  EXPECT_TRUE(devices_.authenticate("phone-a", secret).has_value());
  ASSERT_EQ(10u, record->recovery.size());
  for (std::size_t i = 0; i < 10; ++i) {
    // `match` gives the position of the hash a code belongs to, so code i must find entry i; a
    // recovery uses that to know which hash to spend.
    EXPECT_EQ(std::optional<std::size_t>(i),
              Recovery::match(answer["recovery_codes"][i].get<std::string>(), record->recovery));
  }
  EXPECT_EQ(clock_.nowSeconds(), record->pairedAt);
  EXPECT_EQ(0, record->recoveryFailures);
  EXPECT_FALSE(record->announceSeq.has_value());
  // A new registry on the same home finds the record, so it was written and not just kept in
  // memory.
  EXPECT_EQ(1u, Devices(temp_.home(), journal_).count());
}

TEST_F(PairingTest, AnOfferUnderAPairedIdIsRefusedAndReplacesNothing) {
  // Two slots, so that the refusals below come from the id being taken and not from a full
  // computer.
  config_.maxPhones = 2;
  make();
  const Phone first;
  pair(first, "phone-a");
  const Device before = *devices_.device("phone-a");
  // Another phone, or the same one pairing again: either would take the
  // record, its recovery codes with it, with nothing said.
  const Phone other;
  for (const Phone* offering : {&first, &other}) {
    pairing_->open("h");
    EXPECT_EQ("a phone with that id is paired here \u2014 forget it first",
              sentenceOf<PairError>([&] { pairing_->offer(token(), "phone-a", "n", offering->keys()); }));
    // A refused offer leaves the window waiting, so another phone can still use it.
    EXPECT_EQ("open", pairing_->session()->state);
  }
  EXPECT_EQ(before, *devices_.device("phone-a"));
  // Once forgotten, the id pairs again.
  ASSERT_TRUE(devices_.forget("phone-a"));
  EXPECT_EQ(kAccepted, outcomeOf<PairError>([&] { pair(first, "phone-a"); }));
}

TEST_F(PairingTest, AnOfferOrARecoveryWithoutAPostQuantumKeyIsRefused) {
  const Phone phone;
  const char* kSentence = "that phone offered no post-quantum key \u2014 every approval here is signed with both keys";
  pairing_->open("h");
  EXPECT_EQ(kSentence, sentenceOf<PairError>([&] { pairing_->offer(token(), "phone-b", "n", phone.keys(false)); }));
  EXPECT_EQ("open", pairing_->session()->state);
  // `pair` opens a window of its own, which replaces the one the refused offer left open.
  const auto again = pair(phone, "phone-a");
  Pairing::Refusal refusal;
  EXPECT_EQ(kSentence, sentenceOf<PairError>([&] {
              // The code and the id are both right here, so the missing key is the one reason to
              // refuse. That check must come before the code is spent, or a phone that cannot be
              // accepted would use up one of the ten.
              pairing_->recover(again.second["recovery_codes"][0], "", Phone().keys(false), std::string("phone-a"),
                                &refusal);
            }));
  EXPECT_EQ("no-pq-key", refusal.why);
  // No code was spent on it.
  EXPECT_EQ(10u, devices_.device("phone-a")->recovery.size());
  // Asked through `pairing_`, whose answer also includes failures not yet written to the record.
  EXPECT_EQ(0, pairing_->recoveryFailures(*devices_.device("phone-a")));
}

TEST_F(PairingTest, AnAnswerThatCannotBeSignedStoresNoRecord) {
  // The computer's key file cannot be read, so nothing can be signed.
  std::filesystem::create_directory(temp_.file(Identity::kKeyFile));
  const Phone phone;
  pairing_->open("h");
  const std::string t = token();
  pairing_->offer(t, "phone-a", "n", phone.keys());
  // The answer has to be signed before the record is stored. In the other order a failure here
  // would leave the phone slot taken by a phone that never received its secret.
  EXPECT_THROW(pairing_->confirm(t, pairing_->session()->code), IdentityError);
  EXPECT_TRUE(devices_.isEmpty());
  EXPECT_FALSE(temp_.exists(Devices::kFile));
  // The window is not left open for another try: a failed confirmation ends it, under an ending of
  // its own.
  EXPECT_EQ(Pairing::Ending::failed, pairing_->ending());
}

TEST_F(PairingTest, TheProofNamesEveryKeyOrADash) {
  Device device;
  device.deviceID = "phone-a";
  // Three arbitrary bytes do for a key, because the proof names keys by their fingerprint and does
  // not parse them.
  device.spki = {1, 2, 3};
  const auto text = [](const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  // Three places follow the signing key's fingerprint, all dashes while nothing is set. Below,
  // `pq` fills the first and `cloudKey` the third, and the middle one stays a dash. The dash keeps
  // the places fixed, so a missing key cannot be read as its neighbour.
  EXPECT_EQ("vellacort-paired-v1|vellacort-0a1b2c3d|phone-a|" + kit::Fingerprint::of(device.spki) + "|-|-|-",
            text(Pairing::proof(kDaemonID, device)));
  device.pq = crypto::Bytes{4};
  device.cloudKey = crypto::Bytes{5};
  EXPECT_EQ("vellacort-paired-v1|vellacort-0a1b2c3d|phone-a|" + kit::Fingerprint::of(device.spki) + "|" +
                kit::Fingerprint::of(crypto::Bytes{4}) + "|-|" + kit::Fingerprint::of(crypto::Bytes{5}),
            text(Pairing::proof(kDaemonID, device)));
}

TEST_F(PairingTest, OfferedKeysCheckEachKeyInTurn) {
  const Phone phone;
  const crypto::Bytes der = phone.signing.publicKey().der();
  // A 65-byte point is kept as DER, so either form gives one fingerprint.
  EXPECT_EQ(der, OfferedKeys::make(phone.signing.publicKey().x963(), std::nullopt, std::nullopt).spki);
  // Three bytes are the wrong size for any of the three kinds of key, so the same value can fail
  // each check.
  const crypto::Bytes junk{1, 2, 3};
  const struct {
    const char* why;
    crypto::Bytes spki;
    std::optional<crypto::Bytes> pq;
    std::optional<crypto::Bytes> cloud;
    const char* sentence;
  } kCases[] = {
      {"a P-256 key in neither form", junk, std::nullopt, std::nullopt, "that is not a P-256 public key"},
      {"the P-256 key is checked first", junk, junk, junk, "that is not a P-256 public key"},
      {"an ML-DSA-65 key of the wrong size", der, junk, phone.cloud.publicKey().raw(),
       "that is not an ML-DSA-65 public key"},
      {"an X-Wing key of the wrong size", der, phone.signingPQ.publicKey().raw(), junk,
       "that is not an X-Wing public key"},
  };
  // To reach a later check, a row gives real keys for the earlier ones: the ML-DSA-65 row has a
  // good P-256 key, and the X-Wing row has both. The row with junk in all places shows which
  // complaint wins.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, outcomeOf<PairError>([&] { OfferedKeys::make(c.spki, c.pq, c.cloud); }));
  }
}

// --- Recovery ---

TEST_F(PairingTest, ARecoveryCodeTakesOverTheRecordOnce) {
  const Phone old;
  const auto pairing = pair(old, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  // Set to a value so that its clearing can be seen: the number belonged to the old phone, and the
  // recovered record must start without one.
  devices_.edit("phone-a", [](Device& device) { device.announceSeq = 9; });
  const std::string code = answer["recovery_codes"][3];
  const Phone fresh;
  // Time passes, so a recovery that wrote the current time into `pairedAt` would be noticed below.
  clock_.advance(1000);
  // No id is given: the record is found by the code alone. The empty name means that the stored
  // one is kept.
  const auto recovered = pairing_->recover(code, "", fresh.keys(), std::nullopt);
  const auto reply = fresh.open(recovered.sealed);
  // Ten codes less the one just spent. The reply tells how many are left and carries no new codes,
  // so the phone goes on with the list it was given at pairing.
  EXPECT_EQ(9, reply["recovery_left"]);
  EXPECT_FALSE(reply.contains("recovery_codes"));
  EXPECT_TRUE(reply.contains("fingerprint_pq"));

  const Device record = *devices_.device("phone-a");
  EXPECT_EQ("Ada's phone", record.name);
  EXPECT_EQ(paired.device.pairedAt, record.pairedAt);
  EXPECT_EQ(fresh.signing.publicKey().der(), record.spki);
  EXPECT_EQ(fresh.signingPQ.publicKey().raw(), record.pq);
  EXPECT_EQ(fresh.cloud.publicKey().raw(), record.cloudKey);
  EXPECT_FALSE(record.announceSeq.has_value());
  EXPECT_EQ(9u, record.recovery.size());
  EXPECT_TRUE(devices_.authenticate("phone-a", reply["device_secret"].get<std::string>()).has_value());
  // The old secret must stop working at once, or the lost phone would keep its access beside the
  // new one.
  EXPECT_FALSE(devices_.authenticate("phone-a", answer["device_secret"].get<std::string>()).has_value());

  // The hash of a used code is gone from the record, so the second use is refused in the same
  // words as a code that was never issued.
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<PairError>([&] { pairing_->recover(code, "", fresh.keys(), std::string("phone-a")); }));
  // Another code, with a name, renames the record, in one line; a name of
  // nothing but what hides leaves it as it was.
  pairing_->recover(answer["recovery_codes"][0], "New\nphone\u202E", fresh.keys(), std::string("phone-a"));
  EXPECT_EQ("New phone", devices_.device("phone-a")->name);
  pairing_->recover(answer["recovery_codes"][1], "\u202E\n\u2066", fresh.keys(), std::string("phone-a"));
  EXPECT_EQ("New phone", devices_.device("phone-a")->name);
}

TEST_F(PairingTest, AnOfferWithoutACloudKeySpendsNoCode) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  const std::string code = answer["recovery_codes"][0];
  // The missing key is noticed before the code is spent, which the last line proves: the same code
  // is still accepted once the phone offers a key to seal to.
  EXPECT_EQ("that phone offered no key to seal the answer to",
            sentenceOf<PairError>([&] { pairing_->recover(code, "", phone.keys(true, false), std::nullopt); }));
  EXPECT_EQ(10u, devices_.device("phone-a")->recovery.size());
  EXPECT_EQ(kAccepted, outcomeOf<PairError>([&] { pairing_->recover(code, "", phone.keys(), std::nullopt); }));
}

TEST_F(PairingTest, WrongCodesByIdLockTheRecordButNotTheBlindRoad) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  const std::string good = answer["recovery_codes"][0];
  // Naming the id is what makes a wrong code count against that record; without an id it counts
  // against the blind road instead.
  const std::optional<std::string> id = "phone-a";
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ("that code will not open this computer",
              sentenceOf<PairError>([&] { pairing_->recover(kWrongCode, "", phone.keys(), id); }));
    EXPECT_EQ(i, pairing_->recoveryFailures(*devices_.device("phone-a")));
  }
  // Counted at once, written a second after the first, apart from every answer.
  EXPECT_EQ(0, Devices(temp_.home(), journal_).device("phone-a")->recoveryFailures);
  // The clock stands still through the loop, so the ten failures share one alarm, set a second
  // after the first, and one write covers them.
  EXPECT_EQ(clock_.nowSeconds() + 1, alarm_.armedAt());
  EXPECT_TRUE(alarm_.ring());
  EXPECT_EQ(10, Devices(temp_.home(), journal_).device("phone-a")->recoveryFailures) << "the count is kept on disk";
  // Locked: even the good code is refused, and nothing more is counted.
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<PairError>([&] { pairing_->recover(good, "", phone.keys(), id); }));
  // A try on a locked record must not raise the count, even with the true code. The tries below
  // show that the code was not spent either.
  EXPECT_EQ(10, devices_.device("phone-a")->recoveryFailures);
  // An unknown id counts nothing anywhere.
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<PairError>([&] { pairing_->recover(good, "", phone.keys(), std::string("phone-z")); }));
  // Without the id the good code still opens the record, and clears its count.
  EXPECT_EQ(kAccepted, outcomeOf<PairError>([&] { pairing_->recover(good, "", phone.keys(), std::string()); }));
  // A recovery proves that the owner holds a code, so the count returns to 0 and the road by id is
  // open again. The empty id used here is treated as no id.
  EXPECT_EQ(0, devices_.device("phone-a")->recoveryFailures);
}

// A wrong code naming a paired id must cost what one naming no record
// costs: neither writes the registry before it is answered, so neither
// fails when the registry cannot be written, and what is counted reaches
// the file later.
TEST_F(PairingTest, AWrongCodeNamingAPairedIdIsAnsweredAsOneNamingNoneAndWrittenLater) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  const std::string good = pairing.second["recovery_codes"][0];
  const auto blockWrites = [&](bool blocked) {
    if (blocked) {
      std::filesystem::create_directories(temp_.file(std::string(Devices::kFile) + ".tmp") / "x");
    } else {
      std::filesystem::remove_all(temp_.file(std::string(Devices::kFile) + ".tmp"));
    }
  };
  // Puts the two sides of a refusal together: the sentence the caller is told, which is one and
  // the same for the refusals below, and the reason in `Refusal`, which tells them apart.
  const auto refusal = [&](const std::string& code, const std::string& id) {
    Pairing::Refusal told;
    const std::string sentence = sentenceOf<PairError>([&] { pairing_->recover(code, "", phone.keys(), id, &told); });
    return sentence + " / " + told.why;
  };
  blockWrites(true);
  EXPECT_EQ("that code will not open this computer / wrong-code", refusal(kWrongCode, "phone-a"));
  EXPECT_EQ("that code will not open this computer / no-phone", refusal(kWrongCode, "phone-z"));
  EXPECT_EQ("that code will not open this computer / no-phone", refusal(good, "phone-z"));
  // The alarm's write fails: the count stays in memory, and is written with
  // the next write that can be made.
  EXPECT_TRUE(alarm_.ring());
  // `recoveryFailures` adds what is not yet written to what the record holds, 0 + 1 here, while
  // the record itself still says 0. The lock therefore counts failures that the disk has not
  // taken.
  EXPECT_EQ(1, pairing_->recoveryFailures(*devices_.device("phone-a")));
  EXPECT_EQ(0, devices_.device("phone-a")->recoveryFailures);
  blockWrites(false);
  EXPECT_EQ("that code will not open this computer / wrong-code", refusal(kWrongCode, "phone-a"));
  EXPECT_TRUE(alarm_.ring());
  // The failure kept from the failed write and the new one reach the file together, 1 + 1.
  EXPECT_EQ(2, Devices(temp_.home(), journal_).device("phone-a")->recoveryFailures);

  // What the alarm has not yet written is written as the service stops.
  EXPECT_EQ("that code will not open this computer / wrong-code", refusal(kWrongCode, "phone-a"));
  // Replacing the object ends the old one, which writes the third failure without an alarm. The
  // new one holds nothing unwritten and reads the 3 from the record.
  make();
  EXPECT_EQ(3, Devices(temp_.home(), journal_).device("phone-a")->recoveryFailures);
  EXPECT_EQ(3, pairing_->recoveryFailures(*devices_.device("phone-a")));

  // A count taken before the record was recovered does not reach the new one.
  EXPECT_EQ("that code will not open this computer / wrong-code", refusal(kWrongCode, "phone-a"));
  EXPECT_EQ(kAccepted, outcomeOf<PairError>([&] { pairing_->recover(good, "", phone.keys(), std::nullopt); }));
  // The fourth failure was still unwritten when the recovery cleared the record. Saving now must
  // drop it: added to the new record it would start the recovered phone at 1 instead of 0.
  pairing_->saveFailures();
  EXPECT_EQ(0, devices_.device("phone-a")->recoveryFailures);
  EXPECT_EQ(0, pairing_->recoveryFailures(*devices_.device("phone-a")));
}

// A recovery reads the record before it counts, and the alarm may write the
// count in between: counted against the record as it was read, the codes
// just written must not be given back (the tenth wrong code then neither
// locked the record nor said so).
TEST_F(PairingTest, ACountWrittenWhileARecoveryHeldTheRecordAsItWasIsNotGivenBack) {
  const Phone phone;
  pair(phone, "phone-a");
  // Nine, one short of the ten that lock a record, so that the next wrong code decides.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ("that code will not open this computer",
              sentenceOf<PairError>([&] { pairing_->recover(kWrongCode, "", phone.keys(), "phone-a"); }));
  }
  // A copy taken while the nine are still unwritten, so it holds 0. It stands for the record a
  // recovery has in hand when the alarm rings.
  const Device readBefore = *devices_.device("phone-a");
  ASSERT_EQ(0, readBefore.recoveryFailures);
  EXPECT_TRUE(alarm_.ring());
  EXPECT_EQ(9, devices_.device("phone-a")->recoveryFailures);
  // After the ring nothing is left unwritten, so the stale copy's 0 plus the unwritten failures
  // would give 0. The answer has to stay at 9, or the tenth wrong code would be taken for the
  // first.
  EXPECT_EQ(9, pairing_->recoveryFailures(readBefore));

  Pairing::Refusal told;
  sentenceOf<PairError>([&] { pairing_->recover(kWrongCode, "", phone.keys(), "phone-a", &told); });
  EXPECT_TRUE(told.locked);
  EXPECT_TRUE(pairing_->recoveryLocked(readBefore));
}

TEST_F(PairingTest, TenWrongBlindCodesPauseTheBlindRoadForFifteenMinutes) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  const std::string good = answer["recovery_codes"][0];
  // Ten tries at one moment, so the pause begins at the current time of the clock and lasts 900
  // seconds.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ("that code will not open this computer",
              sentenceOf<PairError>([&] { pairing_->recover(kWrongCode, "", phone.keys(), std::nullopt); }));
  }
  EXPECT_EQ(0, devices_.device("phone-a")->recoveryFailures) << "blind tries count against no record";
  // One second short of the pause's end, where even a true code is refused.
  clock_.advance(899);
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<PairError>([&] { pairing_->recover(good, "", phone.keys(), std::nullopt); }));
  EXPECT_EQ(10u, devices_.device("phone-a")->recovery.size()) << "a paused try looks at no code";
  // The record's own id is not paused.
  EXPECT_EQ(kAccepted,
            outcomeOf<PairError>([&] { pairing_->recover(good, "", phone.keys(), std::string("phone-a")); }));
  // The 900th second: the pause is already over at its end, not one second after it. The second
  // code is used because the first was spent by the recovery by id just above.
  clock_.advance(1);
  EXPECT_EQ(kAccepted, outcomeOf<PairError>(
                           [&] { pairing_->recover(answer["recovery_codes"][1], "", phone.keys(), std::nullopt); }));
}

TEST_F(PairingTest, EachRefusedRecoverySaysWhyAndWhetherItLockedTheRecordOrBeganThePause) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const std::string good = pairing.second["recovery_codes"][0];
  struct Step {
    const char* what;
    int times;
    bool right;  // the phone's true code, else a wrong one
    std::optional<std::string> id;
    bool cloudKey;
    // `locked` and `pausedUntil` are set by the one wrong code that brings the lock or the pause
    // about. Later tries on a locked record or during the pause say so in `why` and leave both
    // fields at rest, so that each event is reported once.
    Pairing::Refusal last;  // what the last of `times` said
  };
  // Can be worked out before the steps run, because the clock does not move until they are done.
  const std::int64_t pauseEnds = clock_.nowSeconds() + Recovery::blindPauseSeconds;
  // The steps share one `Pairing` and build on each other, so their order is part of the test: 9 +
  // 1 wrong codes lock the record, then 9 + 1 blind ones begin the pause. The tenth blind try
  // gives an empty id where the nine gave none, so both are counted together.
  const Step kSteps[] = {
      {"no key to seal to", 1, true, "phone-a", false, {"phone-a", "no-key", false, 0}},
      {"an id no record has", 1, true, "phone-z", true, {"phone-z", "no-phone", false, 0}},
      {"wrong codes by id short of the lock", 9, false, "phone-a", true, {"phone-a", "wrong-code", false, 0}},
      {"the wrong code that locks the record", 1, false, "phone-a", true, {"phone-a", "wrong-code", true, 0}},
      {"the true code on a locked record", 1, true, "phone-a", true, {"phone-a", "locked", false, 0}},
      {"blind wrong codes short of the pause", 9, false, std::nullopt, true, {"", "wrong-code", false, 0}},
      {"the blind wrong code that begins the pause",
       1,
       false,
       std::string(),
       true,
       {"", "wrong-code", false, pauseEnds}},
      {"the true code during the pause", 1, true, std::nullopt, true, {"", "paused", false, 0}},
  };
  EXPECT_FALSE(pairing_->pausedUntil());
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    Pairing::Refusal refusal;
    for (int i = 0; i < step.times; ++i) {
      // Cleared before each try, so what is compared afterwards was said by the last one and is
      // not left over from an earlier one.
      refusal = {};
      EXPECT_EQ(
          step.cloudKey ? "that code will not open this computer" : "that phone offered no key to seal the answer to",
          sentenceOf<PairError>([&] {
            pairing_->recover(step.right ? good : kWrongCode, "", phone.keys(true, step.cloudKey), step.id, &refusal);
          }));
    }
    EXPECT_EQ(step.last.deviceID, refusal.deviceID);
    EXPECT_EQ(step.last.why, refusal.why);
    EXPECT_EQ(step.last.locked, refusal.locked);
    EXPECT_EQ(step.last.pausedUntil, refusal.pausedUntil);
  }
  EXPECT_TRUE(pairing_->recoveryLocked(*devices_.device("phone-a")));
  EXPECT_EQ(pauseEnds, pairing_->pausedUntil());
  clock_.advance(Recovery::blindPauseSeconds);
  EXPECT_FALSE(pairing_->pausedUntil()) << "the pause is over at its end";
}

TEST_F(PairingTest, ASuccessResetsTheBlindCount) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  for (int i = 0; i < 9; ++i) {
    sentenceOf<PairError>([&] { pairing_->recover(kWrongCode, "", phone.keys(), std::nullopt); });
  }
  // Nine failures and nine more make eighteen, well past the ten that begin a pause, so the final
  // recovery can succeed only if this success set the count back to 0.
  pairing_->recover(answer["recovery_codes"][0], "", phone.keys(), std::nullopt);
  // Nine more wrong ones do not reach the pause.
  for (int i = 0; i < 9; ++i) {
    sentenceOf<PairError>([&] { pairing_->recover(kWrongCode, "", phone.keys(), std::nullopt); });
  }
  EXPECT_EQ(kAccepted, outcomeOf<PairError>(
                           [&] { pairing_->recover(answer["recovery_codes"][1], "", phone.keys(), std::nullopt); }));
}

TEST_F(PairingTest, RecoveryIgnoresThePhoneLimitAndNeedsNoWindow) {
  const Phone phone;
  const auto pairing = pair(phone, "phone-a");
  [[maybe_unused]] const Pairing::Paired& paired = pairing.first;
  const nlohmann::json& answer = pairing.second;
  // Shows that the single slot is taken and no window can be had. The recovery that follows works
  // all the same, since it replaces the keys of an existing record and adds none.
  EXPECT_THROW(pairing_->open("h"), PairError);
  EXPECT_EQ(kAccepted, outcomeOf<PairError>(
                           [&] { pairing_->recover(answer["recovery_codes"][0], "", phone.keys(), std::nullopt); }));
}

// BetweenRandom runs `between` once, at the next draw after it is set: a
// recovery draws the new device secret after it matched the code and
// before it writes, the very moment a forget races it.
class BetweenRandom : public FakeRandom {
 public:
  void fill(std::span<std::uint8_t> out) override {
    // The hook is taken out before it runs, so a draw made inside it, or a later one, finds it
    // empty and does not run it again.
    if (auto once = std::exchange(between, nullptr)) {
      once();
    }
    FakeRandom::fill(out);
  }
  // Empty by default, and the class then behaves as a plain `FakeRandom`.
  std::function<void()> between;
};

TEST_F(PairingTest, ARecoveryOvertakenByAForgetBringsNothingBack) {
  config_.maxPhones = 2;
  make();
  const Phone phone;
  const nlohmann::json answer = pair(phone, "phone-a").second;
  const Phone other;
  const nlohmann::json otherAnswer = pair(other, "phone-b").second;
  BetweenRandom random;
  // A second `Pairing` over the same registry, differing in its random source, so the hooks below
  // change the very records this recovery is working on.
  Pairing pairing(devices_, identity_, config_, clock_, random, &alarm_);
  const struct {
    const char* why;
    std::string deviceID;
    std::string code;
    std::function<void()> between;
  } kCases[] = {
      {"forgotten", "phone-a", answer["recovery_codes"][0], [&] { EXPECT_TRUE(devices_.forget("phone-a")); }},
      {"forgotten and paired anew", "phone-b", otherAnswer["recovery_codes"][0],
       [&] {
         // The record comes back under the same id and with the same recovery hashes; only its
         // secret is new. Looking again for the id, or for the code, would find a match and
         // overwrite the new pairing, so the recovery has to notice that the record is not the one
         // it read.
         Device fresh = *devices_.device("phone-b");
         devices_.forget("phone-b");
         fresh.secret = Devices::digest("new secret");
         devices_.put(fresh);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    random.between = c.between;
    Pairing::Refusal refusal;
    EXPECT_EQ("that code will not open this computer",
              sentenceOf<PairError>([&] { pairing.recover(c.code, "", phone.keys(), c.deviceID, &refusal); }));
    // The caller hears the same sentence as for a wrong code, while the reason given to the
    // service names the race.
    EXPECT_EQ("forgotten", refusal.why);
  }
  EXPECT_FALSE(devices_.device("phone-a").has_value());
  // The new pairing's secret is untouched, so the recovery wrote nothing over it.
  EXPECT_EQ(Devices::digest("new secret"), devices_.device("phone-b")->secret);
  EXPECT_FALSE(Devices(temp_.home(), journal_).device("phone-a").has_value());
}

// --- A registry that cannot be saved ---

TEST_F(PairingTest, APairingThatCannotBeSavedLeavesThePhoneSlotFree) {
  const Phone phone;
  pairing_->open("h");
  const std::string t = token();
  pairing_->offer(t, "phone-a", "n", phone.keys());
  blockWrites();
  // The offer and the code are right, so the write is what fails. The record must not stay in
  // memory either, or the phone would count as paired until a restart and then be gone.
  EXPECT_THROW(pairing_->confirm(t, pairing_->session()->code), ServiceError);
  EXPECT_EQ(Pairing::Ending::failed, pairing_->ending());
  EXPECT_TRUE(devices_.isEmpty());

  // The only slot is still free: the phone pairs once the disk takes writes.
  clearWrites();
  // With the default limit of one phone, this `open` would be refused if the failed pairing had
  // kept its slot.
  pair(phone, "phone-a");
  EXPECT_EQ(1u, Devices(temp_.home(), journal_).count());
}

TEST_F(PairingTest, ARecoveryThatCannotBeSavedLeavesTheOldKeysWorking) {
  const Phone old;
  const auto pairing = pair(old, "phone-a");
  const std::string oldSecret = pairing.second["device_secret"];
  const std::string code = pairing.second["recovery_codes"][0];
  const Phone fresh;
  blockWrites();
  // Both roads to a record are tried, without an id and with it, and the same code serves twice
  // because a failed write must not spend it.
  for (const auto& deviceID : {std::optional<std::string>(), std::optional<std::string>("phone-a")}) {
    SCOPED_TRACE(deviceID.value_or("no id"));
    EXPECT_THROW(pairing_->recover(code, "New", fresh.keys(), deviceID), ServiceError);
    // The record is compared as a whole with the one made at pairing, so the name "New", the new
    // keys and the removed hash must all have been undone in memory.
    EXPECT_EQ(pairing.first.device, devices_.device("phone-a"));
    EXPECT_TRUE(devices_.authenticate("phone-a", oldSecret).has_value());
  }

  // The code was not spent: it still opens the record once writes pass.
  clearWrites();
  const auto recovered = pairing_->recover(code, "", fresh.keys(), std::nullopt);
  EXPECT_TRUE(
      devices_.authenticate("phone-a", fresh.open(recovered.sealed)["device_secret"].get<std::string>()).has_value());
  // Once the write succeeds the change takes effect in full: the new secret opens the record and
  // the old one no longer does.
  EXPECT_FALSE(devices_.authenticate("phone-a", oldSecret).has_value());
}

}  // namespace
}  // namespace vellacort::service
