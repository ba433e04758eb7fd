/*
 * Turns the argument list into a validated Options value inside one constructor. A left-to-right
 * scan sets flags and gathers plain words, then the finished set of flags is checked for
 * contradictions, and last the single remaining word becomes the task text. Standard input is read
 * only in that last step, so a command line refused by the scan or the checks leaves it unread.
 * Refusals are thrown as usage failures, while read errors pass through as they are.
 */
#include "cli/options.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"

namespace valtric::cli {

namespace {

constexpr std::size_t maxInputBytes = 65536;
// Counts composerPrefix too, so the task itself may take 8192 - 6 = 8186 bytes.
constexpr std::size_t maxComposerBytes = 8192;
constexpr std::string_view composerPrefix = "Task: ";

// The tests keep their own copies of these texts, so a new wording has to go into both.
constexpr const char* formatMessage = "Choose one --format value from text, lines or json.";
constexpr const char* timeoutValueMessage = "Expected seconds after --timeout.";
constexpr const char* unknownMessage = "Unknown option. See valtric-mac-cli --help.";
constexpr const char* timeoutMessage = "Timeout must be a positive number.";
constexpr const char* replyModeMessage = "Choose one reply mode. --no-activate and --keep-open require title replies.";
constexpr const char* setupModeMessage = "Use --format with a task. Setup cannot select a reply mode.";
constexpr const char* actionMessage =
    "Provide one quoted task, - for stdin, --demo, --setup or --check. See valtric-mac-cli --help.";
constexpr const char* inputMessage = "Expected UTF-8 input up to 64 KiB.";
constexpr const char* taskSizeMessage = "Task must be nonempty and at most 64 KiB.";
constexpr const char* controlMessage = "Unsupported control character in task.";
constexpr const char* shortenMessage = "Shorten the task. The limit is 8192 UTF-8 bytes including reply instructions.";

base::Failure usage(const char* message) { return base::Failure(message, base::ExitCode::usage); }

// The whole text as a finite number above zero, read the C way (no locale,
// no leading blanks), or none.
std::optional<double> positiveSeconds(const std::string& text) {
  // strtod_l skips leading blanks, so " 5" would pass without this test. The cast keeps bytes
  // above 127 from reaching isspace as negative values.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, cLocale);
  // Stopping short of the end refuses "5s" and "5 ", and 1e999 overflows to infinity, which is not
  // finite.
  if (end != text.c_str() + text.size() || !std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

// At most one byte past the limit is read, so any longer input is refused
// without being held.
std::string readInput(const OptionSources& sources) {
  std::string data;
  while (data.size() <= maxInputBytes) {
    std::size_t had = data.size();
    // The buffer is opened to 65537 bytes for each read and then cut back to what arrived, so the
    // loop tests the true count. With exactly 65536 bytes held, one more byte is asked for, and a
    // count of 0 shows that the input ended there.
    data.resize(maxInputBytes + 1);
    std::size_t got = sources.readInput(data.data() + had, maxInputBytes + 1 - had);
    data.resize(had + got);
    if (got == 0) break;
  }
  if (data.size() > maxInputBytes || !base::isValidUTF8(data)) throw usage(inputMessage);
  return data;
}

// Trims, joins lines with blanks and refuses what cannot be typed.
std::string normaliseTask(std::string_view raw) {
  std::string_view trimmed = base::trimWhiteSpaceAndNewlines(raw);
  if (trimmed.empty() || trimmed.size() > maxInputBytes) throw usage(taskSizeMessage);
  std::string task;
  task.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t c = base::nextCodePoint(trimmed, i);
    // Each code point is replaced singly, so "\r\n" becomes two blanks. This test comes first so
    // that tabs and line breaks are not refused as control characters.
    if (base::isNewline(c) || c == U'\t')
      task.push_back(' ');
    else if (base::isControl(c))
      throw usage(controlMessage);
    else
      base::appendUTF8(task, c);
  }
  checkTaskLength(task);
  return task;
}

}  // namespace

OptionSources OptionSources::process() {
  OptionSources sources;
  // A variable that is set but empty still counts as a setting and is later refused as a timeout.
  if (const char* value = std::getenv("VAL_TIMEOUT")) sources.timeoutSetting = value;
  sources.readInput = [](char* buffer, std::size_t size) -> std::size_t {
    for (;;) {
      ssize_t got = ::read(STDIN_FILENO, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "standard input");
    }
  };
  return sources;
}

Options::Options(const std::vector<std::string>& arguments) : Options(arguments, OptionSources::process()) {}

Options::Options(const std::vector<std::string>& arguments, const OptionSources& sources) {
  std::string timeoutText = sources.timeoutSetting.value_or("90");
  bool formatGiven = false;
  // These views borrow from `arguments`, which outlives the constructor; nothing here may keep
  // them longer.
  std::vector<std::string_view> words;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (argument == "--") {
      // Even "setup" or "--help" is a plain word from here on.
      words.insert(words.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      break;
    }
    if (argument == "--title")
      title = true;
    else if (argument == "--shortcut")
      shortcut = true;
    else if (argument == "--format") {
      // A second --format is refused even with the same value, whereas a repeated --timeout simply
      // replaces the first.
      if (!hasValue || formatGiven) throw usage(formatMessage);
      std::optional<AnswerFormat> value = answerFormat(arguments[++i]);
      if (!value) throw usage(formatMessage);
      format = *value;
      // Remembered apart from `format`, because "--format text" leaves the default value unchanged
      // and must still be noticed below.
      formatGiven = true;
    } else if (argument == "--no-activate")
      noActivate = noLaunch = true;
    else if (argument == "--keep-open")
      keepOpen = true;
    else if (argument == "--panel")
      panel = true;
    else if (argument == "--json")
      json = true;
    else if (argument == "--check")
      check = true;
    else if (argument == "--timing")
      timing = true;
    else if (argument == "--quiet")
      quiet = true;
    else if (argument == "setup")
      setup = install = true;
    else if (argument == "--project")
      project = true;
    else if (argument == "--setup")
      setup = true;
    else if (argument == "--no-launch")
      noLaunch = true;
    else if (argument == "--demo")
      demo = true;
    else if (argument == "--timeout") {
      if (!hasValue) throw usage(timeoutValueMessage);
      timeoutText = arguments[++i];
    } else if (argument.size() > 1 && argument.front() == '-')
      throw usage(unknownMessage);
    else
      words.push_back(argument);
  }

  // Parsed only after the scan, so a --timeout replaces an unusable VAL_TIMEOUT before anything
  // looks at it.
  std::optional<double> seconds = positiveSeconds(timeoutText);
  if (!seconds) throw usage(timeoutMessage);
  if (shortcut && panel) throw usage(replyModeMessage);
  if (needsTitle()) {
    if (usesWindow()) throw usage(replyModeMessage);
    if (setup) throw usage(setupModeMessage);
    // --check may go with --title, but not with --keep-open or --format. --demo refuses only
    // --format here.
    if (check ? (keepOpen || formatGiven) : (formatGiven && demo)) throw usage(setupModeMessage);
  } else if (setup ? (usesWindow() || formatGiven) : (formatGiven && (check || demo))) {
    throw usage(setupModeMessage);
  }
  if (project && !install) throw usage(actionMessage);
  if (setup && noLaunch) throw usage(actionMessage);
  std::size_t actions = std::size_t{check} + std::size_t{demo} + std::size_t{setup};
  // Exactly one action or one word must remain: "--demo task" counts 2 and an empty command line
  // counts 0.
  if (actions + words.size() != 1) throw usage(actionMessage);

  timeout = *seconds;
  if (check || demo || setup) return;
  // With no action chosen, the count above guarantees one word. Malformed UTF-8 is repaired in an
  // argument but refused in standard input.
  task = normaliseTask(words.front() == "-" ? readInput(sources) : base::repairUTF8(words.front()));
}

void checkTaskLength(std::string_view text) {
  if (composerPrefix.size() + text.size() > maxComposerBytes) throw usage(shortenMessage);
}

}  // namespace valtric::cli
