// The entry as real processes: the built program, and copies of this test
// program that run the entry with a task mode that takes the task lock and
// waits, as a task does.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/waits.hpp"
#include "cli/task_lock.hpp"
#include "entry/entry.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/entry/entry_harness.hpp"

namespace valtric::entry {
namespace {

using testing::ChildProcess;

// The fixture puts this variable into the environment of the copies it starts; without it
// childRole lets the ordinary test run go on.
const char* const roleVariable = "VALTRIC_ENTRY_TEST_ROLE";

// Runs before the test framework when this program was started as a child:
// "hold" takes the lock and waits up to 20 s, "take" takes it and returns.
int childRole() {
  const char* role = std::getenv(roleVariable);
  if (!role) return 0;
  std::string which = role;
  Modes modes = defaultModes();
  modes.task = [which] {
    base::installSignals();
    cli::acquireLock();
    // Written only after the signals are installed and the lock is taken, so a parent that has
    // read this line may send a signal or start a rival.
    base::stderrWrite("locked\n");
    if (which == "hold") {
      // The condition never holds, so only the time limit or an interrupt ends the wait.
      base::waitFor(20, [] { return false; });
      base::checkInterrupt();
    }
  };
  int status = main(modes);
  // _exit does not flush stdio, so output still buffered would be lost to the parent without this.
  std::fflush(nullptr);
  // Ends the child inside static initialisation: the test framework's main never starts in it, and
  // no static destructors run.
  _exit(status);
}

// The value is unused; initialising it is what calls childRole before main.
[[maybe_unused]] const int childStatus = childRole();

class EntryProcessTest : public ::testing::Test {
 protected:
  // All children of one test share the fixture's folder as TMPDIR. A null role leaves the role
  // variable out, as the built program needs no role.
  ChildProcess::Environment env(const char* role = nullptr) {
    ChildProcess::Environment e{{"TMPDIR", folder.path().string()}, {"XDG_RUNTIME_DIR", std::nullopt}};
    if (role) e[roleVariable] = role;
    return e;
  }
  // The role travels in the environment, which leaves the arguments free for what the entry itself
  // should parse, such as "--json".
  std::unique_ptr<ChildProcess> task(const char* role, std::vector<std::string> args = {"task"}) {
    return std::make_unique<ChildProcess>(testing::selfBinary(), args, env(role));
  }

