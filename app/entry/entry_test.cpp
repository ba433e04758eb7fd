/*
 * Runs the entry inside the test process through EntryHarness and compares exit status, output and
 * error text. Two tables drive most of it: one swaps in modes that only record which was chosen,
 * the other a task that throws, with or without an interrupt. The remaining tests look at the
 * blocked marker, the help text, the arguments before "--" and a signal that arrives just before a
 * failure. Arguments, flags and the marker are read through functions in base, not from the
 * harness, so they are checked after a run or reset has set them.
 */
#include <csignal>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.hpp"
#include "base/process.hpp"
#include "base/waits.hpp"
#include "entry/entry.hpp"
#include "tests/support/entry/entry_harness.hpp"

namespace valtric::entry {
namespace {

using testing::EntryHarness;

// Modes that record which one ran instead of doing anything.
struct RecordingModes {
  // Stays empty when no mode runs, which a DispatchCase states as an empty mode.
  std::string ran;
  std::vector<std::string> words;

  // The modes keep a pointer to this object, so it must stay in place until the run is over.
  Modes modes() {
    return Modes{
        [this] { ran = "companion"; },
        [this](const std::vector<std::string>& w) {
          ran = "iphone";
          words = w;
        },
        [this] { ran = "task"; },
    };
  }
};

struct DispatchCase {
  const char* what;
  std::vector<std::string> args;
  std::string mode;  // the mode that runs, or empty when the entry answers itself
  // Compared only when not empty, so an empty text here does not demand empty output.
  std::string out;
  // What the iphone mode must receive, without the leading "iphone"; the other modes leave the
  // recorded words empty.
  std::vector<std::string> words = {};
};

// The test framework finds this by argument-dependent lookup and names the case in its messages
// instead of dumping its bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.what; }

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {
 protected:
  EntryHarness harness;
};

TEST_P(DispatchTest, ChoosesTheModeByTheFirstMatchingRule) {
  const auto& c = GetParam();
  RecordingModes recording;
  auto result = harness.run(c.args, recording.modes());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(recording.ran, c.mode);
  EXPECT_EQ(recording.words, c.words);
  if (!c.out.empty()) {
    EXPECT_EQ(result.out, c.out);
  }
  EXPECT_EQ(result.err, "");
}

const std::string versionLine = "valtric-mac-cli 1.1.0\n";
// Zero milliseconds can be exact because the harness runs on a virtual clock, which does not move
// during these runs.
const std::string versionJSON = "{\"elapsed_ms\":0,\"ok\":true,\"submitted\":false,\"version\":\"1.1.0\"}\n";

// The rows fix the order of the rules. No arguments or a companion flag in front wins even over a
// later --help; "iphone" counts only as the first word; then help goes before version, wherever
// they stand ahead of "--"; the rest is a task. So {"--bogus", "--version"} prints the version, as
// options are not parsed yet, and {"--version", "--", "--json"} prints it as plain text, as --json
// after "--" is no flag.
INSTANTIATE_TEST_SUITE_P(
    Rules, DispatchTest,
    ::testing::Values(DispatchCase{"no arguments", {}, "companion", ""},
                      DispatchCase{"companion flag", {"--companion", "--help"}, "companion", ""},
                      DispatchCase{"process serial number", {"-psn_0_12345", "--version"}, "companion", ""},
                      DispatchCase{"iphone words", {"iphone", "setup", "--help"}, "iphone", "", {"setup", "--help"}},
                      DispatchCase{"iphone alone", {"iphone"}, "iphone", ""},
                      DispatchCase{"help", {"--help"}, "", std::string(base::help) + "\n"},
                      DispatchCase{"short help before anything", {"--bogus", "-h"}, "", std::string(base::help) + "\n"},
                      DispatchCase{"help after -- is a task word", {"--", "--help"}, "task", ""},
                      DispatchCase{"version", {"--version"}, "", versionLine},
                      DispatchCase{"version before option parsing", {"--bogus", "--version"}, "", versionLine},
                      DispatchCase{"help before version", {"--version", "--help"}, "", std::string(base::help) + "\n"},
                      DispatchCase{"json version", {"--json", "--version"}, "", versionJSON},
                      DispatchCase{"json after -- is a task word", {"--version", "--", "--json"}, "", versionLine},
                      DispatchCase{"version after -- is a task word", {"task", "--", "--version"}, "task", ""},
                      DispatchCase{"a task", {"Which window is in front?"}, "task", ""},
                      DispatchCase{"iphone later is a task word", {"--json", "iphone"}, "task", ""}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, and must differ within the
      // suite: "help after -- is a task word" becomes "help_after____is_a_task_word".
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

struct FailureCase {
  const char* what;
  std::vector<std::string> args;
  std::function<void()> task;
  // Marks the run as interrupted just before the task throws.
  bool interrupt;
  int status;
  // A regular expression for the whole output; unlike in DispatchCase, empty means that nothing
  // may be printed.
  std::string out;
  std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class EntryFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  EntryHarness harness;
};

TEST_P(EntryFailureTest, ReportsTheFailureOnceWithItsCode) {
  const auto& c = GetParam();
  Modes modes = defaultModes();
  // Replaces only the task mode. The references stay valid because the run ends before this test
  // body does.
  modes.task = [&] {
    if (c.interrupt) base::setInterrupted();
    c.task();
  };
  auto result = harness.run(c.args, modes);
  EXPECT_EQ(result.status, c.status);
  if (c.out.empty()) {
    EXPECT_EQ(result.out, "");
  } else {
    // The help address is a setting; everything else is fixed.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
  }
  EXPECT_EQ(result.err, c.err);
}

// A Failure keeps its code and message, while any other error becomes status 1 with a fixed text
// that hides its own. An interrupt turns both into 130 and "Cancelled.", even a thrown int, except
// that a Failure which already carries 130 keeps its message. With --json the same facts go to
// standard output and the error stream stays empty.
INSTANTIATE_TEST_SUITE_P(
    Entry, EntryFailureTest,
    ::testing::Values(
        FailureCase{"failure",
                    {"x"},
                    [] { throw base::Failure("Bad option.", 64); },
                    false,
                    64,
                    "",
                    "valtric-mac-cli: Bad option.\n"},
        FailureCase{"other error",
                    {"x"},
                    [] { throw std::runtime_error("read: EIO"); },
                    false,
                    1,
                    "",
                    "valtric-mac-cli: Unable to read input.\n"},
        FailureCase{"interrupted failure",
                    {"x"},
                    [] { throw base::Failure("Valtric closed.", 69); },
                    true,
                    130,
                    "",
                    "valtric-mac-cli: Cancelled.\n"},
        FailureCase{"interrupted other error", {"x"}, [] { throw 7; }, true, 130, "", "valtric-mac-cli: Cancelled.\n"},
        FailureCase{"interrupted cancellation of its own",
                    {"x"},
                    [] { throw base::Failure("Pairing cancelled.", 130); },
                    true,
                    130,
                    "",
                    "valtric-mac-cli: Pairing cancelled.\n"},
        FailureCase{"json failure",
                    {"--json", "x"},
                    [] { throw base::Failure("Another Valtric command is running.", 75); },
                    false,
                    75,
                    R"(\{"code":75,"elapsed_ms":0,"error":"Another Valtric command is running.","help":"[^"]+",)"
                    R"("kind":"busy","ok":false,"retryable":true,"submitted":false,"version":"1.1.0"\}
)",
                    ""},
        FailureCase{"json after submission",
                    {"--json", "x"},
                    [] {
                      // Set before the throw, so the envelope must say "submitted":true although
                      // the task failed.
                      base::setSubmitted(true);
                      throw std::runtime_error("x");
                    },
                    false,
                    1,
                    R"(\{"code":1,"elapsed_ms":0,"error":"Unable to read input.","help":"[^"]+",)"
                    R"("kind":"local_error","ok":false,"retryable":false,"submitted":true,"version":"1.1.0"\}
)",
                    ""}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(EntryMarker, EachRunGetsAFreshBlockedMarker) {
  EntryHarness harness;
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    harness.run({"--version"});
    EXPECT_TRUE(std::regex_match(base::blocked(), std::regex("BLOCKED-[0-9A-F]{4}:"))) << base::blocked();
    seen.insert(base::blocked());
  }
  // Two of the four may agree by chance, as four hex digits give 65536 markers; all four alike
  // would mean that runs share one.
  EXPECT_GT(seen.size(), 1u);
}

TEST(EntryHelp, HasItsThirtyEightLinesAndOneLineBreak) {
  std::string text(base::help);
  // 38 lines need only 37 breaks because the text ends without one; the entry adds the last when
  // it prints the help.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 37);
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("valtric-mac-cli  \u00b7  Run a task in visible Mac apps through VuveRUV Valtric\n\n"));
  EXPECT_NE(text.find("\n  valtric-mac-cli [options] \"task\"     Print the answer\n"), std::string::npos);
  EXPECT_NE(text.find("\n  --format text|lines|json  Request text (default), separate lines, or a JSON object/array\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n  valtric-mac-cli iphone --help         Pair and control an iPhone over Tailscale"));
}

TEST(EntryArguments, PreFlagsStopAtTheFirstDoubleDash) {
  EntryHarness harness;
  // Only the first "--" cuts: "--json" and "a" remain, and the second "--" is already behind it.
  harness.reset({"--json", "a", "--", "--help", "--"});
  EXPECT_EQ(std::vector<std::string>(base::preFlags().begin(), base::preFlags().end()),
            (std::vector<std::string>{"--json", "a"}));
  EXPECT_TRUE(base::wantsJSON());
  harness.reset({"a", "--", "--json"});
  EXPECT_FALSE(base::wantsJSON());
  // Without "--" all arguments count, even an option that still lacks its value, since nothing is
  // parsed here.
  harness.reset({"--json", "--timeout"});
  EXPECT_EQ(base::preFlags().size(), 2u);
}

}  // namespace
}  // namespace valtric::entry

namespace valtric::entry {
namespace {

TEST(EntrySignals, ASignalNotYetServedStillTurnsTheFailureIntoCancelled) {
  EntryHarness harness;
  Modes modes = defaultModes();
  modes.task = [] {
    // Must come before raise, as SIGTERM would otherwise end the whole test program.
    base::installSignals();
    raise(SIGTERM);  // arrives, but no wait turns the loop before the failure
    throw base::Failure("Valtric closed.", 69);
  };
  auto result = harness.run({"task"}, modes);
  // The list of signal watchers is not part of the harness, whose loop they run on, so they are
  // cancelled and forgotten before that loop goes away.
  for (auto id : base::signals()) harness.loop().cancel(id);
  base::signals().clear();
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "valtric-mac-cli: Cancelled.\n");
}

}  // namespace
}  // namespace valtric::entry
