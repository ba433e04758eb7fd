#include "cli/installer.hpp"

#include <functional>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.hpp"
#include "base/process.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/skills/skill_home.hpp"

namespace valtric::cli {
namespace {

namespace fs = std::filesystem;
using testing::SkillHome;

constexpr const char* agents = ".agents/skills/valtric-mac-cli";

std::string conflictAt(const std::string& path) {
  return "A different or linked skill exists at " + path +
         ". Review it before updating. Use --setup to skip skill installation.";
}

// The files of a skill folder, path -> bytes.
Installer::Sources contents(const fs::path& folder) {
  Installer::Sources files;
  for (auto file : Installer::files) files[std::string(file)] = SkillHome::read(folder / file);
  return files;
}

Installer::Digests digests(const fs::path& folder) {
  Installer::Digests result;
  for (const auto& [file, bytes] : contents(folder)) result[file] = Installer::digest(bytes);
  return result;
}

// Every entry below `folder` whose name starts with ".stage-".
std::vector<fs::path> stages(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(".stage-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { Installer::installed().clear(); }
  void TearDown() override { Installer::installed().clear(); }

  void install(bool project = false, const Installer::Digests& previous = Installer::v1()) {
    Installer::install(environment, project, previous);
  }

  // Runs the install and returns the failure it must end with.
  base::Failure failure(bool project = false, const Installer::Digests& previous = Installer::v1()) {
    try {
      install(project, previous);
    } catch (const base::Failure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the install succeeded";
    return base::Failure("none");
  }

  void expectConflict(const std::string& path) {
    base::Failure f = failure();
    EXPECT_EQ(f.message(), conflictAt(path));
    EXPECT_EQ(f.code(), 75);
    EXPECT_EQ(f.kind(), "skill_conflict");
  }

  SkillHome fixture;
  Installer::Environment environment = fixture.environment();
};

TEST(InstallerDigest, IsTheLowerCaseHexOfSha256) {
  // FIPS 180-2 example.
  EXPECT_EQ(Installer::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Installer::digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(InstallerDigest, PreviousReleaseTableMatchesThatReleasesFiles) {
  EXPECT_EQ(Installer::v1(), digests(SkillHome::previousRelease()));
}

TEST_F(InstallerTest, FreshInstallCreatesPrivateFoldersAndAnExecutableRunScript) {
  install();
  fs::path skill = SkillHome::skill(fixture.home);
  EXPECT_EQ(contents(skill), contents(SkillHome::bundle()));
  EXPECT_EQ(SkillHome::mode(fixture.home / ".agents"), 0700u);
  EXPECT_EQ(SkillHome::mode(fixture.home / ".agents/skills"), 0700u);
  EXPECT_EQ(SkillHome::mode(skill), 0700u);
  EXPECT_EQ(SkillHome::mode(skill / "scripts/run"), 0755u);
  EXPECT_EQ(Installer::installed(), std::vector<std::string>{std::string("~/") + agents});
  EXPECT_TRUE(stages(fixture.home / ".agents/skills").empty());
  EXPECT_FALSE(fs::exists(fixture.home / ".claude"));
}

TEST_F(InstallerTest, AgentFoldersOfTheHomeGetTheSkillInOrder) {
  fs::create_directories(fixture.home / ".cursor");
  fs::create_directories(fixture.home / ".claude");
  install();
  EXPECT_EQ(Installer::installed(),
            (std::vector<std::string>{"~/.agents/skills/valtric-mac-cli", "~/.claude/skills/valtric-mac-cli",
                                      "~/.cursor/skills/valtric-mac-cli"}));
  EXPECT_EQ(contents(SkillHome::skill(fixture.home, ".claude")), contents(SkillHome::bundle()));
  EXPECT_EQ(contents(SkillHome::skill(fixture.home, ".cursor")), contents(SkillHome::bundle()));
}

TEST_F(InstallerTest, LinkedAgentRootIsARootButItsDestinationIsRefused) {
  fs::create_directories(fixture.root / "claude");
  fs::create_directory_symlink(fixture.root / "claude", fixture.home / ".claude");
  expectConflict(".claude/skills/valtric-mac-cli");
  EXPECT_FALSE(fs::exists(fixture.home / ".agents"));
  EXPECT_TRUE(fs::is_empty(fixture.root / "claude"));
}

TEST_F(InstallerTest, SecondRunWritesNothing) {
  fs::create_directories(fixture.home / ".cursor");
  install();
  fs::path run = SkillHome::skill(fixture.home) / "scripts/run";
  auto before = SkillHome::inode(run);
  auto recorded = Installer::installed();
  Installer::installed().clear();
  install();
  EXPECT_EQ(SkillHome::inode(run), before);
  EXPECT_EQ(Installer::installed(), recorded);
  EXPECT_TRUE(stages(fixture.home / ".agents/skills").empty());
}

TEST_F(InstallerTest, IdenticalFolderWithAnExtraFileIsLeftAlone) {
  fs::path skill = SkillHome::skill(fixture.home);
  SkillHome::place(SkillHome::bundle(), skill);
  SkillHome::write(skill / "notes.txt", "mine");
  auto before = SkillHome::inode(skill / "SKILL.md");
  install();
  EXPECT_EQ(SkillHome::inode(skill / "SKILL.md"), before);
  EXPECT_EQ(SkillHome::read(skill / "notes.txt"), "mine");
  EXPECT_EQ(Installer::installed().size(), 1u);
}

// A destination that is not exactly ours, or reached through a link, is
// refused before anything is written anywhere.
TEST_F(InstallerTest, ForeignOrLinkedDestinationsAreRefusedWithNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home, const fs::path& skill)> arrange;
  };
  const std::vector<Case> cases = {
      {"edited SKILL.md",
       [](const fs::path&, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         SkillHome::write(skill / "SKILL.md", "# my own notes\n");
       }},
      {"a file missing",
       [](const fs::path&, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         fs::remove(skill / "agents/ridavi.yaml");
       }},
      {"run script is a link",
       [](const fs::path&, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         fs::rename(skill / "scripts/run", skill / "scripts/run.real");
         fs::create_symlink("run.real", skill / "scripts/run");
       }},
      {"run script over 1 MiB",
       [](const fs::path&, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         SkillHome::write(skill / "scripts/run", std::string((1 << 20) + 1, '#'), 0755);
       }},
      {"run script is a folder",
       [](const fs::path&, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         fs::remove(skill / "scripts/run");
         fs::create_directories(skill / "scripts/run");
       }},
      {"run script is empty",
       [](const fs::path&, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         SkillHome::write(skill / "scripts/run", "", 0755);
       }},
      {"a file where the folder goes",
       [](const fs::path&, const fs::path& skill) { SkillHome::write(skill, "not a folder"); }},
      {"the skill folder is a link to a good copy",
       [](const fs::path& home, const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), home / "elsewhere");
         fs::create_directories(skill.parent_path());
         fs::create_directory_symlink("../../elsewhere", skill);
       }},
      {".agents is a link",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / "real-agents");
         fs::create_directory_symlink("real-agents", home / ".agents");
       }},
      {"a dangling link where skills goes",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / ".agents");
         fs::create_directory_symlink(home / "nowhere", home / ".agents/skills");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkillHome home;
    fs::create_directories(home.home / ".cursor");
    c.arrange(home.home, SkillHome::skill(home.home));
    Installer::installed().clear();
    environment = home.environment();
    expectConflict(agents);
    EXPECT_FALSE(fs::exists(home.home / ".cursor/skills")) << "a later destination was written";
    EXPECT_TRUE(Installer::installed().empty());
    std::error_code ignored;
    if (fs::is_directory(home.home / ".agents/skills", ignored)) {
      EXPECT_TRUE(stages(home.home / ".agents/skills").empty());
    }
  }
}

