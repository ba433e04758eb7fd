// The built program against the stand-in desktop server, each test with a
// server and folders of its own.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/task_road/stand_in_road.hpp"

namespace valtric::cli {
namespace {

using testing::RoadResult;
using testing::StandInRoad;
using Args = std::vector<std::string>;

// Holds --json output to exactly one line: the first newline must also be the last character.
// Parsing alone would accept extra line breaks between the tokens.
nlohmann::json envelope(const RoadResult& r) {
  auto text = r.out;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  return nlohmann::json::parse(text);
}

// A desktop socket that takes connections and never answers them.
class SilentDesktop {
 public:
  // Needs a path where no server is bound, so its tests start their road without one. After listen
  // the kernel completes connections by itself, so the program can connect before greeted calls
  // accept.
  explicit SilentDesktop(const std::filesystem::path& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // copy adds no terminator. The structure starts zeroed and the last byte is left alone, so the
    // path stays terminated.
    path.string().copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~SilentDesktop() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }

  // Takes the next connection and reads the greeting the program sends on it.
  bool greeted() {
    // Waits at most 5 seconds, so a program that never connects fails the test instead of hanging
    // it.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    peer_ = accept(fd_, nullptr, nullptr);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(peer_, &c, 1) == 1) line += c;
    return line.find("hello") != std::string::npos;
  }

