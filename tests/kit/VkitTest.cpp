// The kit driven through vkit, a separate process: what one process seals
// another opens, and a card one process writes another reads. The probe's
// own results and refusals are checked word for word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudCard.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/JsonWriter.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace vellacort::kit {
namespace {

// What one finished run of the probe left behind: its exit status and everything it wrote to the
// two output streams.
struct Outcome {
  // Stays -1 when the fork or the wait fails or a signal ends the probe. An exit status lies
  // between 0 and 255, so the two cannot be confused.
  int status = -1;
  std::string out;
  std::string err;
};

// Gives each test its own temporary folder, where the probe's keys, its redirected streams and,
// when a test asks for one, the cloud folder live. Tests call vkit for the whole outcome, and wrap
// it in line where the run must succeed with a one-line result.
class VkitTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // vkit runs the probe with `args`, feeding it `input`, and waits for it.
  // The probe sees VELLACORT_CLOUD_DIR only as cloudDir_ sets it.
  Outcome vkit(const std::vector<std::string>& args, const std::string& input = "") {
    // The three names are the same for every run, so runs must follow one another; an Outcome
    // holds copies and outlives the next run.
    const std::string in = path("stdin");
    const std::string out = path("stdout");
    const std::string err = path("stderr");
    // The temporary stream closes at the end of this statement, so the input is wholly in the file
    // before the probe starts. Files also spare the test from feeding and draining pipes at the
    // same time.
    std::ofstream(in, std::ios::binary) << input;
    std::vector<char*> argv;
    std::string binary = testing::vkitBinary();
    argv.push_back(binary.data());
    // execve wants writable char pointers, which the const args cannot give. Pointers are taken
    // only after the copying is done, so that no growth of the vector can move the strings under
    // them.
    std::vector<std::string> copies = args;
    for (auto& a : copies) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      // rfind from position 0 matches only at the start. Dropping the inherited variable keeps a
      // folder set in the tester's own shell out of the tests.
      if (std::string_view(*e).rfind("VELLACORT_CLOUD_DIR=", 0) != 0) {
        environment.emplace_back(*e);
      }
    }
    // An empty cloudDir_ leaves the variable unset, rather than set to nothing.
    if (!cloudDir_.empty()) {
      environment.push_back("VELLACORT_CLOUD_DIR=" + cloudDir_);
    }
    // Built only once environment has its last entry: a later push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& e : environment) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // All strings and arrays are ready before the fork, so the child has only system calls to make
    // before it becomes the probe.
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fdIn = ::open(in.c_str(), O_RDONLY);
      // O_TRUNC clears what the previous run wrote under the same name.
      const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // A child that cannot set up its streams leaves with 127, as does one whose execve fails.
      // _exit is used so that the test program's exit handlers and buffered output are not run a
      // second time in the child.
      if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::dup2(fdIn, 0) < 0 || ::dup2(fdOut, 1) < 0 || ::dup2(fdErr, 2) < 0) {
        ::_exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    Outcome run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    // Read only after the wait, when the probe has finished writing.
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
  }

  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // line drops the one line feed a result ends with.
  static std::string line(const Outcome& run) {
    // The probe's own error text is the failure message, so a broken step in the middle of a test
    // explains itself.
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(run.out.empty());
    return run.out.empty() ? run.out : run.out.substr(0, run.out.size() - 1);
  }

  testing::TempDir temp_;
  // Refers into temp_, which must therefore stay declared before it.
  const std::filesystem::path& dir_ = temp_.path();
  std::string cloudDir_;
};

