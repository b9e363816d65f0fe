// vkit exposes the shared protocol kit on the command line, for tests that
// need a second process and for checks from outside: canonical text and
// digests, fingerprints, access rules, sealing and opening envelopes, and
// writing and reading cards, and the records of the directory cloud named by
// VELLACORT_CLOUD_DIR. Each command prints its result on standard output; a
// refusal prints "error: <sentence>" on standard error and exits 1.
// Private keys live only in files the caller names (created with mode 0600),
// never on the command line.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "kit/AccessRule.hpp"
#include "kit/Base64.hpp"
#include "kit/CKCloudStore.hpp"
#include "kit/Canonical.hpp"
#include "kit/Cloud.hpp"
#include "kit/CloudCard.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"

namespace {

using namespace vellacort;
using Args = std::vector<std::string>;

// Runs one command per process: main finds argv[1] in the commands() table and passes the
// remaining arguments to that entry's function, which checks them, takes any larger input from
// standard input, calls the kit and prints the result. Command functions return 0 or throw; main's
// one catch block turns the exception into the error line and exit status 1. Private keys pass
// through writePrivate and readPrivate as bare 32-byte files, and publicOf derives the public half
// for both keygen and public. The record commands each make their own store through cloud().
constexpr const char* kUsage =
    "usage: vkit <command> [arguments]\n"
    "  canonical                        JSON object on stdin: print its canonical text\n"
    "  digest                           JSON object on stdin: print the digest of its canonical text\n"
    "  digest-text                      any text on stdin: print the digest of its bytes\n"
    "  fingerprint                      any bytes on stdin: print their fingerprint\n"
    "  rule-parse                       announced rule object on stdin: print its object form, then its sentence\n"
    "  rule-cover HOST METHOD PATH      stored rule on stdin: print \"covers\" or \"does not cover\"\n"
    "  keygen xwing|p256|mldsa FILE     make a key, write its private part to FILE (new, mode 0600);\n"
    "                                   print the public key in base64 (P-256 as SPKI DER)\n"
    "  public xwing|p256|mldsa FILE     print the public key of the private key in FILE\n"
    "  seal KIND ID PUBLIC_B64          plaintext on stdin: print the envelope sealed to that X-Wing key\n"
    "  open XWING_FILE [KIND ID]        envelope JSON on stdin: print its plaintext; with KIND and ID,\n"
    "                                   refuse an envelope of another kind or id\n"
    "  card-write DAEMON_ID XWING_B64 AT P256_FILE [MLDSA_FILE]\n"
    "                                   print the card signed with those keys\n"
    "  card-read SPKI_B64 [MLDSA_PUBLIC_B64]\n"
    "                                   card JSON on stdin: print its daemon id, key and time as JSON\n"
    "The directory cloud of VELLACORT_CLOUD_DIR:\n"
    "  ready [mac|phone|none]           make the zone and save that side's subscriptions (default none)\n"
    "  put NAME PAIR TO KIND AT [EXPIRES]\n"
    "                                   body on stdin: save one record (AT and EXPIRES in milliseconds)\n"
    "  get NAME                         print the record as JSON\n"
    "  changes                          print every record and deletion this process has not yet seen\n"
    "  delete NAME...                   delete the records of these names\n";

// Refusal is a sentence of vkit's own, for arguments it cannot use.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads raw characters to the end of input, so whitespace, zero bytes and a final newline are all
// kept. Input is used up afterwards, so a command can call this only once. For digest-text, the
// newline that echo adds is part of what is digested.
std::string readStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void print(std::string_view text) { std::cout << text << '\n'; }

// `what` opens the refusal sentence, as in "that public key is not base64", so callers pass a noun
// phrase.
crypto::Bytes base64Argument(const std::string& text, const char* what) {
  auto bytes = kit::Base64::decode(text);
  if (!bytes) {
    throw Refusal(std::string(what) + " is not base64");
  }
  // Returning *bytes without the move would copy the buffer, because it names the inside of the
  // optional rather than a local variable.
  return std::move(*bytes);
}

// Creates the file and writes all of `bytes`, or throws. O_EXCL makes an existing path a refusal,
// so keygen cannot overwrite an earlier key, and mode 0600 applies from the moment the file
// exists.
void writePrivate(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw Refusal("cannot create " + path + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop resumes at `done`. A call interrupted by
  // a signal is simply repeated, and a result of 0 counts as failure, since retrying it could loop
  // forever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // close can change errno, so the reason is saved before the descriptor is released.
      const int error = errno;
      ::close(fd);
      throw Refusal("cannot write " + path + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides whether the key
  // counts as saved.
  if (::close(fd) != 0) {
    throw Refusal("cannot write " + path + ": " + std::strerror(errno));
  }
}

// Returns exactly 32 bytes or throws. The file does not record its kind of key, so the caller has
// to name the kind it was made with; the length check cannot tell one kind from another.
crypto::SecureBytes readPrivate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Refusal("cannot read " + path + ": " + std::strerror(errno));
  }
  // The buffer is larger than a key so that an overlong file is noticed. A 33-byte file ends with
  // done at 33 and a 100-byte file stops at 64; both fail the test for 32 below, whereas a 32-byte
  // buffer would accept their first 32 bytes.
  crypto::SecureBytes buffer(64);  // every private key vkit keeps is 32 bytes
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw Refusal("cannot read " + path + ": " + std::strerror(error));
    }
    // Zero means end of file, which is the normal way out for a 32-byte key.
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != 32) {
    throw Refusal(path + " does not hold a 32-byte private key");
  }
  return crypto::SecureBytes(buffer.view().first(32));
}