TEST_F(InstallerTest, LaterDestinationRefusedMeansNothingWrittenInTheFirst) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"partly present", [](const fs::path& skill) { fs::create_directories(skill); }},
      {"edited copy",
       [](const fs::path& skill) {
         SkillHome::place(SkillHome::bundle(), skill);
         SkillHome::write(skill / "SKILL.md", "# my own notes\n");
       }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    SkillHome home;
    environment = home.environment();
    arrange(SkillHome::skill(home.home, ".claude"));
    expectConflict(".claude/skills/valtric-mac-cli");
    EXPECT_FALSE(fs::exists(home.home / ".agents"));
  }
}

TEST_F(InstallerTest, DestinationLinkedToTheFirstIsReusedWithoutReading) {
  fs::create_directories(fixture.home / ".agents/skills");
  fs::create_directories(fixture.home / ".claude");
  fs::create_directory_symlink("../.agents/skills", fixture.home / ".claude/skills");
  install();
  EXPECT_EQ(Installer::installed(),
            (std::vector<std::string>{"~/.agents/skills/valtric-mac-cli", "~/.claude/skills/valtric-mac-cli"}));
  EXPECT_EQ(contents(SkillHome::skill(fixture.home, ".claude")), contents(SkillHome::bundle()));

  // A link to some other folder is a conflict.
  Installer::installed().clear();
  fs::remove(fixture.home / ".claude/skills");
  fs::create_directories(fixture.root / "other");
  fs::create_directory_symlink(fixture.root / "other", fixture.home / ".claude/skills");
  expectConflict(".claude/skills/valtric-mac-cli");
}

