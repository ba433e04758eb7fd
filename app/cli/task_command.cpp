/*
 * Takes one run from the parsed options to a printed answer or a readiness report. runTaskCommand
 * sets the console up, takes the per-user lock, reaches the desktop and checks a Session, and then
 * hands over to one of two roads. titleRoad runs when preferredStore yields a store, windowRoad
 * when it does not. Both record their mode on the shared console, print through Answer, and throw
 * base::Failure when a task is blocked.
 */
#include "cli/task_command.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "base/waits.hpp"
#include "cli/console.hpp"
#include "cli/hot_key.hpp"
#include "cli/options.hpp"
#include "cli/reply_window.hpp"
#include "cli/session.hpp"
#include "cli/setup.hpp"
#include "cli/task_lock.hpp"
#include "cli/title_request.hpp"
#include "cli/title_store.hpp"
#include "platform/stand_in_client.hpp"
#include "platform/system_version.hpp"
#include "platform/window_host.hpp"

namespace valtric::cli {
namespace {

// Asks about standard error, so sending the answer on standard output to a file does not change
// the result. An unset TERM still counts as interactive.
bool interactiveTerminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && (!term || std::string_view(term) != "dumb");
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

void installSkill(const Options& options, const TaskHooks& hooks) {
  // Made before the try because two cases throw it: an empty hook, and a hook that throws
  // something other than base::Failure.
  const base::Failure failed(
      "Could not install the bundled skill. Verify destination permissions and use --setup for app-only setup.",
      base::ExitCode::appUnavailable, "installer");
  if (!hooks.installSkill) throw failed;
  try {
    hooks.installSkill(options.project);
  } catch (const base::Failure&) {
    // A Failure from the hook carries its own message and exit code, which the general one would
    // hide.
    throw;
  } catch (...) {
    throw failed;
  }
  // Under --json this line would put plain text ahead of the JSON report.
  if (!options.json) base::printLine("Skill ready in " + joined(skillPaths(), ", "));
}

void readiness(const Options& options, Session& session, bool launched, bool titleAvailable, const std::string& mode) {
  const bool warm = session.warm();
  if (options.json) {
    nlohmann::json report = {{"ok", true},
                             {"ready", true},
                             {"composer", session.opened() ? "closed" : "empty"},
                             {"version", std::string(base::version)},
                             {"launched", launched},
                             {"accessibility", true},
                             {"composer_warm", warm},
                             {"preferred_mode", mode}};
    // With a window option the key is absent rather than false, because a title store was not
    // asked for.
    if (!options.usesWindow()) report["title_available"] = titleAvailable;
    console().emit(std::move(report));
    return;
  }
  // opened() is asked first, so a composer this session opened is reported as closed even if it is
  // warm.
  const char* composer = session.opened() ? "closed" : warm ? "ready" : "open";
  base::printLine(std::string("Ready (composer ") + composer + ", " + mode + " replies)");
  if (options.setup) {
    if (options.install) base::printLine("Open a new agent session and ask it to use Valtric.");
    base::printLine("Try a real task with npx -y valtric-mac-cli --demo");
  }
}

void titleRoad(const Options& options, Session& session, TitleStore& store) {
  console().mode = "title";
  const TitleRequest request(options.format);
  try {
    const TitleReply reply = titleTask(request, options, session, store);
    if (reply.blocked) throw base::Failure(reply.answer, base::ExitCode::blocked);
    // reply.lines outranks the requested format: a text request answered with LINES ["x","y"]
    // prints x and y on separate lines.
    const Answer answer(reply.answer, reply.lines ? AnswerFormat::lines : options.format);
    answer.output(options.json);
  } catch (...) {
    console().erase();
    throw;
  }
  console().erase();
}

void windowRoad(const Options& options, Session& session) {
  Console& c = console();
  if (!options.usesWindow()) c.note("Local task titles unavailable. Using a reply window.");
  auto& host = platform::currentWindowHost();
  host.becomeAccessory();
  auto receiver = std::make_shared<Receiver>(options.demo, host);
  ReplyShortcut shortcut(receiver, host);

  bool hot = false;
  // Becomes "shortcut" for a registered key, and also for --shortcut when registration failed, so
  // that failure is thrown with the requested mode already on the console.
  std::string mode = "panel";
  if (!options.panel) {
    hot = shortcut.registerKey();
    if (hot || options.shortcut) mode = "shortcut";
  }
  c.mode = mode;
  if (!hot) {
    if (options.shortcut) {
      c.erase();
      throw base::Failure("Reply shortcut unavailable. Use --panel for a visible reply window.",
                          base::ExitCode::appUnavailable, "shortcut_unavailable");
    }
    if (!options.panel) {
      c.fallback = "shortcut_unavailable";
      c.note("Reply shortcut unavailable. Using the visible panel.");
    }
  }

  // Stays true until receive returns, so an error or interrupt before that finishes the session as
  // cancelled. A blocked answer or a failed demo comes later and finishes it with false.
  bool cancel = true;
  // Runs once on each way out of the two try blocks below. The receiver is disarmed and hidden
  // before the session is finished.
  auto cleanUp = [&] {
    receiver->armed = false;
    receiver->orderOut();
    c.erase();
    session.finish(cancel);
    shortcut.release();
    c.stage("Finished");
    c.erase();
  };
  std::string answer;
  try {
    const std::string text = makeInstructions(options, hot);
    checkTaskLength(text);
    session.prepare(text);
    if (!hot) receiver->show(false);
    // Set before submit, so a quick reply cannot come while the flag is still false.
    receiver->armed = true;
    // Taken after prepare, so the time spent preparing does not count against the timeout.
    const double start = base::now();
    session.submit();
    answer = receive(*receiver, session, start + options.timeout);
    cancel = false;
  } catch (...) {
    cleanUp();
    throw;
  }
  try {
    c.stage("Received");
    if (answer.starts_with(base::blocked())) {
      const std::string_view rest = std::string_view(answer).substr(base::blocked().size());
      throw base::Failure(std::string(base::trimWhiteSpaceAndNewlines(rest)), base::ExitCode::blocked);
    }
    if (options.demo) {
      if (c.timing) c.note("Demo used " + std::to_string(receiver->a()) + " \u00d7 " + std::to_string(receiver->b()));
      // Compared before any output, so a wrong product leaves standard output empty.
      if (answer != receiver->expected())
        throw base::Failure("Demo failed. Expected " + receiver->expected() + ", received " + answer + ".",
                            base::ExitCode::demoFailed);
    }
    const Answer result(answer, options.format);
    result.output(options.json);
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

}  // namespace

void runTaskCommand(const TaskHooks& hooks) {
  const Options options(base::arguments());
  Console& c = console();
  c.timing = options.timing;
  c.interactive = !options.quiet && !options.json && interactiveTerminal();

  if (!platform::meetsSystemRequirement())
    throw base::Failure("Valtric requires macOS 26 or newer.", base::ExitCode::appUnavailable, "macos_version");
  acquireLock();
  // A write to a closed pipe now returns an error that can be reported, instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  base::installSignals();
  // The desktop comes after the lock and the signals, and waits no longer than the run may.
  platform::useStandInDesktop(std::min(platform::StandInClient::greetingLimit, options.timeout), base::interrupted);
  // Acts on a signal that came during the desktop wait, before a skill is installed or the app is
  // resolved.
  base::checkInterrupt();
  if (options.install) installSkill(options, hooks);

  const auto resolved = Setup().resolve(options);
  Session session(resolved.app);
  if (resolved.launched) {
    session.settleAfterLaunch();
  } else if (!options.check && !options.noActivate) {
    if (session.launcher() && session.idle() && !session.field()) session.refreshLauncher();
  }
  session.check();

  auto store = preferredStore(options, [] { return std::make_unique<TitleStore>(); });
  // Names the preferred mode only. The hot key has not been tried yet, so a run reported as
  // "shortcut" may still fall back to the panel.
  const std::string mode = store ? "title" : options.panel ? "panel" : "shortcut";
  if (options.noActivate && !session.warm()) {
    c.erase();
    throw Session::coldComposer();
  }
  if (options.check || options.setup) {
    c.erase();
    readiness(options, session, resolved.launched, store != nullptr, mode);
    return;
  }
  c.stage("Starting", "Opening Valtric");
  if (store) {
    titleRoad(options, session, *store);
  } else {
    windowRoad(options, session);
  }
}

}  // namespace valtric::cli