// Both bounds are inclusive; equal bounds demand an exact number. The command's own name is not
// counted, because main has already dropped it.
void expectCount(const Args& args, std::size_t least, std::size_t most) {
  if (args.size() < least || args.size() > most) {
    throw Refusal("wrong number of arguments; see vkit help");
  }
}

int canonical(const Args& args) {
  expectCount(args, 0, 0);
  print(kit::Canonical::reencode(readStdin()));
  return 0;
}

// Digests the canonical text without the newline that print adds. Piping the output of canonical
// into digest-text therefore gives a different digest, since that newline would be included.
int digest(const Args& args) {
  expectCount(args, 0, 0);
  print(kit::Canonical::digestOfText(kit::Canonical::reencode(readStdin())));
  return 0;
}

int digestText(const Args& args) {
  expectCount(args, 0, 0);
  print(kit::Canonical::digestOfText(readStdin()));
  return 0;
}

int fingerprint(const Args& args) {
  expectCount(args, 0, 0);
  print(kit::Fingerprint::of(crypto::bytesOf(readStdin())));
  return 0;
}

// Prints two lines on success, the object form first and the sentence second, so a caller can
// split them at the first newline.
int ruleParse(const Args& args) {
  expectCount(args, 0, 0);
  const auto rule = kit::AccessRule::parse(kit::JsonReader::read(readStdin()));
  if (!rule) {
    throw Refusal("that object gives no usable rule");
  }
  print(kit::JsonWriter::write(rule->asDictionary()));
  print(rule->sentence());
  return 0;
}

// Both answers exit with 0. A caller must read the printed text, because a non-zero status means
// that the question could not be answered.
int ruleCover(const Args& args) {
  expectCount(args, 3, 3);
  const auto rule = kit::JsonReader::read(readStdin()).get<kit::AccessRule>();
  print(rule.covers(args[0], args[1], args[2]) ? "covers" : "does not cover");
  return 0;
}

// Reads the secret as a seed for xwing and mldsa and as the raw private key for p256, matching
// what keygen stores for each kind. A new kind has to be added in both places.
std::string publicOf(const std::string& kind, const crypto::SecureBytes& secret) {
  if (kind == "xwing") {
    return kit::Base64::encode(crypto::XWingPrivateKey::fromSeed(secret.view()).publicKey().raw());
  }
  if (kind == "p256") {
    return kit::Base64::encode(crypto::P256PrivateKey::fromRaw(secret.view()).publicKey().der());
  }
  if (kind == "mldsa") {
    return kit::Base64::encode(crypto::MlDsa65PrivateKey::fromSeed(secret.view()).publicKey().raw());
  }
  throw Refusal("no such kind of key: " + kind);
}

int keygen(const Args& args) {
  expectCount(args, 2, 2);
  crypto::SecureBytes secret;
  if (args[0] == "xwing") {
    secret = crypto::XWingPrivateKey::generate().seed().copy();
  } else if (args[0] == "p256") {
    secret = crypto::P256PrivateKey::generate().raw();
  } else if (args[0] == "mldsa") {
    secret = crypto::MlDsa65PrivateKey::generate().seed().copy();
  } else {
    throw Refusal("no such kind of key: " + args[0]);
  }
  // The file is written before anything is printed, so a public key appears only once its private
  // part is saved. The printed key is derived from the same bytes, so public gives the same answer
  // for that file later.
  writePrivate(args[1], secret.view());
  print(publicOf(args[0], secret));
  return 0;
}