TEST_F(VkitTest, OneProcessSealsToAnothersKeyAndThatOneOpensIt) {
  // The opener makes its key and keeps the seed; the sealer sees only the
  // public key.
  const std::string opener = path("opener.key");
  const std::string publicKey = line(vkit({"keygen", "xwing", opener}));
  EXPECT_EQ(0600u, static_cast<unsigned>(std::filesystem::status(opener).permissions() & std::filesystem::perms::all));
  // A line feed, a control byte and a byte that is not UTF-8 show that the secret travels as raw
  // bytes.
  const std::string secret = "the credential\n\x01\xff";
  const std::string envelope = line(vkit({"seal", "cred", "r-0001", publicKey}, secret));

  const Outcome opened = vkit({"open", opener, "cred", "r-0001"}, envelope);
  EXPECT_EQ(0, opened.status) << opened.err;
  // Compared whole and not through line, because open writes the plaintext with no line feed
  // added.
  EXPECT_EQ(secret, opened.out);

  // Another key does not open it; neither does a reader expecting another id.
  const std::string stranger = path("stranger.key");
  line(vkit({"keygen", "xwing", stranger}));
  // No kind or id is given here, so the wrong key is the only thing that can fail.
  const Outcome wrongKey = vkit({"open", stranger}, envelope);
  EXPECT_EQ(1, wrongKey.status);
  EXPECT_EQ("error: the box did not open\n", wrongKey.err);
  EXPECT_EQ("", wrongKey.out);
  const Outcome wrongId = vkit({"open", opener, "cred", "r-0002"}, envelope);
  EXPECT_EQ(1, wrongId.status);
  EXPECT_EQ("error: that envelope is not of kind cred and id r-0002\n", wrongId.err);
}

// Each direction pairs the library linked into this test with the separate probe, so the two must
// agree on the envelope's JSON and on the base64 form of the public key.
TEST_F(VkitTest, ThisProcessAndTheProbeSealToEachOther) {
  const auto mine = crypto::XWingPrivateKey::generate();
  const std::string sealedByProbe = line(vkit({"seal", "reply", "c-9", Base64::encode(mine.publicKey().raw())}, "ok"));
  const auto plaintext = CloudSeal::open(CloudEnvelope::fromJson(sealedByProbe), mine);
  EXPECT_EQ("ok", std::string(plaintext.view().begin(), plaintext.view().end()));

  const std::string probeKey = path("probe.key");
  const auto theirs = Base64::decode(line(vkit({"keygen", "xwing", probeKey})));
  ASSERT_TRUE(theirs.has_value());
  const std::string message = "call body";
  const CloudEnvelope envelope = CloudSeal::seal(crypto::bytesOf(message), *theirs, "call", "c-10");
  const Outcome opened = vkit({"open", probeKey}, envelope.json());
  EXPECT_EQ(0, opened.status) << opened.err;
  EXPECT_EQ(message, opened.out);
}

TEST_F(VkitTest, ACardWrittenByTheProbeReadsHereUnderItsPinnedKeys) {
  const std::string spki = line(vkit({"keygen", "p256", path("p256.key")}));
  const std::string pq = line(vkit({"keygen", "mldsa", path("mldsa.key")}));
  const std::string xwing = line(vkit({"keygen", "xwing", path("xwing.key")}));
  const std::string card =
      line(vkit({"card-write", "mac-1", xwing, "1700000000", path("p256.key"), path("mldsa.key")}));
  const auto pinnedSpki = *Base64::decode(spki);
  const auto pinnedPq = *Base64::decode(pq);
  const auto read = CloudCard::read(card, pinnedSpki, std::optional<std::span<const std::uint8_t>>(pinnedPq));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((CloudCard{"mac-1", *Base64::decode(xwing), 1700000000}), *read);
  // The key is quoted by JsonWriter because base64 may contain a slash, which these results write
  // as \/.
  EXPECT_EQ("{\"at\":1700000000,\"daemon_id\":\"mac-1\",\"key\":" + JsonWriter::quote(xwing) + "}",
            line(vkit({"card-read", spki, pq}, card)));
  // A card without the post-quantum signature is refused where a key is pinned.
  const std::string classic = line(vkit({"card-write", "mac-1", xwing, "1700000000", path("p256.key")}));
  const Outcome refused = vkit({"card-read", spki, pq}, classic);
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("error: that is not a card the pinned keys signed\n", refused.err);
}

