/*
 * Checks how the service is registered as a systemd user unit: the unit's text, the systemctl
 * commands and their order, and what is left on disk when a step fails. No real user manager is
 * involved: commands go to a scripted runner whose handler makes or removes the link as systemctl
 * would, inside a temporary directory. A test names a verb in `failures` to make that command
 * fail, calls `enroll`, `withdraw` or `restart`, then compares the recorded commands and the
 * files. `enroll` reports by its return value, nothing on success and a sentence on failure.
 */
#include "platform/SystemdUserUnit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Files.hpp"
#include "support/Environment.hpp"
#include "support/ScriptedProcesses.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::vector<std::string>>;

constexpr const char* kProgram = "/opt/vellacort/bin/vellacort-service";

// Reads the file as written, unlike the static member of the same name, which composes the text.
// The fallback makes an absent file a readable mismatch instead of an access to an empty optional.
std::string unitText(const fs::path& path) { return Files::readText(path).value_or("<missing>"); }

// A user manager's folders on a temporary directory, and systemctl played by
// the script: enable makes the default target's link, disable removes it.
struct SystemdUserUnitTest : ::testing::Test {
  // Members are initialised in this order and depend on it: `places` and `link` are built from
  // `dir`, and `unit` from `processes` and `places`.
  testing::TempDir dir;
  testing::ScriptedProcesses processes;
  SystemdUserUnit::Places places{dir.path() / "config" / "systemd" / "user", dir.path() / "runtime"};
  SystemdUserUnit unit{processes, places, kProgram};
  fs::path link = places.units / "default.target.wants" / "vellacort.service";
  std::map<std::string, Finished> failures;

  void SetUp() override {
    fs::create_directories(places.runtime / "systemd");
    // An empty file is enough to pass for the user manager's private socket; `enroll` gives up at
    // once when it is absent.
    std::ofstream(places.runtime / "systemd" / "private");
    processes.handler = [this](const Command& command) {
      // The program is kept apart from its arguments, so `--user` is at 0 and the verb at 1.
      const std::string verb = command.arguments.at(1);
      // Looked up before the verb has any effect, so a failed `enable` makes no link and a failed
      // `disable` leaves the link where it is.
      if (const auto found = failures.find(verb); found != failures.end()) {
        return found->second;
      }
      if (verb == "enable") {
        fs::create_directories(link.parent_path());
        // This throws if the link already exists, so a test cannot enable twice without disabling
        // in between.
        fs::create_symlink(places.units / "vellacort.service", link);
      } else if (verb == "disable") {
        // Removes the link and not the unit file it points to. A link that was never made is no
        // error, which the `disable` after a failed `enable` relies on.
        fs::remove(link);
      }
      // Verbs with no effect on files, such as `daemon-reload` and `restart`, just succeed.
      return testing::exited(0);
    };
  }
};

