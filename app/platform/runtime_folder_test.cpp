#include <cstdlib>
#include <filesystem>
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
    std::string pattern = (fs::temp_directory_path() / "valtric-rt-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path folder(const std::string& name, mode_t mode) {
    fs::path p = root / name;
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0);
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }

  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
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
  const Case cases[] = {
      {"unset", std::nullopt, uid},          {"empty", std::string(), uid},
      {"relative", std::string("xdg"), uid}, {"missing", (root / "absent").string(), uid},
      {"mode 0755", open.string(), uid},     {"another owner", mine.string(), uid + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path expected = root / ("valtric-" + std::to_string(c.owner));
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

TEST_F(RuntimeFolderTest, RefusesAFolderThatIsNotPrivate) {
  std::string name = "valtric-" + std::to_string(uid);
  fs::path target = folder("elsewhere", 0700);

  fs::create_directory_symlink(target, root / name);
  EXPECT_THROW(runtimeFolder(std::nullopt, root, uid), std::system_error) << "symbolic link";
  fs::remove(root / name);

  folder(name, 0755);
  EXPECT_THROW(runtimeFolder(std::nullopt, root, uid), std::system_error) << "mode 0755";
  EXPECT_EQ(modeOf(root / name), 0755u) << "an existing folder is never changed";
  fs::remove(root / name);

  {
    std::FILE* f = std::fopen((root / name).c_str(), "w");
    std::fclose(f);
  }
  EXPECT_THROW(runtimeFolder(std::nullopt, root, uid), std::system_error) << "plain file";
}

TEST_F(RuntimeFolderTest, FailsWhenTheTemporaryFolderIsMissing) {
  EXPECT_THROW(runtimeFolder(std::nullopt, root / "absent", uid), std::system_error);
}

TEST(TemporaryFolder, FollowsAnAbsoluteTmpdirOnly) {
  const char* old = std::getenv("TMPDIR");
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