int publicKey(const Args& args) {
  expectCount(args, 2, 2);
  print(publicOf(args[0], readPrivate(args[1])));
  return 0;
}

int seal(const Args& args) {
  expectCount(args, 3, 3);
  const crypto::Bytes recipient = base64Argument(args[2], "that public key");
  std::string input = readStdin();
  const crypto::SecureBytes plaintext = crypto::SecureBytes::fromText(input);
  // A std::string does not wipe its memory when it is destroyed, so this copy of the plaintext is
  // cleared as soon as the SecureBytes holds it. OPENSSL_cleanse is used because a compiler may
  // drop a plain memset on memory that is not read again.
  OPENSSL_cleanse(input.data(), input.size());
  print(kit::CloudSeal::seal(plaintext.view(), recipient, args[0], args[1]).json());
  return 0;
}

// KIND and ID come together or not at all, so two arguments are refused; a range from expectCount
// would let them through. Inside this namespace the name hides the system's open, which the file
// helpers reach as ::open.
int open(const Args& args) {
  if (args.size() != 1 && args.size() != 3) {
    throw Refusal("wrong number of arguments; see vkit help");
  }
  const auto key = crypto::XWingPrivateKey::fromSeed(readPrivate(args[0]).view());
  const kit::CloudEnvelope envelope = kit::CloudEnvelope::fromJson(readStdin());
  // The envelope only proves its kind and id are the sender's; a reader that
  // expects particular ones compares them itself.
  if (args.size() == 3 && (envelope.kind != args[1] || envelope.id != args[2])) {
    throw Refusal("that envelope is not of kind " + args[1] + " and id " + args[2]);
  }
  const crypto::SecureBytes plaintext = kit::CloudSeal::open(envelope, key);
  // Written without print, so the output is the plaintext byte for byte, with no added newline.
  std::cout.write(reinterpret_cast<const char*>(plaintext.data()), static_cast<std::streamsize>(plaintext.size()));
  std::cout.flush();
  return 0;
}

int cardWrite(const Args& args) {
  expectCount(args, 4, 5);
  const crypto::Bytes key = base64Argument(args[1], "that X-Wing key");
  std::int64_t at = 0;
  try {
    std::size_t used = 0;
    at = std::stoll(args[2], &used);
    // stoll stops at the first character it cannot use. For "12x" it returns 12 with used at 2
    // while the text has 3 characters, so the trailing part is caught here; "1.5" fails the same
    // way.
    if (used != args[2].size()) {
      throw std::invalid_argument("trailing");
    }
  } catch (const std::logic_error&) {
    throw Refusal("the time must be a whole number of seconds");
  }
  const auto p256 = crypto::P256PrivateKey::fromRaw(readPrivate(args[3]).view());
  std::optional<crypto::MlDsa65PrivateKey> mldsa;
  if (args.size() == 5) {
    mldsa.emplace(crypto::MlDsa65PrivateKey::fromSeed(readPrivate(args[4]).view()));
  }
  // Both signers capture by reference, so p256 and mldsa must outlive the call to json below.
  // Without an ML-DSA file, signPQ stays empty.
  const kit::CloudCard::Signer sign = [&](std::span<const std::uint8_t> m) { return p256.sign(m); };
  kit::CloudCard::Signer signPQ;
  if (mldsa) {
    signPQ = [&](std::span<const std::uint8_t> m) { return mldsa->sign(m); };
  }
  print(kit::CloudCard::json(args[0], key, at, sign, signPQ));
  return 0;
}

int cardRead(const Args& args) {
  expectCount(args, 1, 2);
  const crypto::Bytes spki = base64Argument(args[0], "that P-256 key");
  // Owns the decoded bytes for as long as read runs, because the span passed to it only points
  // into them.
  std::optional<crypto::Bytes> pq;
  if (args.size() == 2) {
    pq = base64Argument(args[1], "that ML-DSA-65 key");
  }
  const auto card =
      kit::CloudCard::read(readStdin(), spki, pq ? std::optional<std::span<const std::uint8_t>>(*pq) : std::nullopt);
  if (!card) {
    throw Refusal("that is not a card the pinned keys signed");
  }
  print(kit::JsonWriter::write(
      nlohmann::json{{"at", card->at}, {"daemon_id", card->daemonID}, {"key", kit::Base64::encode(card->key)}}));
  return 0;
}

