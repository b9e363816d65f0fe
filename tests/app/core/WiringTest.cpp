/*
 * Puts the service's entry into agents' configurations and takes it out again, by both routes:
 * through the agent's own command-line tool, or by editing its JSON or TOML file where no tool is
 * found. The WiringTest fixture gives each test a scratch home and a folder for fake tools, which
 * are shell scripts that record how they were called. withTools() makes a Wiring that looks for
 * those scripts and byFile() one that finds none, so the choice between them picks the route. A
 * fake tool has to be written before the Wiring runs it, and its record is then read with
 * calledWith(). The HomesTest cases at the end check how folders, shown paths and tool locations
 * are worked out from an environment.
 */
#include "app/core/Wiring.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/JsonEdit.hpp"
#include "app/core/WiringError.hpp"
#include "platform/Files.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

namespace fs = std::filesystem;
using testing::sentenceOf;

// The space is deliberate: a command joined into one string and split again would break this path
// into "/opt/My" and "Apps/vellacort-service".
constexpr const char* kCli = "/opt/My Apps/vellacort-service";

std::string wiredText(const fs::path& path) { return platform::Files::readText(path).value_or("<none>"); }

// Masking with 0777 drops the file type, so 0100644 reads as 0644. stat follows links, so a link
// reports the mode of the file it names. A path that cannot be read gives 0.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

void put(const fs::path& path, const std::string& text, unsigned mode = 0600) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // Set after the file is made, so the mode is exactly the one asked for, whatever the umask, and
  // also when the file was there before.
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Lists a folder's entries, to show that a failed edit left nothing behind.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

class WiringTest : public ::testing::Test {
 protected:
  // Only the home is made here; the tools' folder appears when the first fake tool is put in it.
  WiringTest() { fs::create_directories(home_); }

  // tools is a folder of fake agent tools: each writes its arguments and
  // the environment it got to "<root>/called", then does what `body` says.
  void tool(const std::string& name, const std::string& body) {
    const fs::path file = bin_ / name;
    // Each argument goes on a line of its own, so one holding a space can be told from two.
    // "${NAME-unset}" prints "unset" only for a variable that is not set at all; an empty one
    // prints as empty. The ">" starts the record anew at each run, so it describes the latest call
    // alone.
    put(file,
        "#!/bin/sh\n"
        "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
        "  printf 'HOME=%s\\nCODEX_HOME=%s\\nCLIENT=%s\\nPATH=%s\\n' \"$HOME\" \"${CODEX_HOME-unset}\" "
        "\"${VELLACORT_CLIENT_HOME-unset}\" \"$PATH\"; } > '" +
            called_.string() + "'\n" + body + "\n",
        0755);
  }

  // withTools finds the tools on a PATH of the fake tools' folder only.
  Wiring withTools(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    const Homes homes = homes_;
    const std::string path = bin_.string();
    // The lambda holds copies of the homes and the path, because the Wiring that keeps it outlives
    // this call and its locals.
    return Wiring(
        homes_, kCli, [homes, path](const std::string& name) { return Wiring::onDisk(name, homes, path); },
        platform::Processes::system(), timeout);
  }

  // byFile finds no tool, so every change edits the file.
  Wiring byFile() const {
    return Wiring(homes_, kCli, [](const std::string&) { return std::optional<fs::path>(); });
  }

