// A temporary home, project and release folder for the skill installer: a
// stand-in executable in release/bin with the bundled skill beside it in
// release/skills, real folders and links, removed at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "cli/installer.hpp"

namespace valtric::testing {

class SkillHome {
 public:
  // The skill as this release ships it, and as the release before shipped it.
  static std::filesystem::path bundle() { return here() / "../../../app/cli/skill_bundle/valtric-mac-cli"; }
  static std::filesystem::path previousRelease() { return here() / "previous/valtric-mac-cli"; }

  // The stand-in executable prints what it was given.
  static constexpr std::string_view executableText = "#!/bin/sh\necho cached \"$@\"\n";

  // `namesExecutable`: the release's run script names the executable's digest.
  explicit SkillHome(bool namesExecutable = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "skill-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    try {
      populate(namesExecutable);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
      throw;
    }
  }

  ~SkillHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  SkillHome(const SkillHome&) = delete;
  SkillHome& operator=(const SkillHome&) = delete;

  std::filesystem::path executable() const { return release / "bin/valtric-mac-cli"; }

 private:
  void populate(bool namesExecutable) {
    home = root / "home";
    project = root / "project";
    release = root / "release";
    caches = home / ".cache";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(release / "bin");
    write(executable(), executableText, 0755);
    place(bundle(), release / "skills/valtric-mac-cli");
    if (namesExecutable) {
      auto run = release / "skills/valtric-mac-cli/scripts/run";
      std::string text = read(run);
      auto at = text.find("\nexpected=\n");
      if (at == std::string::npos) throw std::runtime_error("the run script has no expected line");
      text.insert(at + 10, cli::Installer::digest(executableText));
      write(run, text, 0755);
    }
  }

 public:
  cli::Installer::Environment environment() const {
    cli::Installer::Environment environment;
    environment.executable = executable();
    environment.home = home.string();
    environment.current = project;
    environment.caches = caches;
    return environment;
  }

  // The skill folder below `base` for a root such as ".agents".
  static std::filesystem::path skill(const std::filesystem::path& base, const std::string& root = ".agents") {
    return base / root / "skills/valtric-mac-cli";
  }

  // Copies `from` (a whole skill folder) to `to`, keeping modes.
  static void place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot write " + path.string());
  }

  static mode_t mode(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info.st_mode & 07777;
  }

  static ino_t inode(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info.st_ino;
  }

  std::filesystem::path root, home, project, release, caches;

 private:
  static std::filesystem::path here() { return std::filesystem::path(__FILE__).parent_path(); }
};

}  // namespace valtric::testing
