/*
 * Keeps the values of one run in function-local statics, each made on first use and reached
 * through an accessor. The argument list is either recorded by setArguments or read from the
 * command line at the first call of arguments(), and the flag queries are computed from it at each
 * call. Nothing here takes a lock, so callers have to stay on one thread. The help text stands
 * apart as a constant.
 */
#include "base/process.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/fresh_uuid.hpp"

namespace valtric::base {

namespace {

// The optional tells "not recorded yet" from "recorded as empty": after setArguments with an empty
// list, arguments() returns that list and does not read the command line.
std::optional<std::vector<std::string>>& storedArguments() {
  static std::optional<std::vector<std::string>> args;
  return args;
}

// The process's own command line, for a process whose entry did not record it.
std::vector<std::string> commandLine() {
  // Linux gives the arguments here, each ended by a NUL byte. If the file cannot be opened, `all`
  // stays empty and so does the result.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < all.size()) {
    // For "cli\0--json\0x\0" the words begin at 0, 4 and 11, and the loop ends at 13, the size.
    // Two NULs in a row yield an empty word, so an empty argument is kept.
    std::size_t end = all.find('\0', begin);
    // Without a closing NUL the last word runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    words.emplace_back(all, begin, end - begin);
    begin = end + 1;
  }
  // The first word is the program path, which arguments() leaves out.
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::string& marker() {
  static std::string value;
  return value;
}

bool& submittedFlag() {
  static bool value = false;
  return value;
}

}  // namespace

const std::vector<std::string>& arguments() {
  auto& args = storedArguments();
  if (!args) args = commandLine();
  return *args;
}

std::span<const std::string> preFlags() {
  const auto& args = arguments();
  auto end = std::find(args.begin(), args.end(), "--");
  // The span views the stored list, so a later setArguments can leave it dangling. For {"--json",
  // "--", "x"} it holds one element.
  return {args.data(), static_cast<std::size_t>(end - args.begin())};
}

bool wantsJSON() {
  auto flags = preFlags();
  // Only a whole word matches, and a "--json" after "--" is not seen.
  return std::find(flags.begin(), flags.end(), "--json") != flags.end();
}

const std::string& blocked() { return marker(); }

// Each call replaces the marker, and a reference obtained earlier from blocked() then shows the
// new text.
void markRun() { marker() = "BLOCKED-" + base::freshUUID().substr(0, 4) + ":"; }

bool submitted() { return submittedFlag(); }
void setSubmitted(bool value) { submittedFlag() = value; }

void setArguments(std::vector<std::string> args) { storedArguments() = std::move(args); }

void setArguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Starting at 1 skips the program path, as commandLine does.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  setArguments(std::move(args));
}

const std::string_view help =
    "valtric-mac-cli  \u00b7  Run a task in visible Mac apps through VuveRUV Valtric\n"
    "\n"
    "  valtric-mac-cli setup [--project]    Install or update the skill and prepare Valtric\n"
    "  valtric-mac-cli [options] \"task\"     Print the answer\n"
    "  valtric-mac-cli [options] -          Read a task from stdin\n"
    "  valtric-mac-cli --check --json       Inspect readiness without launching apps\n"
    "  valtric-mac-cli --setup              Prepare Valtric without installing the skill\n"
    "  valtric-mac-cli --demo               Verify a fresh on-screen calculation\n"
    "\n"
    "Output\n"
    "  --json                  Return a JSON envelope with status, mode and answer\n"
    "  --format text|lines|json  Request text (default), separate lines, or a JSON object/array\n"
    "  --timing                Print milestones on stderr\n"
    "  --quiet                 Hide interactive progress\n"
    "  --timeout SECONDS       Response deadline (default 90, or VAL_TIMEOUT)\n"
    "\n"
    "Desktop\n"
    "  --title                 Require a task-title reply, with no result window\n"
    "  --shortcut              Require the reply window opened via Control-Option-Command-J\n"
    "  --panel                 Show the reply window from the start\n"
    "  --no-activate           Require a warm composer and title replies. Implies --no-launch\n"
    "  --keep-open             Leave the composer open for more title requests\n"
    "  --no-launch             Require existing permissions and a running Valtric\n"
    "  --version               Print the version\n"
    "  -h, --help              Show this help\n"
    "\n"
    "  valtric-mac-cli \"Which window is in front?\"\n"
    "  valtric-mac-cli --format lines \"List the visible headings in order\"\n"
    "  valtric-mac-cli --json --format json \"Read the table into an array of objects\"\n"
    "\n"
    "Use one trusted task at a time on an unlocked Mac with macOS 26+.\n"
    "Valtric sees and controls the real desktop. Voice may start briefly.\n"
    "Answers normally go in Valtric's local task titles and may be retained.\n"
    "If unavailable, the CLI selects a shortcut or panel before sending.\n"
    "Keep secrets out of tasks and answers. Ctrl-C stops waiting. Check the\n"
    "outcome before retrying a submitted task.\n"
    "\n"
    "  valtric-mac-cli iphone --help         Pair and control an iPhone over Tailscale";

}  // namespace valtric::base