// The whole text must be a finite number: "1e3" gives 1000, while "12ms" stops after 2 of 4
// characters and is refused. stod also accepts "inf" and "nan", which isfinite turns away. Empty
// or out-of-range text makes stod throw a logic_error; the empty handler lets it fall through to
// the same refusal.
double millisecondsArgument(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && std::isfinite(value)) {
      return value;
    }
  } catch (const std::logic_error&) {
  }
  throw Refusal(std::string(what) + " must be a number of milliseconds");
}

nlohmann::json recordObject(const kit::CloudRecord& record) {
  return nlohmann::json{{"name", record.name}, {"pair", record.pair}, {"to", record.to},          {"kind", record.kind},
                        {"body", record.body}, {"at", record.at},     {"expires", record.expires}};
}

kit::CKCloudStore cloud() { return kit::CKCloudStore(std::string(kit::Cloud::container)); }

// With no side, or "none", the list stays empty and the store is still made ready. An unknown side
// is refused before the store is touched.
int ready(const Args& args) {
  expectCount(args, 0, 1);
  const std::string side = args.empty() ? "none" : args[0];
  std::vector<kit::CloudSubscription> subscriptions;
  if (side == "mac") {
    subscriptions = kit::CloudSubscription::mac();
  } else if (side == "phone") {
    subscriptions = kit::CloudSubscription::phone();
  } else if (side != "none") {
    throw Refusal("no such side: " + side);
  }
  cloud().ready(subscriptions);
  print("ready");
  return 0;
}

// The side, kind and times are checked before the body is read or a store is made, so a bad
// argument saves nothing. Without EXPIRES the record is given an empty optional rather than a zero
// time.
int put(const Args& args) {
  expectCount(args, 5, 6);
  const auto to = kit::Cloud::parseSide(args[2]);
  if (!to) {
    throw Refusal("no such side: " + args[2]);
  }
  const auto kind = kit::Cloud::parseKind(args[3]);
  if (!kind) {
    throw Refusal("no such kind of record: " + args[3]);
  }
  const double at = millisecondsArgument(args[4], "AT");
  std::optional<double> expires;
  if (args.size() == 6) {
    expires = millisecondsArgument(args[5], "EXPIRES");
  }
  cloud().put(kit::CloudRecord(args[0], args[1], *to, *kind, readStdin(), at, expires));
  print("put " + args[0]);
  return 0;
}

int get(const Args& args) {
  expectCount(args, 1, 1);
  const auto record = cloud().record(args[0]);
  if (!record) {
    throw Refusal("no record named " + args[0]);
  }
  print(kit::JsonWriter::write(recordObject(*record)));
  return 0;
}

int changes(const Args& args) {
  expectCount(args, 0, 0);
  const kit::CloudChanges found = cloud().changes();
  // Starts as an explicit array, since a default json value is null and would be printed as null
  // when nothing has changed.
  nlohmann::json changed = nlohmann::json::array();
  for (const auto& record : found.changed) {
    changed.push_back(recordObject(record));
  }
  print(kit::JsonWriter::write(nlohmann::json{{"changed", changed}, {"deleted", found.deleted}}));
  return 0;
}

int remove(const Args& args) {
  if (args.empty()) {
    throw Refusal("wrong number of arguments; see vkit help");
  }
  cloud().remove(args);
  // Counts the names given, including repeated ones, not the records that were found.
  print("deleted " + std::to_string(args.size()));
  return 0;
}

// The table is built on the first call and shared afterwards. main relies on getting the same map
// each time, because it compares an iterator from one call with end() from another.
const std::map<std::string, std::function<int(const Args&)>>& commands() {
  static const std::map<std::string, std::function<int(const Args&)>> kCommands = {
      {"canonical", canonical},
      {"digest", digest},
      {"digest-text", digestText},
      {"fingerprint", fingerprint},
      {"rule-parse", ruleParse},
      {"rule-cover", ruleCover},
      {"keygen", keygen},
      {"public", publicKey},
      {"seal", seal},
      {"open", open},
      {"card-write", cardWrite},
      {"card-read", cardRead},
      {"ready", ready},
      {"put", put},
      {"get", get},
      {"changes", changes},
      {"delete", remove},
  };
  return kCommands;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 1;
  }
  if (std::string_view(argv[1]) == "help" || std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  const auto command = commands().find(argv[1]);
  if (command == commands().end()) {
    std::cerr << "error: no such command: " << argv[1] << '\n';
    return 1;
  }
  try {
    // With argc at 2 both pointers are equal and the command gets an empty list.
    return command->second(Args(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