  // As a fixture member it outlives the child processes, which are locals of the test bodies.
  testing::TemporaryFolder folder;
};

TEST_F(EntryProcessTest, ProgramPrintsItsVersion) {
  ChildProcess plain(testing::builtBinary(), {"--version"}, env());
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_EQ(plain.out(), "valtric-mac-cli 1.1.0\n");
  EXPECT_EQ(plain.err(), "");

  ChildProcess json(testing::builtBinary(), {"--json", "--version"}, env());
  EXPECT_EQ(json.wait(), 0);
  // A real process runs on real time, so elapsed_ms may be any number; the line break inside the
  // raw string is part of the match.
  EXPECT_TRUE(
      std::regex_match(json.out(), std::regex(R"(\{"elapsed_ms":\d+,"ok":true,"submitted":false,"version":"1.1.0"\}
)"))) << json.out();
  EXPECT_EQ(json.err(), "");
}

TEST_F(EntryProcessTest, ProgramReportsAnUnknownOptionAsAFailure) {
  ChildProcess plain(testing::builtBinary(), {"--no-such-option"}, env());
  auto status = plain.wait();
  ASSERT_TRUE(status);
  // The exact code is left open here, but the JSON run below must exit with the same one and
  // repeat it in its "code" field.
  EXPECT_NE(*status, 0);
  EXPECT_EQ(plain.out(), "");
  EXPECT_TRUE(plain.err().starts_with("valtric-mac-cli: ")) << plain.err();
  EXPECT_EQ(std::count(plain.err().begin(), plain.err().end(), '\n'), 1);

  ChildProcess json(testing::builtBinary(), {"--json", "--no-such-option"}, env());
  EXPECT_EQ(json.wait(), status);
  EXPECT_EQ(json.err(), "");
  EXPECT_TRUE(json.out().starts_with("{\"code\":" + std::to_string(*status) + ",")) << json.out();
  EXPECT_NE(json.out().find(",\"ok\":false,"), std::string::npos);
  EXPECT_EQ(std::count(json.out().begin(), json.out().end(), '\n'), 1);
}

// The phone half: the program loads none of it before an "iphone" word.
TEST_F(EntryProcessTest, ProgramStartsWithoutThePhoneHalf) {
  // With this variable set, the dynamic loader lists the libraries the program is linked to and
  // exits with 0 instead of running it. Libraries opened later by dlopen would not be listed.
  ChildProcess traced(testing::builtBinary(), {"--version"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  ASSERT_EQ(traced.wait(), 0);
  // Proves that a listing was printed; on empty output every absence check below would pass.
  ASSERT_NE(traced.out().find("libc.so"), std::string::npos) << traced.out();
  for (const char* library : {"libavcodec", "libbrindle_device", "libglib", "libavahi", "libsecret", "libQt6",
                              "libplist", "libssl", "valtric-iphone"}) {
    EXPECT_EQ(traced.out().find(library), std::string::npos) << library << " in\n" << traced.out();
  }
}

TEST_F(EntryProcessTest, IphoneWordsFailWithTheReasonWhenTheirLibraryIsMissing) {
  // The program alone in a folder of its own: the library is looked for beside it.
  const auto program = folder.path() / "valtric-mac-cli";
  std::error_code linked;
  // A symbolic link would not do: the library's folder is found by resolving /proc/self/exe, which
  // would lead back to the build folder. Hard links cannot cross file systems, hence the copy as
  // second choice.
  std::filesystem::create_hard_link(testing::builtBinary(), program, linked);
  if (linked) std::filesystem::copy_file(testing::builtBinary(), program);
  // The fixed prefix of IphoneLibrary::load followed by the loader's own text, which begins with
  // the path that was tried.
  const std::string reason = "The iPhone commands cannot be loaded: " + (folder.path() / "valtric-iphone.so").string() +
                             ": cannot open shared object file: No such file or directory";

  ChildProcess plain(program, {"iphone", "status"}, env());
  EXPECT_EQ(plain.wait(), 1);
  EXPECT_EQ(plain.out(), "");
  EXPECT_EQ(plain.err(), "valtric-mac-cli: " + reason + "\n");

  ChildProcess json(program, {"iphone", "status", "--json"}, env());
  EXPECT_EQ(json.wait(), 1);
  EXPECT_EQ(json.err(), "");
  EXPECT_NE(json.out().find("\"error\":\"" + reason + "\""), std::string::npos) << json.out();
  EXPECT_NE(json.out().find("\"ok\":false"), std::string::npos) << json.out();

  // Other commands do not need it.
  ChildProcess version(program, {"--version"}, env());
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.out(), "valtric-mac-cli 1.1.0\n");
}

TEST_F(EntryProcessTest, SecondTaskFailsAtOnceWhileTheLockIsHeld) {
  auto holder = task("hold");
  // Without this wait the second process could reach the lock first.
  ASSERT_TRUE(holder->waitForErr("locked\n")) << holder->err();

  auto second = task("take");
  EXPECT_EQ(second->wait(), 75);
  EXPECT_EQ(second->err(), "valtric-mac-cli: Another Valtric command is running.\n");
  EXPECT_EQ(second->out(), "");

  auto json = task("take", {"--json", "task"});
  EXPECT_EQ(json->wait(), 75);
  EXPECT_TRUE(std::regex_match(
      json->out(), std::regex(R"(\{"code":75,"elapsed_ms":\d+,"error":"Another Valtric command is running.",)"
                              R"("help":"[^"]+","kind":"busy","ok":false,"retryable":true,)"
                              R"("submitted":false,"version":"1.1.0"\}
)"))) << json->out();

  // A holder killed outright leaves the file but not the lock.
  holder->signal(SIGKILL);
  // Death by a signal is reported as 128 plus its number, here 137. Waiting for the end also makes
  // sure that the kernel has released the lock before the third task starts.
  EXPECT_EQ(holder->wait(), 128 + SIGKILL);
  auto third = task("take");
  EXPECT_EQ(third->wait(), 0) << third->err();
  EXPECT_EQ(third->err(), "locked\n");
}

TEST_F(EntryProcessTest, OfTwoTasksStartedTogetherExactlyOneProceeds) {
  // Both must hold: a "take" winner could finish before the other one tries, and then both would
  // succeed.
  auto a = task("hold");
  auto b = task("hold");
  // The loser ends at once with 75; the winner holds the lock and waits.
  std::optional<int> first;
  ChildProcess* winner = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Either may lose, so both are polled in turn for 20 ms each until one has ended or 5 s have
  // passed.
  while (!first && std::chrono::steady_clock::now() < deadline) {
    if (auto s = a->wait(std::chrono::milliseconds(20))) {
      first = s;
      winner = b.get();
    } else if (auto s = b->wait(std::chrono::milliseconds(20))) {
      first = s;
      winner = a.get();
    }
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 75);
  // One process losing does not yet show that the other got the lock; this line does.
  ASSERT_TRUE(winner->waitForErr("locked\n"));
  winner->signal(SIGINT);
  EXPECT_EQ(winner->wait(), 130);
}

TEST_F(EntryProcessTest, SignalDuringAWaitCancelsTheTask) {
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    auto plain = task("hold");
    // Also guards the signal: sent before the handlers are installed, it would kill the child by
    // default.
    ASSERT_TRUE(plain->waitForErr("locked\n")) << plain->err();
    plain->signal(signo);
    // Both signals must give 130. A child killed by SIGTERM would show 128 + 15 = 143, while for
    // SIGINT only the "Cancelled." text tells the two apart.
    EXPECT_EQ(plain->wait(), 130);
    EXPECT_EQ(plain->err(), "locked\nvaltric-mac-cli: Cancelled.\n");
    EXPECT_EQ(plain->out(), "");
  }

  auto json = task("hold", {"--json", "task"});
  ASSERT_TRUE(json->waitForErr("locked\n"));
  json->signal(SIGINT);
  EXPECT_EQ(json->wait(), 130);
  // With --json the failure goes to standard output, so only the role's own line is left here.
  EXPECT_EQ(json->err(), "locked\n");
  EXPECT_NE(json->out().find("\"error\":\"Cancelled.\""), std::string::npos) << json->out();
  EXPECT_NE(json->out().find("\"kind\":\"cancelled\""), std::string::npos);
  EXPECT_NE(json->out().find("\"code\":130"), std::string::npos);
}

}  // namespace
}  // namespace valtric::entry
