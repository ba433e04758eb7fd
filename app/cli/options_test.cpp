/*
 * Checks the option parser mostly through in-memory sources, so neither the environment nor
 * standard input matters to those tests. Input serves the task bytes and records how they were
 * requested, and parse turns each outcome into either Options or the refusal message. failureOf
 * and accepted unwrap that result for the table-driven tests. The tests on reading limits and read
 * errors call the constructor directly, and one test replaces the real standard input with a pipe.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace valtric::cli {
namespace {

using Args = std::vector<std::string>;

// Written out again because the parser's own constants sit in an unnamed namespace and cannot be
// reached from here.
const std::string formatMessage = "Choose one --format value from text, lines or json.";
const std::string timeoutValueMessage = "Expected seconds after --timeout.";
const std::string unknownMessage = "Unknown option. See valtric-mac-cli --help.";
const std::string timeoutMessage = "Timeout must be a positive number.";
const std::string replyModeMessage = "Choose one reply mode. --no-activate and --keep-open require title replies.";
const std::string setupModeMessage = "Use --format with a task. Setup cannot select a reply mode.";
const std::string actionMessage =
    "Provide one quoted task, - for stdin, --demo, --setup or --check. See valtric-mac-cli --help.";
const std::string inputMessage = "Expected UTF-8 input up to 64 KiB.";
const std::string taskSizeMessage = "Task must be nonempty and at most 64 KiB.";
const std::string controlMessage = "Unsupported control character in task.";
const std::string shortenMessage = "Shorten the task. The limit is 8192 UTF-8 bytes including reply instructions.";

// Task input served from a string, in pieces of at most `piece` bytes.
struct Input {
  std::string data;
  // Larger than the parser's input limit, so by default a single read hands over as much as was
  // asked for.
  std::size_t piece = 1 << 20;
  std::size_t offset = 0;
  std::size_t reach = 0;  // the farthest byte any read asked for
  std::size_t reads = 0;

  // The returned reader holds a pointer to this Input, which must therefore outlive the sources
  // and stay where it is.
  OptionSources sources(std::optional<std::string> timeout = std::nullopt) {
    OptionSources s;
    s.timeoutSetting = std::move(timeout);
    s.readInput = [this](char* buffer, std::size_t size) {
      ++reads;
      // Records the end of the requested range, not of the delivered one, so a request past the
      // limit shows up even when few bytes are served.
      reach = std::max(reach, offset + size);
      // Once the data is used up the minimum is 0, which is how the reader signals the end.
      std::size_t n = std::min({size, piece, data.size() - offset});
      data.copy(buffer, n, offset);
      offset += n;
      return n;
    };
    return s;
  }
};

// The options, or the usage message they fail with.
std::variant<Options, std::string> parse(const Args& args, std::optional<std::string> timeout = std::nullopt,
                                         std::string input = "") {
  Input in{std::move(input)};
  try {
    // The reader is called while Options is being constructed, when `in` is still alive.
    // Exceptions other than Failure are not caught here and reach the test.
    return Options(args, in.sources(std::move(timeout)));
  } catch (const base::Failure& failure) {
    EXPECT_EQ(failure.code(), 64) << failure.message();
    EXPECT_EQ(failure.kind(), "usage");
    return failure.message();
  }
}

// "(accepted)" matches none of the messages, so a command line that wrongly passes appears as a
// plain mismatch.
std::string failureOf(const Args& args, std::optional<std::string> timeout = std::nullopt, std::string input = "") {
  auto result = parse(args, std::move(timeout), std::move(input));
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "(accepted)";
}

Options accepted(const Args& args, std::optional<std::string> timeout = std::nullopt, std::string input = "") {
  auto result = parse(args, std::move(timeout), std::move(input));
  // Throwing puts the refusal text into the test report, where std::get alone would only say that
  // the variant held something else.
  if (auto* message = std::get_if<std::string>(&result)) throw std::runtime_error(*message);
  return std::get<Options>(result);
}

// Each row pairs a command line with the first refusal it must meet, so the table also fixes the
// order of the checks. For example, "--timeout --json" takes "--json" as the value and fails as a
// number, not as a missing value.
TEST(Options, UsageFailures) {
  struct Case {
    Args args;
    std::string message;
  };
  // The lengths sit just past the limits: 8187 + 6 prefix bytes make 8193, one over 8192, and
  // 65537 bytes meet the 64 KiB check before the composer limit. The literal with \x01 is split
  // because the following "b" would otherwise be read as another hex digit.
  const std::vector<Case> cases = {
      {{"--format"}, formatMessage},
      {{"--format", "--json", "task"}, formatMessage},
      {{"--format", "xml", "task"}, formatMessage},
      {{"--format", "json", "--format", "json", "task"}, formatMessage},
      {{"task", "--timeout"}, timeoutValueMessage},
      {{"--timeout", "--json"}, timeoutMessage},
      {{"--help"}, unknownMessage},
      {{"-h"}, unknownMessage},
      {{"--version"}, unknownMessage},
      {{"--bogus", "task"}, unknownMessage},
      {{"task", "--format"}, formatMessage},  // scan failures come before validation
      {{"--shortcut", "--panel", "task"}, replyModeMessage},
      {{"--title", "--panel", "task"}, replyModeMessage},
      {{"--keep-open", "--shortcut", "task"}, replyModeMessage},
      {{"--title", "--setup"}, setupModeMessage},
      {{"setup", "--no-activate"}, setupModeMessage},
      {{"--check", "--keep-open"}, setupModeMessage},
      {{"--check", "--title", "--format", "text"}, setupModeMessage},
      {{"--demo", "--title", "--format", "json"}, setupModeMessage},
      {{"--setup", "--panel"}, setupModeMessage},
      {{"setup", "--shortcut"}, setupModeMessage},
      {{"--setup", "--format", "text"}, setupModeMessage},
      {{"--check", "--format", "lines"}, setupModeMessage},
      {{"--demo", "--format", "lines"}, setupModeMessage},
      {{"--project"}, actionMessage},
      {{"--project", "--setup"}, actionMessage},
      {{"--setup", "--no-launch"}, actionMessage},
      {{"setup", "--no-launch"}, actionMessage},
      {{}, actionMessage},
      {{"one", "two"}, actionMessage},
      {{"--demo", "task"}, actionMessage},
      {{"--check", "--demo"}, actionMessage},
      {{"--check", "--setup"}, actionMessage},
      {{"--json", "--"}, actionMessage},
      {{"   "}, taskSizeMessage},
      {{"a\u200Db"}, controlMessage},
      {{"a\u202Eb"}, controlMessage},
      {{"a\x01"
        "b"},
       controlMessage},
      {{"a\u00ADb"}, controlMessage},
      {{std::string(8187, 'x')}, shortenMessage},
      {{std::string(65537, 'x')}, taskSizeMessage},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Names the failing row, with each argument cut to 40 bytes so that the very long ones stay
    // readable.
    for (const auto& a : c.args) joined += "[" + a.substr(0, 40) + "]";
    EXPECT_EQ(failureOf(c.args), c.message) << joined;
  }
}

// Covers accepted combinations, including flags that set others: the word "setup" also turns on
// install, and --no-activate also turns on noLaunch.
TEST(Options, FlagsFromTheScan) {
  Options o = accepted({"--json", "setup"});
  EXPECT_TRUE(o.setup && o.install && o.json);
  EXPECT_FALSE(o.noLaunch || o.check || o.demo || o.project);
  EXPECT_EQ(o.task, "");

  o = accepted({"setup", "--project"});
  EXPECT_TRUE(o.setup && o.install && o.project);

  o = accepted({"--check", "--title"});
  EXPECT_TRUE(o.check && o.title && o.needsTitle());
  // --no-launch is fine with --check, though the same flag is refused with setup.
  EXPECT_TRUE(accepted({"--check", "--no-launch"}).noLaunch);

  o = accepted({"--no-activate", "--timing", "--quiet", "--format", "lines", "List it"});
  // needsTitle() holds here without --title, because noActivate alone requires the title channel.
  EXPECT_TRUE(o.noActivate && o.noLaunch && o.needsTitle() && o.timing && o.quiet);
  EXPECT_FALSE(o.usesWindow());
  EXPECT_EQ(o.format, AnswerFormat::lines);
  EXPECT_EQ(o.task, "List it");

  o = accepted({"--keep-open", "task"});
  EXPECT_TRUE(o.keepOpen && o.needsTitle());
  o = accepted({"--shortcut", "task"});
  EXPECT_TRUE(o.shortcut && o.usesWindow());
  o = accepted({"--panel", "--format", "json", "task"});
  EXPECT_TRUE(o.panel && o.usesWindow());
  EXPECT_EQ(o.format, AnswerFormat::json);
  // --demo takes --title as long as no --format is given.
  EXPECT_TRUE(accepted({"--demo", "--title"}).demo);
}

TEST(Options, EverythingAfterDoubleDashIsTheTask) {
  EXPECT_EQ(accepted({"--", "setup"}).task, "setup");
  Options o = accepted({"--json", "--", "--help"});
  EXPECT_TRUE(o.json);
  EXPECT_FALSE(o.setup);
  EXPECT_EQ(o.task, "--help");
  // Only the first "--" ends the options; the second is already a word and becomes the task.
  EXPECT_EQ(accepted({"--", "--"}).task, "--");
  // The separator does not join words, so two of them still break the rule of one task.
  EXPECT_EQ(failureOf({"--", "a", "b"}), actionMessage);
}

TEST(Options, Timeout) {
  struct Case {
    // Stands for VAL_TIMEOUT; none means the variable is unset and the default of 90 applies.
    std::optional<std::string> setting;
    Args extra;
    std::optional<double> seconds;  // none: refused
  };
  // The "abc" rows belong together: the setting fails alone but passes once --timeout 5 replaces
  // it, since only the text left after the scan is parsed.
  const std::vector<Case> cases = {
      {std::nullopt, {}, 90},
      {"12", {}, 12},
      {"0.5", {}, 0.5},
      {"1e2", {}, 100},
      {"abc", {}, std::nullopt},
      {"abc", {"--timeout", "5"}, 5},
      {"5", {"--timeout", "1", "--timeout", "7"}, 7},  // the last one wins
      {std::nullopt, {"--timeout", "0"}, std::nullopt},
      {std::nullopt, {"--timeout", "-5"}, std::nullopt},
      {std::nullopt, {"--timeout", "inf"}, std::nullopt},
      {std::nullopt, {"--timeout", "nan"}, std::nullopt},
      {std::nullopt, {"--timeout", "1e999"}, std::nullopt},
      {std::nullopt, {"--timeout", ""}, std::nullopt},
      {std::nullopt, {"--timeout", " 5"}, std::nullopt},
      {std::nullopt, {"--timeout", "5 "}, std::nullopt},
      {std::nullopt, {"--timeout", "5s"}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Args args = c.extra;
    // Supplies the one task the parser demands, so that a refusal can only come from the timeout.
    args.push_back("task");
    auto result = parse(args, c.setting);
    std::string label = c.setting.value_or("(unset)") + (c.extra.empty() ? "" : " " + c.extra.back());
    if (c.seconds) {
      // Has to stop the test on failure, because the std::get on the next line would throw if a
      // message were held.
      ASSERT_TRUE(std::holds_alternative<Options>(result)) << label;
      EXPECT_EQ(std::get<Options>(result).timeout, *c.seconds) << label;
    } else {
      EXPECT_EQ(std::get<std::string>(result), timeoutMessage) << label;
    }
  }
  // The set-up value other parts of the program build keeps the deadline too.
  Options setup = accepted({"--setup"}, "30");
  EXPECT_TRUE(setup.setup);
  // "--setup" leaves install off, unlike the word "setup".
  EXPECT_FALSE(setup.install || setup.noLaunch || setup.json);
  // The deadline is stored before the parser returns early for setup, check and demo.
  EXPECT_EQ(setup.timeout, 30);
}

TEST(Options, TaskText) {
  struct Case {
    std::string word, task;
  };
  // The "\r\n" row expects two blanks because each code point is replaced on its own. Line breaks
  // and wide or no-break blanks at the ends are trimmed, not turned into blanks. In the padded
  // row, 8186 bytes remain after trimming, and with the 6-byte prefix they fill the 8192 exactly.
  const std::vector<Case> cases = {
      {"  Which window?\n", "Which window?"},
      {"one\ntwo", "one two"},
      {"one\r\ntwo", "one  two"},
      {"a\tb\u2028c\u0085d\u000Be", "a b c d e"},
      {"\u3000wide\u00A0", "wide"},
      {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
      {"bad\xFF"
       "byte",
       "bad\uFFFDbyte"},
      {std::string(8186, 'x'), std::string(8186, 'x')},
      {"  " + std::string(8186, 'x') + "\n", std::string(8186, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted({c.word}).task, c.task) << c.word.substr(0, 40);
  // The composer limit counts UTF-8 bytes, not characters.
  std::string accents;
  // Each accent takes two bytes, so 4093 of them make 8186, the longest task that fits. One more
  // "x" gives 8187 and is refused.
  for (int i = 0; i < 4093; ++i) accents += "\u00E9";
  EXPECT_EQ(accepted({accents}).task.size(), 8186u);
  EXPECT_EQ(failureOf({accents + "x"}), shortenMessage);
}

TEST(Options, TaskFromInput) {
  EXPECT_EQ(accepted({"-"}, std::nullopt, "  from stdin\n").task, "from stdin");
  // Empty input passes the read step, as it is short and valid UTF-8, and is refused only when the
  // trimmed task turns out empty.
  EXPECT_EQ(failureOf({"-"}, std::nullopt, ""), taskSizeMessage);
  // A lead byte without its continuation is refused here, while a bad byte in an argument is
  // replaced with U+FFFD.
  EXPECT_EQ(failureOf({"-"}, std::nullopt, "bad\xC3"), inputMessage);
  // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow.
  EXPECT_EQ(failureOf({"-"}, std::nullopt, "\xED\xA0\x80"), inputMessage);

  // 65536 bytes are read in full; trimmed to a short task they pass.
  std::string padded = "short task" + std::string(65536 - 10, ' ');
  EXPECT_EQ(accepted({"-"}, std::nullopt, padded).task, "short task");
  // The input limit applies before trimming, so one extra blank, the 65537th byte, is enough for a
  // refusal.
  EXPECT_EQ(failureOf({"-"}, std::nullopt, padded + " "), inputMessage);
  // Long but within the input limit, the task still meets the composer limit.
  EXPECT_EQ(failureOf({"-"}, std::nullopt, std::string(65536, 'x')), shortenMessage);
}

TEST(Options, InputIsReadInPiecesAndNeverPastTheLimit) {
  // Sixteen pieces of 4096 bytes reach 65536, then a last read asks for the one byte that proves
  // the input too long. The rest of the megabyte stays unread.
  Input in{"task " + std::string(1 << 20, 'x'), 4096};
  EXPECT_THROW(Options({"-"}, in.sources()), base::Failure);
  EXPECT_EQ(in.offset, 65537u);
  EXPECT_EQ(in.reach, 65537u);

  Input small{"a small task", 3};
  EXPECT_EQ(Options({"-"}, small.sources()).task, "a small task");
  // Twelve bytes in pieces of three take four reads, and the fifth returns 0.
  EXPECT_EQ(small.reads, 5u);  // four pieces and the end
}

// A failing reader must surface as std::system_error, so that callers can tell it from a usage
// failure.
TEST(Options, ReadErrorsPassThrough) {
  OptionSources sources;
  sources.readInput = [](char*, std::size_t) -> std::size_t { throw std::system_error(EIO, std::generic_category()); };
  EXPECT_THROW(Options({"-"}, sources), std::system_error);
}

// The one-argument constructor is used here, so the process's own environment and standard input
// are exercised.
TEST(Options, ReadsStandardInput) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Keeps the original standard input so that it can be put back after the parse.
  int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(pipeEnds[0], STDIN_FILENO), STDIN_FILENO);
  close(pipeEnds[0]);
  const std::string text = "Read the\ntable\n";
  // The text is small enough to fit in the pipe's buffer, so this write finishes before anyone
  // reads.
  ASSERT_EQ(write(pipeEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Without closing the write end the parser would never see the end of the input and would wait
  // forever.
  close(pipeEnds[1]);
  std::string task;
  try {
    task = Options({"--json", "-"}).task;
  } catch (const base::Failure& failure) {
    // Keeping the message instead of letting the failure escape lets the restore below run, and
    // the final comparison then shows the refusal.
    task = failure.message();
  }
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(task, "Read the table");
}

// The 6-byte prefix puts the boundary at 8186: 6 + 8186 = 8192 passes and 8187 does not.
TEST(Options, TaskLength) {
  EXPECT_NO_THROW(checkTaskLength(std::string(8186, 'x')));
  try {
    checkTaskLength(std::string(8187, 'x'));
    FAIL() << "accepted";
  } catch (const base::Failure& failure) {
    EXPECT_EQ(failure.message(), shortenMessage);
    EXPECT_EQ(failure.code(), 64);
  }
}

}  // namespace
}  // namespace valtric::cli