TEST_F(InstallerTest, UpgradeReplacesThePreviousReleaseFileByFile) {
  fs::create_directories(fixture.home / ".cursor");
  fs::path skill = SkillHome::skill(fixture.home);
  SkillHome::place(SkillHome::previousRelease(), skill);
  SkillHome::write(skill / "notes.txt", "kept");
  auto unchanged = SkillHome::inode(skill / "agents/ridavi.yaml");
  std::vector<std::string> exchanged;
  environment.hook = [&](Installer::Step step, const std::string& file) {
    if (step == Installer::Step::exchange) exchanged.push_back(file);
  };
  install();
  EXPECT_EQ(contents(skill), contents(SkillHome::bundle()));
  EXPECT_EQ(exchanged, (std::vector<std::string>{"SKILL.md", "scripts/run"}));
  EXPECT_EQ(SkillHome::inode(skill / "agents/ridavi.yaml"), unchanged);
  EXPECT_EQ(SkillHome::mode(skill / "scripts/run"), 0755u);
  EXPECT_EQ(SkillHome::read(skill / "notes.txt"), "kept");
  EXPECT_TRUE(stages(fixture.home / ".agents/skills").empty());
  EXPECT_EQ(Installer::installed().size(), 2u);
}

TEST_F(InstallerTest, UpgradeWhereOnlyTheRunScriptChangedExchangesOnlyIt) {
  fs::path skill = SkillHome::skill(fixture.home);
  SkillHome::place(SkillHome::bundle(), skill);
  const std::string older = "#!/bin/sh\nexec npx -y valtric-mac-cli@1.0.9 \"$@\"\n";
  SkillHome::write(skill / "scripts/run", older, 0755);
  Installer::Digests previous = digests(SkillHome::bundle());
  previous["scripts/run"] = Installer::digest(older);
  auto skillFile = SkillHome::inode(skill / "SKILL.md");
  std::vector<std::string> exchanged;
  environment.hook = [&](Installer::Step step, const std::string& file) {
    if (step == Installer::Step::exchange) exchanged.push_back(file);
  };
  install(false, previous);
  EXPECT_EQ(exchanged, std::vector<std::string>{"scripts/run"});
  EXPECT_EQ(SkillHome::inode(skill / "SKILL.md"), skillFile);
  EXPECT_EQ(contents(skill), contents(SkillHome::bundle()));
}

