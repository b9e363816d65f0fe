#pragma once
// Homes are the folders in which the agents keep the files the app edits:
// the person's home (Claude Code's ".claude.json") and Codex's home (its
// "config.toml"). VELLACORT_CLIENT_HOME, when set and not empty, puts both
// in a scratch home of its own, so a try-out or a test never touches the
// person's real agents; the agents' tools the app runs are then pointed
// into it too.
// Pure; callable from any thread.
#include <filesystem>
#include <map>
#include <string>

namespace vellacort::app {

struct Homes {
  // Environment is a process environment, name to value.
  using Environment = std::map<std::string, std::string>;

  // home is the folder whose agent files are read and edited.
  std::filesystem::path home;
  // codex is Codex's home.
  std::filesystem::path codex;
  // support is where programs keep their data under `home` (the
  // desktop's data folder, ".local/share").
  std::filesystem::path support;
  // scratch is true when `home` came from VELLACORT_CLIENT_HOME.
  bool scratch = false;

  // current gives the homes for `environment`: VELLACORT_CLIENT_HOME's
  // folder (its ".codex" for Codex, CODEX_HOME not consulted) when set and
  // not empty; otherwise the person's home (HOME, else the account's) with
  // CODEX_HOME, when set and not empty, or its ".codex" for Codex.
  static Homes current(const Environment& environment);

  // environment gives this process's environment.
  static Environment environment();
};

}  // namespace vellacort::app
