// Putting an update in place of the program's files, and the relaunch after this process ends.
#include "companion/update/installation.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::update {
namespace {

namespace fs = std::filesystem;

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::installRelease(installed, "1.1.0");
    fs::permissions(installed, fs::perms(0750));
    testing::installRelease(release, "1.2.0");
    testing::writeFile(release / "only-new", "new");
  }
  // The names beside the installation, apart from it and the release.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root = testing::freshFolder("installation");
  fs::path installed = root / "Varora Orrin";
  fs::path release = root / "download" / "Varora Orrin";
  Installation installation{installed};
};

TEST_F(InstallationTest, TheUpdateTakesTheFoldersPlaceAndTheOldFilesAreKept) {
  ASSERT_TRUE(installation.installed());
  installation.replace(release);
  EXPECT_EQ(testing::installedVersion(installed), "1.2.0");
  EXPECT_TRUE(fs::exists(installed / "only-new"));
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0750)) << "the folder keeps its mode";
  EXPECT_EQ(testing::installedVersion(installation.kept()), "1.1.0");
  EXPECT_EQ(beside(), (std::vector<std::string>{".Varora Orrin.previous", "Varora Orrin", "download"}));
  EXPECT_FALSE(fs::exists(release));

  fs::create_directory(root / ".Varora Orrin.update-Q1w2e3");
  installation.removeLeftovers();
  EXPECT_EQ(beside(), (std::vector<std::string>{"Varora Orrin", "download"}));
  EXPECT_EQ(testing::installedVersion(installed), "1.2.0");
}

TEST_F(InstallationTest, AnUpdateOnAnotherFileSystemIsCopied) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  const fs::path elsewhere = fs::path("/dev/shm") / ("valtric-update-" + std::to_string(::getpid()));
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  fs::copy(release, elsewhere / "Varora Orrin", fs::copy_options::recursive);
  fs::create_symlink("Info.plist", elsewhere / "Varora Orrin" / "information");
  installation.replace(elsewhere / "Varora Orrin");
  fs::remove_all(elsewhere);
  EXPECT_EQ(testing::installedVersion(installed), "1.2.0");
  EXPECT_EQ(fs::status(installed / "valtric-companion").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(installed / "information"), "Info.plist");
  EXPECT_EQ(testing::installedVersion(installation.kept()), "1.1.0");
}

TEST_F(InstallationTest, AReplacementThatFailsLeavesTheFolderAsItWas) {
  EXPECT_THROW(installation.replace(root / "missing"), std::system_error);
  EXPECT_EQ(testing::installedVersion(installed), "1.1.0");
  EXPECT_EQ(beside(), (std::vector<std::string>{"Varora Orrin", "download"}));
}

TEST_F(InstallationTest, OnlyAFolderWithItsInformationIsAnInstallation) {
  EXPECT_TRUE(installation.installed());
  EXPECT_FALSE(Installation(root / "download").installed()) << "a build tree carries no Info.plist";
  EXPECT_FALSE(Installation("").installed());
}

// From now on this process and its children see a file system that cannot swap two paths in one
// step: renameat2 with RENAME_EXCHANGE fails with EINVAL.
bool withoutExchange() {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The old program (a child of the test) arms the relaunch and ends when the test lets it; the
// new program writes to `log` when it starts.
class RelaunchTest : public InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    const std::string starts = "#!/bin/sh\necho \"$0 $# $VERSION_STARTED\" >> '" + log.string() + "'\n";
    testing::writeFile(installed / "valtric-companion", starts + "# 1.1.0\n", fs::perms(0755));
    testing::writeFile(release / "valtric-companion", starts + "# 1.2.0\n", fs::perms(0755));
  }

  // Forks the old program, which arms the relaunch, says so, and ends once released; with
  // `noExchange`, on a file system that cannot swap two paths.
  void oldProgramEnds(bool noExchange = false) {
    int armed[2], release[2];
    ASSERT_EQ(::pipe(armed), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t old = ::fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
      ::close(armed[0]);
      ::close(release[1]);
      ::setenv("VERSION_STARTED", "started", 1);
      if (noExchange && !withoutExchange()) ::_exit(2);
      try {
        relaunchAfterExit(installation, "valtric-companion");
      } catch (...) {
        ::_exit(1);
      }
      (void)!::write(armed[1], "a", 1);
      char byte;
      (void)!::read(release[0], &byte, 1);
      testing::writeFile(log, "old ended\n");
      ::_exit(0);
    }
    ::close(armed[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(armed[0], &byte, 1), 1);
    ::close(armed[0]);
    EXPECT_FALSE(fs::exists(log)) << "nothing starts while the old program runs";
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(old, &status, 0), old);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string logWhenStarted() {
    for (int i = 0; i < 800; ++i) {
      const std::string text = testing::readFile(log);
      if (text.find("started") != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::readFile(log);
  }

  fs::path log = root / "starts.log";
};

TEST_F(RelaunchTest, TheNewProgramStartsOnceTheOldOneHasEnded) {
  installation.replace(release);
  oldProgramEnds();
  EXPECT_EQ(logWhenStarted(), "old ended\n" + (installed / "valtric-companion").string() + " 0 started\n");
  EXPECT_NE(testing::readFile(installed / "valtric-companion").find("1.2.0"), std::string::npos);
}

TEST_F(RelaunchTest, ANewProgramThatCannotStartGivesWayToTheOldOne) {
  fs::permissions(release / "valtric-companion", fs::perms(0644));
  installation.replace(release);
  oldProgramEnds();
  EXPECT_EQ(logWhenStarted(), "old ended\n" + (installed / "valtric-companion").string() + " 0 started\n");
  EXPECT_EQ(testing::installedVersion(installed), "1.1.0") << "the kept files are back in place";
  EXPECT_NE(testing::readFile(installed / "valtric-companion").find("1.1.0"), std::string::npos);
}

TEST_F(RelaunchTest, TheOldOneComesBackWhereFoldersCannotBeSwapped) {
  fs::permissions(release / "valtric-companion", fs::perms(0644));
  installation.replace(release);
  oldProgramEnds(true);
  EXPECT_EQ(logWhenStarted(), "old ended\n" + (installed / "valtric-companion").string() + " 0 started\n");
  EXPECT_EQ(testing::installedVersion(installed), "1.1.0") << "the kept files are back in place";
  EXPECT_FALSE(fs::exists(installation.kept()));
  installation.removeLeftovers();
  EXPECT_EQ(beside(), (std::vector<std::string>{"Varora Orrin", "download", "starts.log"}))
      << "the new files set aside are a leftover";
}

}  // namespace
}  // namespace valtric::companion::update
