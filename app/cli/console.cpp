/*
 * Writes progress to standard error and one JSON line per result to standard output, through a
 * console shared by the whole process. A live status line stays on the screen until the next
 * output, so `stage`, `note`, `emit` and `reportFailure` call `erase` before they write. `emit`
 * adds the envelope keys from the console's fields and the process state.
 */
#include "cli/console.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/process.hpp"
#include "base/waits.hpp"

namespace valtric::cli {

namespace {

std::unique_ptr<Console>& processConsole() {
  static std::unique_ptr<Console> value;
  return value;
}

}  // namespace

Console::Console() : start(base::now()) {}

void Console::erase() {
  if (!drawn) return;
  // Returns to the first column and clears the whole terminal line, whatever its length.
  base::stderrWrite("\r\x1b[2K");
  drawn = false;
}

void Console::stage(std::string_view title, std::optional<std::string_view> live) {
  erase();
  if (timing) {
    std::string line = std::to_string(ms());
    line += " ms  ";
    line += title;
    line += '\n';
    base::stderrWrite(line);
  } else if (interactive && live) {
    std::string line = "\r  \u25cc  ";
    line += *live;
    line += "  \u00b7  ^C cancel";
    base::stderrWrite(line);
    drawn = true;
  }
}

void Console::note(std::string_view text) {
  erase();
  std::string line(text);
  line += '\n';
  base::stderrWrite(line);
}

std::int64_t Console::ms() const { return static_cast<std::int64_t>((base::now() - start) * 1000); }

void Console::emit(nlohmann::json object, std::optional<std::string_view> validatedJSON) {
  erase();
  object["version"] = std::string(base::version);
  object["submitted"] = base::submitted();
  if (mode) object["mode"] = *mode;
  if (fallback) object["fallback_reason"] = *fallback;
  if (!skillPaths().empty()) object["skill_paths"] = skillPaths();
  object["elapsed_ms"] = ms();

  // Serialising may throw on invalid UTF-8; nothing has reached standard output by then.
  std::string text = object.dump();
  if (validatedJSON) {
    // Swaps the closing brace for the extra member: {"ok":true} becomes {"ok":true,"data":[1,2]}.
    // The object cannot be empty here, because "version" was set above, so the comma is valid.
    text.pop_back();
    text += ",\"data\":";
    text += *validatedJSON;
    text += '}';
  }
  text += '\n';
  base::stdoutWrite(text);
}

Console& console() {
  auto& value = processConsole();
  if (!value) value = std::make_unique<Console>();
  return *value;
}

void resetConsole() { processConsole().reset(); }

std::vector<std::string>& skillPaths() {
  static std::vector<std::string> paths;
  return paths;
}

void reportFailure(const base::Failure& failure, std::string_view guide) {
  Console& c = console();
  c.erase();
  if (base::wantsJSON()) {
    nlohmann::json object = {
        {"help", std::string(guide)}, {"ok", false},
        {"code", failure.code()},     {"kind", failure.kind()},
        {"error", failure.message()}, {"retryable", !base::submitted() && failure.kind() == "busy"},
    };
    try {
      c.emit(std::move(object));
      return;
    } catch (const nlohmann::json::exception&) {
      // Nothing better can be said; the exit code still tells.
      return;
    } catch (const base::Failure&) {
      // Standard output is gone: the failure goes to standard error.
    }
  }
  std::string line = "valtric-mac-cli: ";
  line += failure.message();
  line += '\n';
  base::stderrWrite(line);
}

}  // namespace valtric::cli