TEST_F(SystemdUserUnitTest, TheUnitStartsTheServiceAtLogin) {
  // The whole text is compared, so any change to a key or a blank line has to be made here too.
  // `WantedBy=default.target` is what puts the link of an enabled unit in `default.target.wants`,
  // where the fixture's `link` points.
  EXPECT_EQ(SystemdUserUnit::unitText(kProgram),
            "[Unit]\n"
            "Description=Vellacort background service\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/opt/vellacort/bin/vellacort-service\" serve --quiet\n"
            "Restart=on-failure\n"
            "TimeoutStopSec=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST_F(SystemdUserUnitTest, TheProgramPathIsOneQuotedWordSystemdCannotBend) {
  // A case without `execStart` is a path for which no unit text may be produced at all.
  const struct {
    const char* path;
    std::optional<std::string> execStart;
  } kCases[] = {
      {"/home/a b/vellacort-service", R"(ExecStart="/home/a b/vellacort-service" serve --quiet)"},
      // Specifiers and variables are expanded even inside quotes.
      // Specifiers are expanded even inside quotes; the path is never
      // expanded for variables.
      {"/home/%h/$HOME/s", R"(ExecStart="/home/%%h/$HOME/s" serve --quiet)"},
      {"/home/x; /bin/rm -rf ~/s", R"(ExecStart="/home/x; /bin/rm -rf ~/s" serve --quiet)"},
      // A line feed would end the line and start a key of the attacker's.
      {"/home/x\nExecStartPre=/bin/sh/s", std::nullopt},
      {"/home/tab\there", std::nullopt},
      {"/home/del\x7fhere", std::nullopt},
      // systemd refuses quotes and backslashes in a program's path.
      {R"(/home/q"uote/s)", std::nullopt},
      {"/home/it's/s", std::nullopt},
      {R"(/home/back\slash/s)", std::nullopt},
      // Relative paths and systemd's own prefixes are never written.
      {"vellacort-service", std::nullopt},
      {"-/bin/true", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto text = SystemdUserUnit::unitText(c.path);
    if (!c.execStart) {
      EXPECT_FALSE(text);
      continue;
    }
    ASSERT_TRUE(text);
    // Searched for with the line feeds on both sides, so the line must match as a whole; anything
    // added after `--quiet` would fail.
    EXPECT_NE(text->find("\n" + *c.execStart + "\n"), std::string::npos) << *text;
  }
}

TEST_F(SystemdUserUnitTest, RegisteringWritesTheUnitReloadsAndEnablesIt) {
  EXPECT_FALSE(unit.isRegistered());
  EXPECT_EQ(unit.enroll(), std::nullopt);
  // The reload comes first so that the manager has read the new file before it is told to enable
  // and start the unit.
  EXPECT_EQ(processes.argumentLists(), (Lines{{"systemctl", "--user", "daemon-reload"},
                                              {"systemctl", "--user", "enable", "--now", "vellacort.service"}}));
  for (const auto& command : processes.runs) {
    // `systemctl --user` finds its manager through this variable, so it is passed with each
    // command instead of being left to the caller's environment.
    EXPECT_EQ(command.environment, (decltype(command.environment){{"XDG_RUNTIME_DIR", places.runtime.string()}}));
    EXPECT_GT(command.timeout.count(), 0);
  }
  EXPECT_EQ(unitText(places.units / "vellacort.service"), *SystemdUserUnit::unitText(kProgram));
  // Compared over all permission bits: reading and writing for the owner, 0600, and nothing for
  // anyone else.
  EXPECT_EQ(fs::status(places.units / "vellacort.service").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(unit.isRegistered());
}

TEST_F(SystemdUserUnitTest, WithoutAUserManagerRegisteringFailsAtOnce) {
  fs::remove(places.runtime / "systemd" / "private");
  EXPECT_EQ(unit.enroll(), "no systemd user manager runs for this account");
  // The manager is looked for before anything is written or run, so there is nothing to undo.
  EXPECT_TRUE(processes.runs.empty());
  EXPECT_FALSE(fs::exists(places.units / "vellacort.service"));
}

TEST_F(SystemdUserUnitTest, AnUnnamableProgramIsNeverWritten) {
  // The line feed would start a new section in the unit. `enroll` must refuse the path before it
  // writes the file or runs a command.
  SystemdUserUnit odd(processes, places, "/tmp/x\n[Service]");
  EXPECT_EQ(odd.enroll(), "the service program's path cannot be named in a systemd unit");
  EXPECT_TRUE(processes.runs.empty());
  EXPECT_FALSE(fs::exists(places.units / "vellacort.service"));
}

TEST_F(SystemdUserUnitTest, AFailedRegistrationSaysWhyAndLeavesNothingHalfDone) {
  // `ran` shows how far each failure got. A refused reload leaves only the file to remove. An
  // `enable` that timed out may still have taken effect, so it is followed by `disable --now`.
  // What systemctl said is passed on without its last line feed; if it said nothing, the command
  // itself is named.
  const struct {
    const char* why;
    const char* verb;
    Finished finished;
    const char* said;
    Lines ran;
  } kCases[] = {
      {"reload refused with words",
       "daemon-reload",
       testing::exited(1, "Failed to connect to bus: No medium found\n"),
       "Failed to connect to bus: No medium found",
       {{"systemctl", "--user", "daemon-reload"}}},
      {"reload refused silently",
       "daemon-reload",
       testing::exited(1),
       "systemctl --user daemon-reload failed",
       {{"systemctl", "--user", "daemon-reload"}}},
      {"start timed out",
       "enable",
       Finished{.status = -1, .timedOut = true, .out = {}, .err = {}},
       "systemctl --user enable --now vellacort.service did not finish",
       {{"systemctl", "--user", "daemon-reload"},
        {"systemctl", "--user", "enable", "--now", "vellacort.service"},
        {"systemctl", "--user", "disable", "--now", "vellacort.service"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    processes.runs.clear();
    // Replaces the whole map, so the failure of the case before does not carry over.
    failures = {{c.verb, c.finished}};
    EXPECT_EQ(unit.enroll(), c.said);
    EXPECT_EQ(processes.argumentLists(), c.ran);
    EXPECT_FALSE(fs::exists(places.units / "vellacort.service"));
    EXPECT_FALSE(unit.isRegistered());
  }
}

TEST_F(SystemdUserUnitTest, AMissingSystemctlIsTheSystemsOwnWords) {
  // The runner throws here instead of returning a Finished. `enroll` must turn that into its
  // returned sentence and still take back the unit file.
  processes.handler = [](const Command&) -> Finished {
    throw ProcessError("could not run systemctl: No such file or directory");
  };
  EXPECT_EQ(unit.enroll(), "could not run systemctl: No such file or directory");
  EXPECT_FALSE(fs::exists(places.units / "vellacort.service"));
}

TEST_F(SystemdUserUnitTest, UnregisteringDisablesAndRemovesAndRestartingRestarts) {
  ASSERT_EQ(unit.enroll(), std::nullopt);
  // Drops the commands of `enroll`, so that the list below holds only those of `restart` and
  // `withdraw`.
  processes.runs.clear();
  unit.restart();
  unit.withdraw();
  EXPECT_EQ(processes.argumentLists(), (Lines{{"systemctl", "--user", "restart", "vellacort.service"},
                                              {"systemctl", "--user", "disable", "--now", "vellacort.service"}}));
  EXPECT_FALSE(fs::exists(places.units / "vellacort.service"));
  EXPECT_FALSE(unit.isRegistered());
}

TEST_F(SystemdUserUnitTest, UnregisteringWithoutAManagerStillLeavesNoLinkBehind) {
  ASSERT_EQ(unit.enroll(), std::nullopt);
  // With `disable` failing, the script leaves the link in place, so `withdraw` has to remove it by
  // itself.
  failures = {{"disable", testing::exited(1)}};
  unit.withdraw();
  // `symlink_status` looks at the link itself. A plain `exists(link)` follows it, and with the
  // unit file gone it would be false even if a dangling link were left.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(unit.isRegistered());
}

TEST_F(SystemdUserUnitTest, RegisteredNeedsBothTheFileAndItsLink) {
  // Makes the units folder too, as the link's folder lies inside it, so the file below can be
  // written.
  fs::create_directories(link.parent_path());
  EXPECT_FALSE(unit.isRegistered());
  std::ofstream(places.units / "vellacort.service") << "x";
  EXPECT_FALSE(unit.isRegistered());
  fs::create_symlink(places.units / "vellacort.service", link);
  EXPECT_TRUE(unit.isRegistered());
  // Leaves a link that points to nothing, which must not count as registered.
  fs::remove(places.units / "vellacort.service");
  EXPECT_FALSE(unit.isRegistered());
}

TEST(SystemdUserUnitPlaces, TheUnitFolderFollowsTheDesktopsRules) {
  const auto set = SystemdUserUnit::places(
      testing::environment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/a"}, {"XDG_RUNTIME_DIR", "/run/user/77"}}));
  EXPECT_EQ(set.units, fs::path("/cfg/systemd/user"));
  EXPECT_EQ(set.runtime, fs::path("/run/user/77"));
  // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask, and `.config`
  // under HOME is used. With no XDG_RUNTIME_DIR the folder is made from the user's number: for
  // user 1000 it is `/run/user/1000`.
  const auto relative =
      SystemdUserUnit::places(testing::environment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/a"}}));
  EXPECT_EQ(relative.units, fs::path("/home/a/.config/systemd/user"));
  EXPECT_EQ(relative.runtime, fs::path("/run/user") / std::to_string(::getuid()));
}

}  // namespace
}  // namespace vellacort::platform