 private:
  int fd_;
  // Stays open until the destructor, so the program faces a silent desktop and not one that hung
  // up.
  int peer_ = -1;
};

// Holds the per-user task lock of a road, as a running task would.
class HeldLock {
 public:
  // Spells the lock path out by hand, so it must change together with taskLockPath. O_CREAT lets
  // it work before the program has run in this road.
  explicit HeldLock(const StandInRoad& road)
      : fd_(open((road.root() / "run" / ("valtric-mac-cli-" + std::to_string(getuid()) + ".lock")).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_;
};

struct Case {
  const char* name;
  Args server;
  Args cli;
  int status;
  std::string out;  // exact standard output
  std::string err;  // part of standard error
};

// GoogleTest finds this by name and prints the row's name in failures instead of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TaskRoadTable : public ::testing::TestWithParam<Case> {};

TEST_P(TaskRoadTable, EndsAsExpected) {
  const Case& c = GetParam();
  StandInRoad road(c.server);
  auto r = road.run(c.cli);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out) << r.err;
  // An empty err is found at position 0, so rows that leave it empty accept whatever is on
  // standard error.
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// Rows with --no-task-store, --panel or --shortcut take the window road, the other tasks the title
// road. Status 2 covers an invalid answer and a timeout, 3 a wrong demo product, 4 a blocked task,
// 69 an unavailable app or desktop, and 77 a missing permission. In TitleNotUtf8 the lone byte e9
// is not valid UTF-8 and comes out as U+FFFD, the bytes ef bf bd. TitleEmptyLines expects no
// output at all, not an empty line. TitleInvalidJSON fails because the key "a" appears twice.
const Case cases[] = {
    {"TitleText", {"--answer", "391"}, {"What is 17 times 23?"}, 0, "391\n", ""},
    {"TitleNotUtf8", {"--answer", "caf\xe9"}, {"Anything?"}, 0, "caf\xef\xbf\xbd\n", ""},
    {"TitleLines", {"--answer", R"(["a","b c"])"}, {"--format", "lines", "List two"}, 0, "a\nb c\n", ""},
    {"TitleLinesInText", {"--answer", R"(LINES ["x","y"])"}, {"List two"}, 0, "x\ny\n", ""},
    {"TitleEmptyLines", {"--answer", "[]"}, {"--format", "lines", "List none"}, 0, "", ""},
    {"TitleInvalidJSON",
     {"--answer", R"({"a":1,"a":2})"},
     {"--format", "json", "Object"},
     2,
     "",
     "The response was not valid for the requested format."},
    {"WindowText",
     {"--no-task-store", "--answer", "42"},
     {"Six times seven?"},
     0,
     "42\n",
     "Local task titles unavailable. Using a reply window."},
    {"PanelText", {"--answer", "42"}, {"--panel", "Six times seven?"}, 0, "42\n", ""},
    {"WindowLines",
     {"--no-task-store", "--answer", R"(["one","two"])"},
     {"--format", "lines", "Two"},
     0,
     "one\ntwo\n",
     ""},
    {"HotKeyTakenFallsBackToPanel",
     {"--no-task-store", "--hot-key-taken", "--answer", "7"},
     {"Seven?"},
     0,
     "7\n",
     "Reply shortcut unavailable. Using the visible panel."},
    {"HotKeyTakenWithShortcut",
     {"--hot-key-taken", "--answer", "7"},
     {"--shortcut", "Seven?"},
     69,
     "",
     "valtric-mac-cli: Reply shortcut unavailable. Use --panel for a visible reply window."},
    {"TitleBlocked", {"--refuse", "Needs a login"}, {"Open my mail"}, 4, "", "valtric-mac-cli: Needs a login\n"},
    {"WindowBlocked",
     {"--refuse", "Needs a login"},
     {"--panel", "Open my mail"},
     4,
     "",
     "valtric-mac-cli: Needs a login\n"},
    {"TitleDemoMismatch", {"--wrong-product"}, {"--demo"}, 3, "", "The demo expected "},
    {"WindowDemoMismatch", {"--wrong-product"}, {"--demo", "--panel"}, 3, "", "Demo failed. Expected "},
    {"TitleTimeout",
     {"--never-answer"},
     {"--timeout", "0.6", "Wait"},
     2,
     "",
     "Timed out waiting for the task title. Valtric may still be working. Check before retrying."},
    {"PanelTimeout",
     {"--never-answer"},
     {"--panel", "--timeout", "0.6", "Wait"},
     2,
     "",
     "Timed out waiting for a reply. Check Valtric before retrying."},
    {"ShortcutNeverUsed",
     {"--never-answer", "--no-task-store"},
     {"--timeout", "0.6", "Wait"},
     2,
     "",
     "Timed out before the reply shortcut was used."},
    {"AgentQuitsOnTitle", {"--quit-on-task"}, {"Quit"}, 69, "", "Valtric exited. Inspect the task before retrying."},
    {"AgentQuitsOnWindow", {"--quit-on-task"}, {"--panel", "Quit"}, 69, "", "Valtric exited without an answer."},
    {"Untrusted",
     {"--untrusted"},
     {"--check"},
     77,
     "",
     "valtric-mac-cli: Run --setup in the same host. In System Settings \u2192 Privacy & Security \u2192 "
     "Accessibility, allow the calling app or terminal, reopen it if needed, then run --check.\n"},
    {"ScreenLocked", {"--locked"}, {"Q"}, 69, "", "valtric-mac-cli: Use a local, unlocked macOS desktop session.\n"},
    {"CheckPlain", {}, {"--check"}, 0, "Ready (composer ready, title replies)\n", ""},
    {"CheckWithoutStore", {"--no-task-store"}, {"--check"}, 0, "Ready (composer ready, shortcut replies)\n", ""},
};

// Names each test after its row, for example Road/TaskRoadTable.EndsAsExpected/TitleText, so row
// names must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Road, TaskRoadTable, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskRoad, NoDesktopWhenNoServerRuns) {
  StandInRoad road({}, false);
  auto r = road.run({"--json", "Hello"});
  EXPECT_EQ(r.status, 69);
  auto e = envelope(r);
  EXPECT_EQ(e["kind"], "desktop");
  EXPECT_EQ(e["retryable"], false);
}

TEST(TaskRoad, TitleEnvelope) {
  StandInRoad road({"--answer", "a/b"});
  auto r = road.run({"--json", "Path?"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto e = envelope(r);
  EXPECT_EQ(e["ok"], true);
  EXPECT_EQ(e["answer"], "a/b");
  EXPECT_EQ(e["mode"], "title");
  EXPECT_EQ(e["submitted"], true);
  // A fixed string, so it has to change together with base::version.
  EXPECT_EQ(e["version"], "1.1.0");
  EXPECT_FALSE(e.contains("fallback_reason"));
  // Looks at the raw text, because parsing turns an escaped slash and a plain one into the same
  // string.
  EXPECT_NE(r.out.find("\"a/b\""), std::string::npos) << "slashes unescaped";
}

TEST(TaskRoad, JsonFormatPutsDataLast) {
  StandInRoad road({"--answer", R"({"b": [1, 2], "a": "x"})"});
  auto r = road.run({"--json", "--format", "json", "Object"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares raw text because nlohmann::json sorts keys when it parses. Having "b" before "a"
  // shows that the agent's order is kept, and the closing brace right after shows that data is the
  // last member.
  EXPECT_TRUE(r.out.ends_with(R"(,"data":{"b":[1,2],"a":"x"}})"
                              "\n"))
      << r.out;
  // The answer is a string inside the envelope, so its key order survives parsing. The spaces the
  // agent sent are gone.
  EXPECT_EQ(envelope(r)["answer"], R"({"b":[1,2],"a":"x"})");
}

TEST(TaskRoad, WindowEnvelopeNamesTheFallback) {
  StandInRoad road({"--no-task-store", "--answer", R"(["x"])"});
  auto r = road.run({"--json", "--format", "lines", "One"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto e = envelope(r);
  EXPECT_EQ(e["mode"], "shortcut");
  // The hot key is free here, so the missing title store is the only fallback to report. A taken
  // key would be reported as shortcut_unavailable.
  EXPECT_EQ(e["fallback_reason"], "title_store");
  EXPECT_EQ(e["data"], nlohmann::json::array({"x"}));
}

TEST(TaskRoad, BlockedEnvelopeIsNotRetryable) {
  StandInRoad road({"--refuse", "Needs a login"});
  auto r = road.run({"--json", "Mail"});
  EXPECT_EQ(r.status, 4);
  auto e = envelope(r);
  EXPECT_EQ(e["kind"], "blocked");
  EXPECT_EQ(e["error"], "Needs a login");
  EXPECT_EQ(e["retryable"], false);
  // A refusal comes from the agent after it got the task, so the task still counts as submitted.
  EXPECT_EQ(e["submitted"], true);
}

TEST(TaskRoad, DemoOnBothRoads) {
  // Covers the title, the panel and the shortcut, each with a fresh server.
  for (const Args& cli : {Args{"--demo"}, Args{"--demo", "--panel"}, Args{"--demo", "--shortcut"}}) {
    StandInRoad road;
    auto r = road.run(cli);
    EXPECT_EQ(r.status, 0) << r.err;
    // Checks only the shape of the number. The program has already compared it with the product it
    // expects and would have ended with status 3 on a mismatch.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]{3,4}\n"))) << r.out;
  }
}

// Each example task of --help, taken from the help itself, gets a real answer from what the
// stand-in desktop shows (its "Trip Plan" document in front).
TEST(TaskRoad, TheHelpsExamplesGetRealAnswers) {
  StandInRoad road;
  const RoadResult help = road.run({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::vector<Args> examples;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string command = "  valtric-mac-cli ";
    // The examples: a command that ends with its quoted task.
    if (!line.starts_with(command) || !line.ends_with("\"")) continue;
    Args args;
    std::istringstream words(line.substr(command.size()));
    // std::quoted strips the quotes and keeps the task together: --format lines "List the
    // headings" gives three arguments, not five.
    for (std::string word; words >> std::quoted(word);) args.push_back(word);
    examples.push_back(args);
  }
  const std::vector<std::string> answers = {
      "Trip Plan\n",
      "Trip Plan\nGetting There\nStops\nPacking List\n",
      R"({"answer":"[{\"Day\":1,\"City\":\"Lisbon\",\"Nights\":3},{\"Day\":4,\"City\":\"Porto\",\"Nights\":4},)"
      R"({\"Day\":8,\"City\":\"Braga\",\"Nights\":2}]",)",
  };
  // Must stop the test on a mismatch, since the loop indexes answers by example. An example added
  // to the help needs its answer in the same place in this list.
  ASSERT_EQ(examples.size(), answers.size()) << help.out;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    const RoadResult r = road.run(examples[i]);
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares only the beginning, because the third expected text is just the opening of a JSON
    // envelope.
    EXPECT_TRUE(r.out.starts_with(answers[i])) << r.out;
  }
}

TEST(TaskRoad, ReadinessReport) {
  StandInRoad road;
  auto r = road.run({"--check", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto e = envelope(r);
  EXPECT_EQ(e["ready"], true);
  // "empty" means the session did not have to open the composer; otherwise the report would say
  // "closed".
  EXPECT_EQ(e["composer"], "empty");
  EXPECT_EQ(e["composer_warm"], true);
  EXPECT_EQ(e["preferred_mode"], "title");
  EXPECT_EQ(e["title_available"], true);
  EXPECT_EQ(e["launched"], false);
  // readiness returns before either road sets the console's mode, so only preferred_mode is
  // present.
  EXPECT_FALSE(e.contains("mode"));

  auto panel = envelope(road.run({"--check", "--json", "--panel"}));
  EXPECT_EQ(panel["preferred_mode"], "panel");
  EXPECT_FALSE(panel.contains("title_available"));
}

TEST(TaskRoad, SetupLaunchesTheClosedAgentThroughTheHost) {
  StandInRoad road({"--closed"});
  // --check must leave a closed agent closed and say so. The --setup run after it, on the same
  // server, is what launches it.
  auto closed = road.run({"--check"});
  EXPECT_EQ(closed.status, 69);
  EXPECT_NE(closed.err.find("Valtric is closed."), std::string::npos) << closed.err;
  auto r = road.run({"--setup"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The line about a new agent session is missing because --setup, unlike the setup word, installs
  // no skill.
  EXPECT_EQ(r.out, "Ready (composer ready, title replies)\nTry a real task with npx -y valtric-mac-cli --demo\n");
}

TEST(TaskRoad, ComposerOpenedForTheTaskIsClosedAgain) {
  // The server keeps the composer's state between runs, so each --check shows what the run before
  // it left behind.
  for (bool keepOpen : {false, true}) {
    StandInRoad road({"--composer-closed", "--answer", "1"});
    // The check opens the composer itself and must close it again, or the task run would start
    // from an open one.
    EXPECT_EQ(road.run({"--check"}).out, "Ready (composer closed, title replies)\n");
    auto r = keepOpen ? road.run({"--keep-open", "Q"}) : road.run({"Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // After --keep-open the composer is found already open, so the report changes from "closed" to
    // "ready".
    EXPECT_EQ(road.run({"--check"}).out,
              keepOpen ? "Ready (composer ready, title replies)\n" : "Ready (composer closed, title replies)\n");
  }
}

// The build places the bundled skill beside the program.
TEST(TaskRoad, SetupWordInstallsTheSkill) {
  StandInRoad road;
  auto r = road.run({"setup"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Skill ready in ~/.agents/skills/valtric-mac-cli\n"
            "Ready (composer ready, title replies)\n"
            "Open a new agent session and ask it to use Valtric.\n"
            "Try a real task with npx -y valtric-mac-cli --demo\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(road.root() / "home/.agents/skills/valtric-mac-cli/SKILL.md"));
  // Installs over the skill placed by the first run. Under --json the paths are part of the
  // envelope instead of a printed line.
  auto again = envelope(road.run({"setup", "--json"}));
  EXPECT_EQ(again["skill_paths"], nlohmann::json::array({"~/.agents/skills/valtric-mac-cli"}));
}

TEST(TaskRoad, ControlCWhileWaiting) {
  for (const Args& cli : {Args{"--timing", "Wait"}, Args{"--timing", "--panel", "Wait"}}) {
    StandInRoad road({"--never-answer"});
    auto task = road.start(cli);
    // --timing makes the stages visible on standard error, so the signal is sent once the task is
    // under way and not during startup.
    ASSERT_TRUE(task->waitForErr("Draft cleared")) << task->err();
    task->signal(SIGINT);
    auto status = task->wait();
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(status, 130) << task->err();
    // Either wording is accepted, since the same check serves the title and the panel runs.
    EXPECT_TRUE(task->err().ends_with("valtric-mac-cli: Cancelled.\n") ||
                task->err().ends_with("valtric-mac-cli: Cancelled without an answer.\n"))
        << task->err();
  }
}

TEST(TaskRoad, SecondTaskWhileOneRuns) {
  StandInRoad road({"--never-answer"});
  // The timeout ends the first program even if the test stops before it sends the signal.
  auto first = road.start({"--timing", "--timeout", "8", "Long"});
  // Once "Sent" appears the first program must already hold the lock, so the second cannot win it
  // by chance.
  ASSERT_TRUE(first->waitForErr("Sent")) << first->err();
  auto second = road.run({"--json", "Another"});
  EXPECT_EQ(second.status, 75);
  auto e = envelope(second);
  EXPECT_EQ(e["error"], "Another Valtric command is running.");
  // A busy lock clears when the other command ends, so trying again makes sense, unlike after a
  // blocked task.
  EXPECT_EQ(e["retryable"], true);
  first->signal(SIGTERM);
  // SIGTERM ends the run with 130 as well, not with 143.
  EXPECT_EQ(first->wait(), 130);
}

TEST(TaskRoad, TheLockIsTakenBeforeTheDesktopIsAsked) {
  StandInRoad road({}, false);
  // With the lock held and the desktop silent, status 75 can only come from the lock. A program
  // that asked the desktop first would wait for the greeting and end with 69.
  SilentDesktop desktop(road.socket());
  HeldLock lock(road);
  auto task = road.start({"--json", "--check"});
  auto status = task->wait(std::chrono::seconds(5));
  // The wait gives back no value when its 5 seconds run out, which is the case this message
  // describes.
  ASSERT_TRUE(status) << "still waiting for the desktop's greeting";
  EXPECT_EQ(*status, 75);
  EXPECT_EQ(envelope(RoadResult{*status, task->out(), task->err()})["error"], "Another Valtric command is running.");
}

TEST(TaskRoad, ControlCWhileTheDesktopKeepsSilent) {
  StandInRoad road({}, false);
  SilentDesktop desktop(road.socket());
  auto task = road.start({"--json", "Hello"});
  // Returns only after the program has sent its greeting, so the signal lands while it waits for
  // the reply.
  ASSERT_TRUE(desktop.greeted());
  task->signal(SIGINT);
  ASSERT_TRUE(task->wait(std::chrono::seconds(5)));
  // envelope reads only the output, so the 130 given here proves nothing. The code checked next
  // comes from the program's own JSON.
  auto e = envelope(RoadResult{130, task->out(), task->err()});
  EXPECT_EQ(e["code"], 130);
  EXPECT_EQ(e["error"], "Cancelled.");
}

TEST(TaskRoad, TheGreetingWaitKeepsToTheTimeout) {
  StandInRoad road({}, false);
  SilentDesktop desktop(road.socket());
  // The greeting wait is the smaller of greetingLimit and the timeout, so here it lasts 1 second
  // at most, well inside the 5 the test allows.
  auto task = road.start({"--json", "--timeout", "1", "Hello"});
  auto status = task->wait(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "still waiting for the desktop's greeting";
  // A timeout at this stage counts as a missing desktop, so it ends with 69 and not with the 2 of
  // an unanswered task.
  EXPECT_EQ(*status, 69);
  EXPECT_EQ(envelope(RoadResult{*status, task->out(), task->err()})["kind"], "desktop");
}

// The program with its standard output sent where `redirect` says (a shell redirection).
RoadResult runRedirected(const StandInRoad& road, const std::string& redirect, const Args& args) {
  // "$0" is the program and "$@" its arguments, so a task with spaces stays one argument. exec
  // replaces the shell, which makes the status read below the program's own.
  Args shell{"-c", "exec \"$0\" \"$@\" " + redirect, testing::builtBinary().string()};
  shell.insert(shell.end(), args.begin(), args.end());
  testing::ChildProcess child("/bin/sh", shell, road.env());
  auto status = child.wait(std::chrono::seconds(9));
  // -1 stands for a program still running after 9 seconds and matches no expected status.
  return RoadResult{status.value_or(-1), child.out(), child.err()};
}

TEST(TaskRoad, AnAnswerThatCannotBeWrittenIsAFailure) {
  StandInRoad road({"--answer", "391"});
  // /dev/full accepts the open but fails writes for lack of space, while >&- leaves the program
  // with no standard output at all.
  for (const char* redirect : {">/dev/full", ">&-"}) {
    for (const Args& args : {Args{"What is 17 times 23?"}, Args{"--json", "What is 17 times 23?"}}) {
      auto r = runRedirected(road, redirect, args);
      EXPECT_EQ(r.status, 1) << redirect << " " << args[0];
      EXPECT_NE(r.err.find("valtric-mac-cli: Unable to write the result."), std::string::npos) << redirect << r.err;
    }
  }
  // --version runs no task, yet its output must be checked for write errors too.
  auto version = runRedirected(road, ">/dev/full", {"--version"});
  EXPECT_EQ(version.status, 1);
  EXPECT_NE(version.err.find("Unable to write the result."), std::string::npos) << version.err;
}

// The program writing into a pipe nobody reads: the reader closes its end, and says so through
// a file, before the program starts. The program's status comes on standard error.
RoadResult runIntoClosedPipe(const StandInRoad& road, const Args& args) {
  const auto closed = road.root() / "reader-closed";
  // A marker left by an earlier call on the same road would let the program start before this
  // reader has closed its end.
  std::filesystem::remove(closed);
  // The left side spins until the marker file exists, drops the marker's path with shift, and runs
  // the program. The right side closes its input first and creates the marker second; the other
  // order would leave a moment when a write could succeed. A pipeline returns the status of its
  // last command, so the program's own is echoed to standard error.
  Args shell{"-c",
             "{ while [ ! -e \"$1\" ]; do :; done; shift; \"$0\" \"$@\"; echo \"status $?\" >&2; } | "
             "{ exec 0<&-; : >\"$1\"; }",
             testing::builtBinary().string(), closed.string()};
  shell.insert(shell.end(), args.begin(), args.end());
  testing::ChildProcess child("/bin/sh", shell, road.env());
  child.wait(std::chrono::seconds(9));
  std::smatch status;
  const std::string err = child.err();
  // -1 means no status line was found, for example because the wait ran out.
  const int code = std::regex_search(err, status, std::regex("status (\\d+)")) ? std::stoi(status[1]) : -1;
  return RoadResult{code, child.out(), err};
}

TEST(TaskRoad, AnAnswerIntoABrokenPipeIsAFailure) {
  StandInRoad road({"--answer", "391"});
  for (const Args& args : {Args{"What is 17 times 23?"}, Args{"--json", "What is 17 times 23?"}}) {
    auto r = runIntoClosedPipe(road, args);
    // A program killed by SIGPIPE would show 141, which is 128 plus 13. Status 1 shows that it
    // survived the write and reported it.
    EXPECT_EQ(r.status, 1) << args[0] << r.err;
    EXPECT_NE(r.err.find("valtric-mac-cli: Unable to write the result."), std::string::npos) << r.err;
  }
  auto version = runIntoClosedPipe(road, {"--version"});
  EXPECT_EQ(version.status, 1) << version.err;
  EXPECT_NE(version.err.find("Unable to write the result."), std::string::npos) << version.err;
}

TEST(TaskRoad, AnUnfitRuntimeFolderIsNamedWithItsFault) {
  // No server is needed, because the lock fails before the desktop is asked.
  StandInRoad road({}, false);
  const auto folder = road.root() / ("valtric-" + std::to_string(getuid()));
  std::filesystem::create_directory_symlink(road.root() / "run", folder);
  auto env = road.env();
  // Without this variable the program falls back to valtric-<uid> under the road's root, where the
  // link made above is waiting.
  env["XDG_RUNTIME_DIR"] = std::nullopt;
  testing::ChildProcess task(testing::builtBinary(), {"Hello"}, env);
  EXPECT_EQ(task.wait(std::chrono::seconds(9)), 1);
  // Two lines are expected: openTaskLock writes the folder's fault itself, and the Failure it then
  // throws adds the general message.
  EXPECT_EQ(task.err(), "valtric-mac-cli: The runtime folder " + folder.string() +
                            " is a symbolic link.\nvaltric-mac-cli: Cannot open the local Valtric lock.\n");
}

}  // namespace
}  // namespace valtric::cli