TEST_F(VkitTest, TwoProcessesShareTheDirectoryCloud) {
  // cloudDir_ is still empty, so the probe finds no folder in its environment.
  const Outcome unset = vkit({"ready"});
  EXPECT_EQ(1, unset.status);
  EXPECT_EQ(
      "error: the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a folder your phone "
      "also reaches\n",
      unset.err);

  cloudDir_ = path("cloud");
  EXPECT_EQ("ready", line(vkit({"ready", "mac"})));
  EXPECT_EQ("put call-1",
            line(vkit({"put", "call-1", "1a2b-3c4d-5e6f-7a8b", "mac", "call", "1700000000000"}, "{\"box\":\"a/b\"}")));
  // The body is the JSON text carried as a string, hence the doubled escapes. The expiry is the
  // given time plus 21,600,000 milliseconds, which is six hours.
  const std::string record =
      "{\"at\":1700000000000,\"body\":\"{\\\"box\\\":\\\"a\\/b\\\"}\",\"expires\":1700021600000,"
      "\"kind\":\"call\",\"name\":\"call-1\",\"pair\":\"1a2b-3c4d-5e6f-7a8b\",\"to\":\"mac\"}";
  EXPECT_EQ(record, line(vkit({"get", "call-1"})));
  // Another process sees the write in its change feed, and its delete in turn.
  EXPECT_NE(std::string::npos, line(vkit({"changes"})).find(record));
  EXPECT_EQ("deleted 1", line(vkit({"delete", "call-1"})));
  const Outcome gone = vkit({"get", "call-1"});
  EXPECT_EQ(1, gone.status);
  EXPECT_EQ("error: no record named call-1\n", gone.err);

  // A name that climbs out of a path stays a name inside the directory.
  EXPECT_EQ("put ../../escape", line(vkit({"put", "../../escape", "p", "mac", "call", "1"}, "x")));
  // Taken as a path, the name would land here from one folder below the cloud folder, and in the
  // cloud folder itself from two below.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escape"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cloudDir_) / "escape"));
  EXPECT_NE(std::string::npos, line(vkit({"get", "../../escape"})).find("\"name\":\"..\\/..\\/escape\""));

  const Outcome badKind = vkit({"put", "n", "p", "mac", "letter", "1"}, "x");
  EXPECT_EQ(1, badKind.status);
  EXPECT_EQ("error: no such kind of record: letter\n", badKind.err);
}

// Canonical output sorts the keys and writes 2.0 as 2. The digests are SHA-256, and the
// fingerprint of the empty input is the first sixteen hex digits of its digest in groups of four.
// A rule path covers whole segments: "/v1" covers "/v1/x?q=1" but not "/v10".
TEST_F(VkitTest, ProbeResultsAndRefusals) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
  } kCases[] = {
      {{"canonical"}, R"({"b":[],"a":2.0,"c":"x/y"})", 0, "{\"a\":2,\"b\":[],\"c\":\"x/y\"}\n", ""},
      {{"canonical"}, R"({"a":null})", 1, "", "error: cannot encode null\n"},
      {{"canonical"}, "[1]", 1, "", "error: top level must be an object\n"},
      {{"digest"}, R"({})", 0, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a\n", ""},
      {{"digest-text"}, "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n", ""},
      {{"fingerprint"}, "", 0, "e3b0-c442-98fc-1c14\n", ""},
      {{"rule-parse"},
       R"({"hosts":[" API.x.com"],"methods":["get"],"paths":["/v1/"]})",
       0,
       "{\"hosts\":[\"api.x.com\"],\"methods\":[\"GET\"],\"paths\":[\"\\/v1\\/\"]}\nGET on api.x.com under /v1/\n",
       ""},
      {{"rule-parse"}, R"({"hosts":[],"methods":["GET"]})", 1, "", "error: that object gives no usable rule\n"},
      {{"rule-cover", "a.com", "GET", "/v1/x?q=1"},
       R"({"hosts":["a.com"],"methods":["GET"],"paths":["/v1"]})",
       0,
       "covers\n",
       ""},
      {{"rule-cover", "a.com", "GET", "/v10"},
       R"({"hosts":["a.com"],"methods":["GET"],"paths":["/v1"]})",
       0,
       "does not cover\n",
       ""},
      {{"open", "/nonexistent/key"}, "{}", 1, "", "error: cannot read /nonexistent/key: No such file or directory\n"},
      {{"seal", "k", "i", "not base64"}, "x", 1, "", "error: that public key is not base64\n"},
      {{"frob"}, "", 1, "", "error: no such command: frob\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.input);
    const Outcome run = vkit(c.args, c.input);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
  }
}

}  // namespace
}  // namespace vellacort::kit
