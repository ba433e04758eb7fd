/*
 * Exercises the choice of runtime folder by passing the XDG value, temporary folder and user id
 * directly, so those tests need not touch the environment. The fixture gives each test a fresh
 * root folder, which plays the temporary folder and is removed afterwards. Refusals are compared
 * by their full sentence, so a change of wording in the code must be made here too.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_folder.hpp"

namespace valtric::platform {
namespace {

namespace fs = std::filesystem;

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so `pattern` holds the real name only after the call.
    std::string pattern = (fs::temp_directory_path() / "valtric-rt-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path folder(const std::string& name, mode_t mode) {
    fs::path p = root / name;
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0);
    // mkdir's mode is filtered by the umask, while chmod sets exactly the mode asked for.
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }

  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    // lstat shows the entry itself and not what a link points to.
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  fs::path root;
  uid_t uid = getuid();
};

TEST_F(RuntimeFolderTest, UsesAPrivateXdgRuntimeDir) {
  fs::path xdg = folder("xdg", 0700);
  EXPECT_EQ(runtimeFolder(xdg.string(), root, uid), xdg);
}

TEST_F(RuntimeFolderTest, FallsBackWhenXdgRuntimeDirIsUnfit) {
  struct Case {
    const char* what;
    std::optional<std::string> xdg;
    uid_t owner;
  };
  fs::path open = folder("open", 0755);
  fs::path mine = folder("mine", 0700);
  // In the cases for this user the setting is passed over without an error. The first of them
  // creates the fallback folder and the later ones find it there and accept it again.
  const Case cases[] = {
      {"unset", std::nullopt, uid},          {"empty", std::string(), uid},
      {"relative", std::string("xdg"), uid}, {"missing", (root / "absent").string(), uid},
      {"mode 0755", open.string(), uid},     {"another owner", mine.string(), uid + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path expected = root / ("valtric-" + std::to_string(c.owner));
    // The folder made for uid + 1 is still owned by the user running the test, so the fallback
    // fails its owner check.
    if (c.owner != uid) {
      // The fallback is checked against the same user and is refused too.
      EXPECT_THROW(runtimeFolder(c.xdg, root, c.owner), std::system_error);
      continue;
    }
    EXPECT_EQ(runtimeFolder(c.xdg, root, c.owner), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
  }
}

TEST_F(RuntimeFolderTest, CreatesThePrivateFolderEvenUnderAWideUmask) {
  mode_t old = umask(0777);
  fs::path got = runtimeFolder(std::nullopt, root, uid);
  umask(old);
  EXPECT_EQ(got, root / ("valtric-" + std::to_string(uid)));
  EXPECT_EQ(modeOf(got), 0700u);
  // A second call accepts the folder it made.
  EXPECT_EQ(runtimeFolder(std::nullopt, root, uid), got);
}

TEST_F(RuntimeFolderTest, RefusesAFolderThatIsNotPrivateSayingWhy) {
  const fs::path path = root / ("valtric-" + std::to_string(uid));
  const std::string named = "The runtime folder " + path.string();
  // The link's target is itself private, so the link is the only ground for refusal.
  fs::path target = folder("elsewhere", 0700);
  struct Case {
    const char* what;
    // Run inside the loop and not when the table is built, because the cases all occupy the same
    // path, one at a time.
    std::function<void()> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"symbolic link", [&] { fs::create_directory_symlink(target, path); }, named + " is a symbolic link."},
      {"mode 0755", [&] { folder(path.filename(), 0755); }, named + " has mode 0755, not 0700."},
      {"plain file", [&] { std::fclose(std::fopen(path.c_str(), "w")); }, named + " is not a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    try {
      runtimeFolder(std::nullopt, root, uid);
      // Reached only when nothing was thrown; it records a failure without leaving the test, so
      // the path is still removed below.
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeFolderError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    if (std::string(c.what) == "mode 0755") {
      EXPECT_EQ(modeOf(path), 0755u) << "an existing folder is never changed";
    }
    // Removes the link itself, not its target, and frees the path for the next case.
    fs::remove(path);
  }
  // Made by this user, checked for another one: owned by the wrong user.
  try {
    // mkdir succeeds here, so this user owns the new folder while uid + 1 is asked for. The
    // sentence must name the actual owner first and the wanted one second.
    runtimeFolder(std::nullopt, root, uid + 1);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeFolderError& e) {
    const fs::path other = root / ("valtric-" + std::to_string(uid + 1));
    EXPECT_EQ(std::string(e.what()), "The runtime folder " + other.string() + " belongs to user " +
                                         std::to_string(uid) + ", not to user " + std::to_string(uid + 1) + ".");
  }
}

TEST_F(RuntimeFolderTest, FailsWhenTheTemporaryFolderIsMissing) {
  try {
    // mkdir makes only the last part of a path, so a missing parent gives ENOENT, whose system
    // text ends the sentence.
    runtimeFolder(std::nullopt, root / "absent", uid);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeFolderError& e) {
    EXPECT_EQ(std::string(e.what()), "The runtime folder " +
                                         (root / "absent" / ("valtric-" + std::to_string(uid))).string() +
                                         " cannot be used: No such file or directory.");
  }
}

TEST(TemporaryFolder, FollowsAnAbsoluteTmpdirOnly) {
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the text `old` points to. Afterwards `old` serves only to
  // tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(temporaryFolder(), fs::path("/var/tmp"));
  setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(temporaryFolder(), fs::path("/tmp"));
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace valtric::platform