  // Gives the recorded lines in order: the arguments first, then HOME, CODEX_HOME, CLIENT and
  // PATH. If no tool has run there is no file and the list is empty.
  std::vector<std::string> calledWith() const {
    std::vector<std::string> lines;
    std::ifstream in(called_);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // dir_ comes first because the paths below are built from it, and homes_ last because it needs
  // home_; members are initialised in the order they are declared.
  testing::TempDir dir_;
  const fs::path home_ = dir_.path() / "home";
  const fs::path bin_ = dir_.path() / "bin";
  const fs::path called_ = dir_.path() / "called";
  const fs::path claudeFile_ = home_ / ".claude.json";
  const fs::path codexFile_ = home_ / ".codex" / "config.toml";
  const Homes homes_ = Homes::current({{"VELLACORT_CLIENT_HOME", home_.string()}});
};

TEST_F(WiringTest, RunsTheAgentsOwnToolsWithTheirArgumentsOneEachAndTheScratchHome) {
  tool("claude", "exit 0");
  tool("codex", "exit 0");
  ::setenv("VELLACORT_CLIENT_HOME", home_.c_str(), 1);
  // VELLACORT_CLIENT_HOME is now set in this process, so the "CLIENT=unset" expected below shows
  // that it is withheld from the tool, which is given the scratch home as HOME and CODEX_HOME
  // instead.
  const Wiring wiring = withTools();
  EXPECT_EQ(wiring.present(), (std::vector<Agent>{Agent::claudeCode, Agent::codex}));
  const std::string env = "HOME=" + home_.string();
  const std::string codexEnv = "CODEX_HOME=" + (home_ / ".codex").string();
  // The tool's PATH is not the one this test runs with: the folder the tool was found in comes
  // first, then the home's .local/bin and a fixed list.
  const std::string pathEnv = "PATH=" + bin_.string() + ":" + (home_ / ".local/bin").string() +
                              ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
  // Everything after "--" is the command the agent is to start, with kCli as a single argument.
  // Removing needs just the name, and for Claude Code the same user scope as adding.
  const struct {
    Agent agent;
    bool on;
    std::vector<std::string> args;
  } kCases[] = {
      {Agent::claudeCode,
       true,
       {"mcp", "add", "--scope", "user", "vellacort", "--", kCli, "mcp", "--client", "claude"}},
      {Agent::codex, true, {"mcp", "add", "vellacort", "--", kCli, "mcp", "--client", "codex"}},
      {Agent::claudeCode, false, {"mcp", "remove", "--scope", "user", "vellacort"}},
      {Agent::codex, false, {"mcp", "remove", "vellacort"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[1] + " " + Agents::id(c.agent));
    c.on ? wiring.configure(c.agent) : wiring.unconfigure(c.agent);
    std::vector<std::string> expected = c.args;
    // The four lines follow the order in which the fake tool prints them, after its arguments.
    expected.insert(expected.end(), {env, codexEnv, "CLIENT=unset", pathEnv});
    EXPECT_EQ(calledWith(), expected);
  }
  ::unsetenv("VELLACORT_CLIENT_HOME");
  // The tools wrote nothing, and no file was edited in their place.
  EXPECT_FALSE(fs::exists(claudeFile_));
  EXPECT_FALSE(fs::exists(codexFile_));
}

TEST_F(WiringTest, AFailingToolsLastLineIsTheSentenceAndNoFileIsEdited) {
  // The first two rows belong together: the last line that is not empty is on standard error in
  // one and on standard output in the other, so lines must be taken in the order written across
  // both. In the UTF-8 row the byte \377 becomes U+FFFD, the bytes EF BF BD. "exec" makes the
  // sleep take the shell's place, so the process that is stopped is the one waiting.
  const struct {
    const char* why;
    std::string body;
    std::string sentence;
  } kCases[] = {
      {"a message, then empty lines", "echo 'adding vellacort'\necho 'no such scope: user' >&2\necho\necho\nexit 1",
       "Claude Code: no such scope: user"},
      {"an error, then a last word on standard output",
       "echo 'no such scope: user' >&2\necho 'see claude mcp --help'\nexit 1", "Claude Code: see claude mcp --help"},
      {"nothing said", "exit 3", "Claude Code: it gave no reason"},
      {"bytes that are not UTF-8", "printf 'bad \\377 byte\\n'\nexit 1", "Claude Code: bad \xEF\xBF\xBD byte"},
      {"waits past its time-out", "exec sleep 60", "Claude Code: it did not finish within a minute, so it was stopped"},
      {"cannot start", "", "claude would not start: No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    tool("claude", c.body);
    if (c.body.empty()) {
      // Replaces the script just written with one whose interpreter does not exist. The system
      // then reports "No such file or directory" although the script itself is there.
      put(bin_ / "claude", "#!/nowhere/sh\n", 0755);
    }
    // The 300 ms limit applies to each row and keeps the sleeping one short; the sentence speaks
    // of a minute whatever limit was given.
    EXPECT_EQ(sentenceOf<WiringError>([&] { withTools(std::chrono::milliseconds(300)).configure(Agent::claudeCode); }),
              c.sentence);
    EXPECT_FALSE(fs::exists(claudeFile_));
  }
}

TEST_F(WiringTest, AToolThatReadsItsInputFindsItClosed) {
  // The app's own input holds a line, which a tool given that input would
  // read and take for an answer.
  int lines[2];
  // The line fits in the pipe's buffer, so writing it needs no reader. With the write end closed,
  // a tool that did get this input would read "yes" and then the end, and not hang.
  ASSERT_EQ(::pipe(lines), 0);
  ASSERT_EQ(::write(lines[1], "yes\n", 4), 4);
  ::close(lines[1]);
  // Kept so that the process gets its real standard input back at the end.
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(lines[0], STDIN_FILENO);
  ::close(lines[0]);
  // `read` fails at the end of input and the script leaves with 0; if it gets a line, it leaves
  // with 4 and configure throws.
  tool("codex", "if read line; then echo \"it read $line\"; exit 4; fi\nexit 0");
  // EXPECT and not ASSERT, so that standard input is restored below even when this fails.
  EXPECT_NO_THROW(withTools().configure(Agent::codex));
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

TEST_F(WiringTest, WithoutATheToolTheFileIsEditedAndReadBack) {
  const Wiring wiring = byFile();
  EXPECT_EQ(wiring.present(), std::vector<Agent>{});
  for (const Agent agent : Agents::all) {
    SCOPED_TRACE(Agents::id(agent));
    EXPECT_EQ(wiring.state(agent), Wired::absent());
    wiring.configure(agent);
    EXPECT_EQ(wiring.state(agent), Wired::configured());
    wiring.unconfigure(agent);
    EXPECT_EQ(wiring.state(agent), Wired::absent());
  }
  // Removing the entry leaves an empty "mcpServers" object in the JSON file, while the TOML file
  // ends up with no text at all. Neither file is deleted.
  EXPECT_EQ(wiredText(claudeFile_), "{\n  \"mcpServers\": {}\n}");
  EXPECT_EQ(wiredText(codexFile_), "");
  // A missing file is made by removing, too.
  fs::remove(claudeFile_);
  // The whole folder goes, so unconfigure has to make it again before it can write the file.
  fs::remove_all(home_ / ".codex");
  wiring.unconfigure(Agent::claudeCode);
  wiring.unconfigure(Agent::codex);
  EXPECT_EQ(wiredText(claudeFile_), "{\n  \"mcpServers\": {}\n}");
  EXPECT_EQ(wiredText(codexFile_), "");
}

TEST_F(WiringTest, ANewFileIsTheOwnersAloneAndAnOldOneKeepsItsModeAndABackupOfItsFirstState) {
  const Wiring wiring = byFile();
  wiring.configure(Agent::claudeCode);
  EXPECT_EQ(modeOf(claudeFile_), 0600u);
  // There was no file before this edit, hence nothing to back up.
  EXPECT_FALSE(fs::exists(home_ / ".claude.json.vellacort.bak"));
  const std::string first = wiredText(claudeFile_);
  wiring.unconfigure(Agent::claudeCode);
  // The first edit of a file that already exists is the one that makes the backup. Here that is
  // the removal, so the backup holds the text with the entry in it.
  EXPECT_EQ(wiredText(home_ / ".claude.json.vellacort.bak"), first);
  EXPECT_EQ(modeOf(claudeFile_), 0600u);

  const std::string old = "[mcp_servers.other]\ncommand = \"x\"\n";
  put(codexFile_, old, 0644);
  wiring.configure(Agent::codex);
  EXPECT_EQ(modeOf(codexFile_), 0644u);
  const fs::path backup = home_ / ".codex" / "config.toml.vellacort.bak";
  EXPECT_EQ(wiredText(backup), old);
  EXPECT_EQ(modeOf(backup), 0644u);
  wiring.unconfigure(Agent::codex);
  // The second edit does not renew the backup. Had it done so, the backup would hold the text with
  // the vellacort entry and not the owner's original.
  EXPECT_EQ(wiredText(backup), old);
  // Adding and then removing the entry gives back the original text byte for byte.
  EXPECT_EQ(wiredText(codexFile_), old);
  // No temporary file is left beside the two.
  EXPECT_EQ(entries(home_ / ".codex"), (std::vector<std::string>{"config.toml", "config.toml.vellacort.bak"}));
}

TEST_F(WiringTest, AFileItWillNotEditIsLeftUntouchedAndShownUnreadable) {
  const std::string kInline =
      "mcp_servers is written inline in that file, which we will not edit by hand — add vellacort yourself and "
      "nothing else changes";
  // These files are readable on disk but not in a form that can be edited. The byte \xff never
  // occurs in UTF-8, so the last row fails before its TOML matters.
  const struct {
    const char* why;
    Agent agent;
    std::string text;
    std::string sentence;
  } kCases[] = {
      {"a JSON list", Agent::claudeCode, "[1]", "that file is not JSON we could read, so nothing was written to it"},
      {"servers that are not an object", Agent::claudeCode, "{\"mcpServers\": []}",
       "mcpServers in that file is not a list of servers, so nothing was written to it"},
      {"an inline servers table", Agent::codex, "mcp_servers = {}\n", kInline},
      {"text that is not UTF-8", Agent::codex, "model = \"\xff\"\n",
       "that file could not be read: it is not UTF-8 text"},
  };
  const Wiring wiring = byFile();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const fs::path file = Wiring::file(c.agent, homes_);
    // 0640 differs from the 0600 of a new file, so a file replaced by a new one would show in its
    // mode.
    put(file, c.text, 0640);
    const auto before = entries(file.parent_path());
    // Reading the state reports the problem as a value, while both changes throw; all three give
    // the same sentence.
    EXPECT_EQ(wiring.state(c.agent), Wired::unreadable(c.sentence));
    EXPECT_EQ(sentenceOf<WiringError>([&] { wiring.configure(c.agent); }), c.sentence);
    EXPECT_EQ(sentenceOf<WiringError>([&] { wiring.unconfigure(c.agent); }), c.sentence);
    EXPECT_EQ(wiredText(file), c.text);
    EXPECT_EQ(modeOf(file), 0640u);
    // The same listing as before means that neither a backup nor a temporary file was made for an
    // edit that was refused.
    EXPECT_EQ(entries(file.parent_path()), before);
    fs::remove(file);
  }
}

TEST_F(WiringTest, StatesAreReadFromTheFileAsItStands) {
  const Wiring wiring = byFile();
  // An empty file counts as one without servers, not as broken JSON. For an entry it is the key
  // that counts, not its value, so null still reads as configured.
  const struct {
    const char* why;
    std::string text;
    Wired state;
  } kCases[] = {
      {"no bytes", "", Wired::absent()},
      {"other servers only", R"({"mcpServers": {"other": {}}})", Wired::absent()},
      {"the key with null", R"({"mcpServers": {"vellacort": null}})", Wired::configured()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    put(claudeFile_, c.text);
    EXPECT_EQ(wiring.state(Agent::claudeCode), c.state);
  }
  fs::remove(claudeFile_);
  // A folder in the file's place makes reading fail with the system's own reason, which ends the
  // sentence. The file had to be removed first, as no folder can be made over it.
  fs::create_directories(claudeFile_);
  EXPECT_EQ(wiring.state(Agent::claudeCode), Wired::unreadable("that file could not be read: Is a directory"));
}

// A dotfiles setup links the agent's file to one kept elsewhere: the file
// the link names is edited and the link stays, whether it is written
// absolute or relative to its folder.
TEST_F(WiringTest, ALinkedFileIsEditedWhereItPointsAndTheLinkStays) {
  const fs::path kept = dir_.path() / "dotfiles" / "agents";
  // The relative link is read from its own folder, home/.codex: one ".." leads to home, the second
  // to the test's folder, where dotfiles lies.
  const struct {
    Agent agent;
    fs::path link;
    fs::path real;
    fs::path pointsTo;
    std::string text;
  } kCases[] = {
      {Agent::claudeCode, claudeFile_, kept / "claude.json", kept / "claude.json", "{}"},
      {Agent::codex, codexFile_, kept / "config.toml", "../../dotfiles/agents/config.toml", "model = \"o3\"\n"},
  };
  const Wiring wiring = byFile();
  for (const auto& c : kCases) {
    SCOPED_TRACE(Agents::id(c.agent));
    put(c.real, c.text, 0640);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.pointsTo, c.link);
    wiring.configure(c.agent);
    EXPECT_TRUE(fs::is_symlink(c.link));
    // The link's own text must be unchanged too, so a relative link may not come back as an
    // absolute one.
    EXPECT_EQ(fs::read_symlink(c.link), c.pointsTo);
    EXPECT_EQ(wiring.state(c.agent), Wired::configured());
    EXPECT_NE(wiredText(c.real), c.text);
    EXPECT_EQ(modeOf(c.real), 0640u);
    wiring.unconfigure(c.agent);
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(wiring.state(c.agent), Wired::absent());
  }
  // Neither a backup nor a temporary file is left next to the real files.
  EXPECT_EQ(entries(kept), (std::vector<std::string>{"claude.json", "config.toml"}));
  EXPECT_EQ(wiredText(kept / "config.toml"), "model = \"o3\"\n");
}

// A file with a second name (a hard link) cannot be written anew without
// parting the names, and written in place it could be left half-written;
// it is refused, and a link to nowhere is refused naming the link.
TEST_F(WiringTest, AFileWithTwoNamesOrALinkToNowhereIsRefusedAndLeftAsItWas) {
  const Wiring wiring = byFile();
  put(claudeFile_, "{}", 0600);
  // Placed outside home_, so the listing of home_ below shows only what the refused edit might
  // have left.
  const fs::path other = dir_.path() / "claude-too.json";
  fs::create_hard_link(claudeFile_, other);
  const std::string kTwoNames =
      "that file has another name (a hard link), which writing it anew would part from it, so nothing was "
      "written to it";
  EXPECT_EQ(sentenceOf<WiringError>([&] { wiring.configure(Agent::claudeCode); }), kTwoNames);
  // Two names still share one file. Writing a new file and renaming it over the old would have
  // brought this down to 1.
  EXPECT_EQ(fs::hard_link_count(claudeFile_), 2u);
  EXPECT_EQ(wiredText(other), "{}");
  EXPECT_EQ(entries(home_), (std::vector<std::string>{".claude.json"}));

  fs::create_directories(codexFile_.parent_path());
  fs::create_symlink(dir_.path() / "gone" / "config.toml", codexFile_);
  EXPECT_EQ(sentenceOf<WiringError>([&] { wiring.configure(Agent::codex); }),
            "that file is a link to " + (dir_.path() / "gone" / "config.toml").string() +
                ", which is not there, so nothing was written to it");
  // is_symlink looks at the link itself; fs::exists would follow it and say false for a link to
  // nowhere.
  EXPECT_TRUE(fs::is_symlink(codexFile_));
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
}

TEST_F(WiringTest, AFailedWriteLeavesTheFileAsItWas) {
  put(claudeFile_, "{}", 0644);
  // A folder where the temporary file goes makes the write fail.
  const fs::path temporary = home_ / ("..claude.json.vellacort." + std::to_string(::getpid()));
  // The "x" inside keeps the folder from being empty, so a plain remove cannot clear it out of the
  // way.
  fs::create_directories(temporary / "x");
  const std::string sentence = sentenceOf<WiringError>([&] { byFile().configure(Agent::claudeCode); });
  // Only the start is compared, because the system's reason follows the colon.
  EXPECT_TRUE(sentence.starts_with("could not write " + temporary.string() + ": ")) << sentence;
  EXPECT_EQ(wiredText(claudeFile_), "{}");
  EXPECT_EQ(modeOf(claudeFile_), 0644u);
}

TEST(HomesTest, TheScratchHomeHoldsBothAgentsAndEmptyValuesCountAsUnset) {
  // The scratch home beats both other variables and brings its own .codex, so "/elsewhere" is
  // ignored. CODEX_HOME is taken as it stands with nothing added, while without it the folder is
  // HOME plus ".codex".
  const struct {
    const char* why;
    Homes::Environment environment;
    const char* home;
    const char* codex;
    bool scratch;
  } kCases[] = {
      {"scratch over CODEX_HOME",
       {{"VELLACORT_CLIENT_HOME", "/tmp/h"}, {"CODEX_HOME", "/elsewhere"}, {"HOME", "/u"}},
       "/tmp/h",
       "/tmp/h/.codex",
       true},
      {"CODEX_HOME", {{"CODEX_HOME", "/opt/codex"}, {"HOME", "/u"}}, "/u", "/opt/codex", false},
      {"empty values", {{"VELLACORT_CLIENT_HOME", ""}, {"CODEX_HOME", ""}, {"HOME", "/u"}}, "/u", "/u/.codex", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Homes homes = Homes::current(c.environment);
    EXPECT_EQ(homes.home, c.home);
    EXPECT_EQ(homes.codex, c.codex);
    EXPECT_EQ(homes.scratch, c.scratch);
  }
}

TEST(HomesTest, TheShownPathAbbreviatesTheHomeOnly) {
  // The last row guards against comparing bare text: "/Users/anna/codex" starts with "/Users/ann"
  // but does not lie in it, and cutting the prefix would show "~a/codex/config.toml".
  const struct {
    Homes::Environment environment;
    Agent agent;
    const char* shown;
  } kCases[] = {
      {{{"HOME", "/Users/ann"}}, Agent::claudeCode, "~/.claude.json"},
      {{{"HOME", "/Users/ann"}}, Agent::codex, "~/.codex/config.toml"},
      {{{"HOME", "/Users/ann"}, {"CODEX_HOME", "/opt/codex"}}, Agent::codex, "/opt/codex/config.toml"},
      {{{"HOME", "/Users/ann"}, {"CODEX_HOME", "/Users/anna/codex"}}, Agent::codex, "/Users/anna/codex/config.toml"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Wiring::where(c.agent, Homes::current(c.environment)), c.shown);
  }
}

TEST(HomesTest, ToolsAreFoundInTheAgentsPlacesThenOnAbsolutePathEntriesOnly) {
  testing::TempDir dir;
  const Homes homes = Homes::current({{"HOME", dir.path().string()}});
  put(dir.path() / "bin" / "codex", "#!/bin/sh\n", 0755);
  put(dir.path() / "rel" / "codex", "#!/bin/sh\n", 0755);
  put(dir.path() / "plain" / "codex", "not a program", 0644);
  // Only the last of the four entries can match: "rel" is relative, "plain" holds a file without
  // execute permission, and the empty entry between the two colons traditionally means the current
  // folder.
  const std::string path = "rel:" + (dir.path() / "plain").string() + "::" + (dir.path() / "bin").string();
  EXPECT_EQ(Wiring::onDisk("codex", homes, path), dir.path() / "bin" / "codex");
  // The same PATH now gives another answer, since .volta/bin under the home is looked at before
  // PATH.
  put(dir.path() / ".volta" / "bin" / "codex", "#!/bin/sh\n", 0755);
  EXPECT_EQ(Wiring::onDisk("codex", homes, path), dir.path() / ".volta" / "bin" / "codex");
  EXPECT_EQ(Wiring::onDisk("claude", homes, path), std::nullopt);
}

}  // namespace
}  // namespace vellacort::app
