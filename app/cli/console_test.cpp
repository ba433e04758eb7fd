/*
 * Compares the exact bytes that the console writes to both output streams, for timed lines, live
 * lines, notes, JSON envelopes and failure reports. The tests capture the output and move a
 * virtual clock by hand, so elapsed times can be compared exactly. One test passes an envelope
 * through Python's JSON parser as an independent check, and a table of cases covers the plain and
 * the JSON form of a failure report.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "cli/console.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/cli/captured_output.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric::cli {
namespace {

using testing::CapturedOutput;
using testing::RunEnvironment;

class ConsoleTest : public ::testing::Test {
 protected:
  RunEnvironment harness;
};

TEST_F(ConsoleTest, TimingLinesCountMillisecondsFromTheStart) {
  Console& c = console();
  c.timing = true;
  c.interactive = true;  // timing wins over the live line
  // 1.5329 seconds are 1532.9 milliseconds. The expected 1532 shows truncation, since rounding
  // would give 1533.
  harness.loop().virtualClock().advance(1.5329);
  CapturedOutput captured;
  c.stage("Sent", "Sending");
  EXPECT_EQ(captured.err(), "1532 ms  Sent\n");
  EXPECT_EQ(captured.out(), "");
  EXPECT_FALSE(c.drawn);
}

TEST_F(ConsoleTest, LiveLineIsDrawnAndErasedBeforeAnythingElse) {
  Console& c = console();
  c.interactive = true;
  CapturedOutput captured;
  c.stage("Typing", "Typing the task");
  EXPECT_TRUE(c.drawn);
  c.stage("Sent");  // no live text: erases, draws nothing
  EXPECT_FALSE(c.drawn);
  c.stage("Waiting", "Waiting for the answer");
  c.note("Using the reply window.");
  c.erase();  // nothing drawn: writes nothing
  // The expected bytes in order: first live line, erased by the second `stage`, next live line,
  // erased by `note`, and the note itself. The last `erase` adds nothing.
  EXPECT_EQ(captured.err(),
            "\r  \u25cc  Typing the task  \u00b7  ^C cancel"
            "\r\x1b[2K"
            "\r  \u25cc  Waiting for the answer  \u00b7  ^C cancel"
            "\r\x1b[2K"
            "Using the reply window.\n");
}

TEST_F(ConsoleTest, QuietConsoleWritesOnlyNotes) {
  Console& c = console();
  CapturedOutput captured;
  // Neither `timing` nor `interactive` is set, so the stage leaves no trace even though live text
  // is given.
  c.stage("Sent", "Sending");
  c.note("Note.");
  EXPECT_EQ(captured.err(), "Note.\n");
}

TEST_F(ConsoleTest, EnvelopeSortsKeysAndSplicesValidatedDataLast) {
  base::setSubmitted(true);
  Console& c = console();
  harness.loop().virtualClock().advance(0.25);
  CapturedOutput captured;
  // The same characters go in twice: as a string value, which stays quoted, and as validated JSON,
  // which must appear as a real array.
  c.emit({{"ok", true}, {"answer", "[1,2]"}}, "[1,2]");
  // "data" stands after "version", outside the sorted order, because it is appended to the
  // finished text and is not a key of the object.
  EXPECT_EQ(captured.out(),
            "{\"answer\":\"[1,2]\",\"elapsed_ms\":250,\"ok\":true,\"submitted\":true,"
            "\"version\":\"1.1.0\",\"data\":[1,2]}\n");
}

TEST_F(ConsoleTest, EnvelopeCarriesModeFallbackAndSkillPathsWhenSet) {
  Console& c = console();
  c.mode = "panel";
  c.fallback = "shortcut_unavailable";
  skillPaths() = {"~/.agents/skills/valtric-mac-cli", "~/.claude/skills/valtric-mac-cli"};
  CapturedOutput captured;
  // The envelope's own keys replace entries of the same name.
  c.emit({{"ok", true}, {"answer", "a/b \u00e9"}, {"version", "0"}});
  // The slash and the accented letter come out unescaped, and the keys the test passed are sorted
  // together with the envelope's own.
  EXPECT_EQ(captured.out(),
            "{\"answer\":\"a/b \u00e9\",\"elapsed_ms\":0,\"fallback_reason\":\"shortcut_unavailable\","
            "\"mode\":\"panel\",\"ok\":true,"
            "\"skill_paths\":[\"~/.agents/skills/valtric-mac-cli\",\"~/.claude/skills/valtric-mac-cli\"],"
            "\"submitted\":false,\"version\":\"1.1.0\"}\n");
}

TEST_F(ConsoleTest, EnvelopeErasesTheLiveLineAndRefusesInvalidText) {
  Console& c = console();
  c.interactive = true;
  CapturedOutput captured;
  c.stage("Waiting", "Waiting");
  // These bytes are not valid UTF-8, so serialising throws before anything is written. The live
  // line is gone all the same, because `emit` erases it first.
  EXPECT_THROW(c.emit({{"answer", std::string("\xff\xfe")}}), nlohmann::json::exception);
  EXPECT_EQ(captured.out(), "");
  EXPECT_FALSE(c.drawn);
}

TEST_F(ConsoleTest, EnvelopeParsesAsJsonInPython) {
  Console& c = console();
  CapturedOutput captured;
  // Covers characters that need care in a one-line format: a line break and a tab must be escaped,
  // or the output would no longer be one valid JSON line.
  c.emit({{"answer", "line\nbreak \"quoted\" \\ \u2028 tab\t"}, {"ok", true}});
  std::string line = captured.out();
  // The script demands exactly one line break, at the end, and keys in sorted order. The order
  // check holds because no "data" is appended here.
  testing::ChildProcess python("/usr/bin/env",
                               {"python3", "-c",
                                "import json,sys\n"
                                "raw=sys.stdin.read()\n"
                                "assert raw.endswith('\\n') and raw.count('\\n')==1, raw\n"
                                "d=json.loads(raw)\n"
                                "assert list(d)==sorted(d), list(d)\n"
                                "assert d['answer']=='line\\nbreak \"quoted\" \\\\ \\u2028 tab\\t', d['answer']\n"
                                "assert d['ok'] is True and d['submitted'] is False and d['version']=='1.1.0'\n"},
                               {}, line);
  EXPECT_EQ(python.wait(), 0) << python.err();
}

// One row of the table: the command line and submission state before the report, the failure, and
// the exact text expected on each stream.
struct ReportCase {
  const char* what;
  std::vector<std::string> args;
  bool submittedBefore;
  base::Failure failure;
  std::string out;
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup and prints the short description in place of
// the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.what; }

class FailureReportTest : public ::testing::TestWithParam<ReportCase> {
 protected:
  RunEnvironment harness;
};

TEST_P(FailureReportTest, WritesTheReportForTheRequestedForm) {
  const auto& c = GetParam();
  // The arguments choose between the plain and the JSON form, so they are put in place before the
  // report is made.
  harness.reset(c.args);
  base::setSubmitted(c.submittedBefore);
  CapturedOutput captured;
  reportFailure(c.failure, "https://example.com/guide");
  EXPECT_EQ(captured.out(), c.out);
  EXPECT_EQ(captured.err(), c.err);
}

// The two busy rows differ only in whether a task was submitted, and "retryable" flips with it.
// The cancelled row shows that an unsubmitted run is not enough without the busy kind. In the last
// row "--json" follows "--", so the plain form is expected.
INSTANTIATE_TEST_SUITE_P(
    Forms, FailureReportTest,
    ::testing::Values(ReportCase{"plain",
                                 {"task"},
                                 false,
                                 base::Failure("Another Valtric command is running.", 75),
                                 "",
                                 "valtric-mac-cli: Another Valtric command is running.\n"},
                      ReportCase{"busy before submission is retryable",
                                 {"--json", "task"},
                                 false,
                                 base::Failure("Another Valtric command is running.", 75),
                                 "{\"code\":75,\"elapsed_ms\":0,\"error\":\"Another Valtric command is running.\","
                                 "\"help\":\"https://example.com/guide\",\"kind\":\"busy\",\"ok\":false,"
                                 "\"retryable\":true,\"submitted\":false,\"version\":\"1.1.0\"}\n",
                                 ""},
                      ReportCase{"busy after submission is not",
                                 {"--json", "task"},
                                 true,
                                 base::Failure("Another Valtric command is running.", 75),
                                 "{\"code\":75,\"elapsed_ms\":0,\"error\":\"Another Valtric command is running.\","
                                 "\"help\":\"https://example.com/guide\",\"kind\":\"busy\",\"ok\":false,"
                                 "\"retryable\":false,\"submitted\":true,\"version\":\"1.1.0\"}\n",
                                 ""},
                      ReportCase{"other kinds are not",
                                 {"--json"},
                                 false,
                                 base::Failure("Cancelled.", 130),
                                 "{\"code\":130,\"elapsed_ms\":0,\"error\":\"Cancelled.\","
                                 "\"help\":\"https://example.com/guide\",\"kind\":\"cancelled\",\"ok\":false,"
                                 "\"retryable\":false,\"submitted\":false,\"version\":\"1.1.0\"}\n",
                                 ""},
                      ReportCase{"--json after -- is task text",
                                 {"--", "--json"},
                                 false,
                                 base::Failure("Bad.", 64),
                                 "",
                                 "valtric-mac-cli: Bad.\n"}),
    [](const auto& info) {
      // GoogleTest allows no spaces or punctuation in parameter names, so other characters become
      // underscores: "other kinds are not" turns into "other_kinds_are_not". Two descriptions must
      // not become equal this way, since names have to be unique.
      std::string name;
      // The cast matters because `std::isalnum` is undefined for negative values, which a plain
      // `char` can hold.
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
}  // namespace valtric::cli
