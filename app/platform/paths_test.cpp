/*
 * Checks the folder lookups against a controlled environment and the private-folder test against
 * real folders on disk. Tests change variables through the fixture's `set`, which remembers the
 * value from before the first change, and TearDown puts those values back. The environment belongs
 * to the whole process, so a variable changed around `set` would leak into later tests.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace valtric::platform {
namespace {

// Sets or clears the three variables for one case and restores them after.
class Paths : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  void set(const char* name, std::optional<std::string> value) {
    // Only the first change of a variable in a test saves its old value; saving again would record
    // a value the test itself had set.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

 private:
  // An empty optional means the variable was unset, which differs from set but empty. Keys are
  // compared as pointers and must stay valid until TearDown, as string literals do.
  std::map<const char*, std::optional<std::string>> saved_;
};

TEST_F(Paths, SettingsWinWhenAbsolute) {
  set("HOME", "/home/ann");
  set("XDG_DATA_HOME", "/data/ann");
  set("XDG_CACHE_HOME", "/cache/ann");
  EXPECT_EQ(homeFolder(), "/home/ann");
  EXPECT_EQ(applicationSupport(), "/data/ann");
  EXPECT_EQ(caches(), "/cache/ann");
}

TEST_F(Paths, DefaultsLieUnderHome) {
  struct Case {
    std::optional<std::string> data, cache;
  };
  // Unset, empty and relative settings all fall back to the defaults.
  for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"", ""}, Case{"rel/data", "rel/cache"}}) {
    set("HOME", "/home/ann");
    set("XDG_DATA_HOME", c.data);
    set("XDG_CACHE_HOME", c.cache);
    EXPECT_EQ(applicationSupport(), "/home/ann/.local/share");
    EXPECT_EQ(caches(), "/home/ann/.cache");
  }
}

TEST_F(Paths, HomeFallsBackToUserDatabase) {
  const passwd* entry = getpwuid(getuid());
  // Without an entry homeFolder would throw, and there would be nothing to compare with.
  if (entry == nullptr) GTEST_SKIP() << "no user database entry for this user";
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    set("HOME", home);
    set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(homeFolder(), entry->pw_dir);
    EXPECT_EQ(applicationSupport(), std::filesystem::path(entry->pw_dir) / ".local/share");
  }
}

TEST_F(Paths, APrivateFolderIsOneOfTheUsersThatNoOneElseCanWriteIn) {
  namespace fs = std::filesystem;
  // The process id keeps runs that happen at the same time apart, and remove_all clears what an
  // earlier run with the same id left.
  const fs::path root = fs::temp_directory_path() / ("valtric-paths-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "private");
  fs::permissions(root / "private", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(root / "shared");
  // Mode 0770 leaves 020 under the 022 mask, so the group's write bit alone makes this folder
  // unfit. The mode is set after creation because the umask would filter it.
  fs::permissions(root / "shared", fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
  // The link leads to the folder that passes, so its refusal can come only from the link itself.
  fs::create_directory_symlink(root / "private", root / "link");
  { std::ofstream(root / "file") << "x"; }
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"", false},
      {(root / "private").string(), true},
      {(root / "shared").string(), false},
      {(root / "link").string(), false},
      {(root / "file").string(), false},
      {(root / "missing").string(), false},
  };
  for (const auto& [value, kept] : cases) {
    set("VALTRIC_PATHS_TEST", value);
    const auto found = privateFolderNamedBy("VALTRIC_PATHS_TEST");
    EXPECT_EQ(found.has_value(), kept) << value.value_or("(unset)");
    if (kept && found) EXPECT_EQ(*found, fs::path(*value));
    // Unset and empty values are left out here because they name no folder to examine.
    if (value && !value->empty()) EXPECT_EQ(isPrivateFolder(*value), kept) << *value;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace valtric::platform
