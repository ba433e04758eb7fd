// Installs the bundled agent skill into the skill folders that coding agents
// read, without ever overwriting a folder it did not write itself. Every
// change is staged next to its target and put in place by atomic renames made
// relative to folders opened without following symbolic links.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::cli {

class Installer {
 public:
  // The skill folder's name.
  static constexpr std::string_view name = "valtric-mac-cli";
  // The skill's files, relative to the skill folder, in install order.
  static constexpr std::array<std::string_view, 3> files = {"SKILL.md", "agents/ridavi.yaml", "scripts/run"};

  // File path -> lower-case hexadecimal SHA-256 of its bytes.
  using Digests = std::map<std::string, std::string>;
  // File path -> bytes.
  using Sources = std::map<std::string, std::string>;

  // The files of the previous release: a folder holding exactly these is an
  // earlier install of ours and may be upgraded.
  static const Digests& v1();

  enum class Action {
    install,  // nothing at the destination yet
    upgrade,  // the destination holds the previous release
    reuse,    // the destination already holds the source files
  };

  // Points between steps where another process could interfere; tests act
  // there through `Environment::hook`.
  enum class Step {
    rename,    // before the stage is renamed into place (argument: destination)
    exchange,  // after an installed file was checked, before it is exchanged (argument: file path)
    undo,      // before an exchanged file is checked and put back (argument: file path)
  };

  // What the installer takes from the process; tests give their own.
  struct Environment {
    // The running executable, symbolic links resolved.
    std::optional<std::filesystem::path> executable;
    // The HOME variable as set.
    std::optional<std::string> home;
    // The current folder (the base of a project install).
    std::filesystem::path current = ".";
    // The user's "Library/Caches" folder; none means the platform's.
    std::optional<std::filesystem::path> caches;
    std::function<void(Step, const std::string&)> hook;

    static Environment process();
  };

  // Installs or upgrades the skill in every destination, under the current
  // folder with `project`, else under the home folder (where a copy of the
  // executable is also cached when the run script names its digest).
  // Throws `Failure` for the installer's own failures and std::system_error
  // or std::filesystem::filesystem_error for file system errors.
  static void install(bool project, const Digests& previous = v1());
  static void install(const Environment& environment, bool project, const Digests& previous = v1());

  // The destinations handled so far, as "~/..." or "./..."; reported as
  // "skill_paths" in the JSON envelope.
  static std::vector<std::string>& installed();

  // Lower-case hexadecimal SHA-256 of `bytes`, no separators.
  static std::string digest(std::string_view bytes);
};

}  // namespace valtric::cli