// An edit that lands while the upgrade runs is never overwritten: the
// exchanges made so far are put back and the stage is removed.
TEST_F(InstallerTest, ConcurrentEditDuringUpgradeIsUndone) {
  const std::string edit = "#!/bin/sh\necho edited by an agent\n";
  struct Case {
    const char* name;
    const char* editedDuring;  // the exchange step during which the run script is edited
    std::vector<std::string> exchanges;
  };
  const std::vector<Case> cases = {
      // After the run script was checked, before it is exchanged.
      {"between check and exchange", "scripts/run", {"SKILL.md", "scripts/run"}},
      // Before it was checked: it is never exchanged.
      {"before the check", "SKILL.md", {"SKILL.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkillHome home;
    environment = home.environment();
    fs::path skill = SkillHome::skill(home.home);
    SkillHome::place(SkillHome::previousRelease(), skill);
    std::vector<std::string> exchanges;
    environment.hook = [&](Installer::Step step, const std::string& file) {
      if (step != Installer::Step::exchange) return;
      exchanges.push_back(file);
      if (file == c.editedDuring) SkillHome::write(skill / "scripts/run", edit, 0755);
    };
    expectConflict(agents);
    EXPECT_EQ(exchanges, c.exchanges);
    EXPECT_EQ(SkillHome::read(skill / "SKILL.md"), SkillHome::read(SkillHome::previousRelease() / "SKILL.md"));
    EXPECT_EQ(SkillHome::read(skill / "scripts/run"), edit);
    EXPECT_TRUE(stages(home.home / ".agents/skills").empty());
    EXPECT_TRUE(Installer::installed().empty());
  }
}

TEST_F(InstallerTest, UndoThatMeetsAnotherEditKeepsTheStageAsBackup) {
  fs::path skill = SkillHome::skill(fixture.home);
  SkillHome::place(SkillHome::previousRelease(), skill);
  environment.hook = [&](Installer::Step step, const std::string& file) {
    if (step == Installer::Step::exchange && file == "scripts/run") {
      SkillHome::write(skill / "scripts/run", "#!/bin/sh\n# edited\n", 0755);
    }
    if (step == Installer::Step::undo && file == "SKILL.md")
      SkillHome::write(skill / "SKILL.md", "# edited during the undo\n");
  };
  base::Failure f = failure();
  auto backups = stages(fixture.home / ".agents/skills");
  ASSERT_EQ(backups.size(), 1u);
  std::string stage = backups[0].filename().string();
  EXPECT_EQ(f.message(), "Concurrent edits detected. Review the skill and backup named " + stage +
                             " next to .agents/skills/valtric-mac-cli.");
  EXPECT_EQ(f.code(), 75);
  EXPECT_EQ(f.kind(), "skill_conflict");
  EXPECT_EQ(stage.size(), std::string(".stage-").size() + 36);
  // The backup holds the previous SKILL.md that was swapped out and never
  // put back; the run script's exchange was undone.
  EXPECT_EQ(SkillHome::read(backups[0] / "SKILL.md"), SkillHome::read(SkillHome::previousRelease() / "SKILL.md"));
  EXPECT_EQ(SkillHome::read(backups[0] / "scripts/run"), SkillHome::read(SkillHome::bundle() / "scripts/run"));
  EXPECT_EQ(SkillHome::read(skill / "SKILL.md"), "# edited during the undo\n");
}

TEST_F(InstallerTest, FolderThatAppearsDuringTheInstallIsNotReplaced) {
  fs::path skill = SkillHome::skill(fixture.home);
  environment.hook = [&](Installer::Step step, const std::string&) {
    if (step == Installer::Step::rename) fs::create_directory(skill);
  };
  expectConflict(agents);
  EXPECT_TRUE(fs::is_empty(skill));
  EXPECT_TRUE(stages(fixture.home / ".agents/skills").empty());
}

TEST_F(InstallerTest, ProjectInstallUsesTheCurrentFolderAndTheHomesRoots) {
  SkillHome named(true);
  environment = named.environment();
  fs::create_directories(named.home / ".claude");
  fs::create_directories(named.project / ".cursor");  // the project's own roots do not count
  Installer::install(environment, true);
  EXPECT_EQ(Installer::installed(),
            (std::vector<std::string>{"./.agents/skills/valtric-mac-cli", "./.claude/skills/valtric-mac-cli"}));
  EXPECT_EQ(contents(SkillHome::skill(named.project, ".claude")), contents(named.release / "skills/valtric-mac-cli"));
  EXPECT_FALSE(fs::exists(named.project / ".cursor/skills"));
  EXPECT_FALSE(fs::exists(named.home / ".agents"));
  EXPECT_FALSE(fs::exists(named.caches)) << "a project install makes no executable copy";
}

TEST_F(InstallerTest, UnusableHomeOrExecutableFailsBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    std::function<void(Installer::Environment&)> change;
  };
  const std::vector<Case> cases = {
      {"HOME unset", [](Installer::Environment& e) { e.home.reset(); }},
      {"HOME empty", [](Installer::Environment& e) { e.home = ""; }},
      {"HOME is /", [](Installer::Environment& e) { e.home = "/"; }},
      {"HOME relative", [](Installer::Environment& e) { e.home = "home"; }},
      {"no executable", [](Installer::Environment& e) { e.executable.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment = fixture.environment();
    c.change(environment);
    fs::remove_all(fixture.release / "skills");  // would fail later as a missing skill
    base::Failure f = failure();
    EXPECT_EQ(f.message(), "Cannot locate the executable or user home.");
    EXPECT_EQ(f.code(), 69);
    EXPECT_EQ(f.kind(), "installer");
    EXPECT_TRUE(fs::is_empty(fixture.home));
  }
}

TEST_F(InstallerTest, MissingBundledFileIsReported) {
  for (auto file : Installer::files) {
    SCOPED_TRACE(file);
    SkillHome home;
    fs::remove(home.release / "skills/valtric-mac-cli" / file);
    environment = home.environment();
    base::Failure f = failure();
    EXPECT_EQ(f.message(),
              "Missing bundled skill. Use the npm package or complete release directory. For desktop setup only, "
              "use --setup.");
    EXPECT_EQ(f.code(), 69);
    EXPECT_EQ(f.kind(), "skill_missing");
    EXPECT_TRUE(fs::is_empty(home.home));
  }
}

TEST_F(InstallerTest, UnopenableBaseFolderIsReported) {
  environment.current = fixture.root / "gone";
  base::Failure f = failure(true);
  EXPECT_EQ(f.message(), "Cannot open the installation folder.");
  EXPECT_EQ(f.code(), 69);
  EXPECT_EQ(f.kind(), "installer");
}

TEST_F(InstallerTest, ExecutableIsCachedWhenTheRunScriptNamesIt) {
  SkillHome named(true);
  environment = named.environment();
  install();
  fs::path folder = named.caches / "valtric-mac-cli" / std::string(base::version);
  fs::path copy = folder / "valtric-mac-cli";
  EXPECT_EQ(SkillHome::read(copy), SkillHome::executableText);
  EXPECT_EQ(SkillHome::mode(copy), 0755u);
  EXPECT_EQ(SkillHome::mode(named.caches), 0700u);
  EXPECT_EQ(SkillHome::mode(folder), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a temporary file is left";

  // An existing copy is left as it is.
  auto before = SkillHome::inode(copy);
  Installer::installed().clear();
  install();
  EXPECT_EQ(SkillHome::inode(copy), before);
}

TEST_F(InstallerTest, NoCopyWithoutTheExecutablesDigestInTheRunScript) {
  install();  // the bundled run script names no build
  EXPECT_FALSE(fs::exists(fixture.caches));
}

TEST_F(InstallerTest, CacheFolderThatCannotBeMadeIsAFileSystemErrorAfterTheSkill) {
  SkillHome named(true);
  environment = named.environment();
  SkillHome::write(named.caches / "valtric-mac-cli", "in the way");
  EXPECT_THROW(install(), std::system_error);
  EXPECT_EQ(Installer::installed(), std::vector<std::string>{std::string("~/") + agents});
  EXPECT_EQ(contents(SkillHome::skill(named.home)), contents(named.release / "skills/valtric-mac-cli"));
}

// The installed run script runs the cached copy only when the system's
// sha256sum agrees with the digest it names, else the program on PATH, else
// it asks for set-up.
TEST_F(InstallerTest, InstalledRunScriptPicksTheVerifiedCopy) {
  struct Case {
    const char* name;
    bool tamper;  // the cached copy no longer matches
    bool onPath;  // a valtric-mac-cli on PATH
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"cached copy", false, true, 0, "cached --check --json\n", ""},
      {"changed copy", true, true, 0, "on path --check --json\n", ""},
      {"nothing usable", true, false, 69, "",
       "valtric-mac-cli: Not set up. Ask the user to run: npx -y valtric-mac-cli@1.1.0 setup\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkillHome named(true);
    environment = named.environment();
    install();
    fs::path bin = named.root / "path";
    fs::create_directories(bin);
    for (const char* tool : {"sh", "uname", "sha256sum", "cut"}) {  // and no valtric-mac-cli
      fs::path found = fs::exists(fs::path("/usr/bin") / tool) ? fs::path("/usr/bin") / tool : fs::path("/bin") / tool;
      fs::create_symlink(found, bin / tool);
    }
    if (c.onPath) SkillHome::write(bin / "valtric-mac-cli", "#!/bin/sh\necho on path \"$@\"\n", 0755);
    fs::path copy = named.caches / "valtric-mac-cli" / std::string(base::version) / "valtric-mac-cli";
    if (c.tamper) SkillHome::write(copy, "#!/bin/sh\necho changed\n", 0755);

    testing::ChildProcess run(
        SkillHome::skill(named.home) / "scripts/run", {"--check", "--json"},
        {{"PATH", bin.string()}, {"HOME", named.home.string()}, {"XDG_CACHE_HOME", named.caches.string()}});
    EXPECT_EQ(run.wait(), c.status);
    EXPECT_EQ(run.out(), c.out);
    EXPECT_EQ(run.err(), c.err);
  }
}

}  // namespace
}  // namespace valtric::cli
