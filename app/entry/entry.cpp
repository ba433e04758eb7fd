#include "entry/entry.hpp"

#include <algorithm>
#include <csignal>
#include <string>

#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "base/process.hpp"
#include "base/run_loop.hpp"
#include "base/waits.hpp"
#include "cli/console.hpp"
#include "cli/installer.hpp"
#include "cli/setup.hpp"
#include "cli/task_command.hpp"
#include "entry/companion_handover.hpp"

namespace valtric::entry {

namespace {

bool hasFlag(std::span<const std::string> flags, std::string_view flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// A signal that arrived but was not yet served by the loop still counts: the
// failure it caused is reported as a cancellation.
bool cancelled() {
  if (!base::interrupted() && !base::signals().empty()) {
    try {
      base::mainLoop().runFor(0);
    } catch (...) {
      // The failure being reported is the one that counts.
    }
  }
  return base::interrupted();
}

int report(const base::Failure& failure) {
  cli::reportFailure(failure, cli::Setup::guide);
  return failure.code();
}

}  // namespace

Modes defaultModes(IphoneWords iphone, std::function<void()> companion) {
  if (!iphone) {
    iphone = [](const std::vector<std::string>&) {
      throw base::Failure("The iPhone commands are not part of this build.");
    };
  }
  if (!companion) companion = [] { CompanionHandover::launch(); };
  return Modes{
      std::move(companion),
      std::move(iphone),
      [] { cli::runTaskCommand(cli::TaskHooks{[](bool project) { cli::Installer::install(project); }}); },
  };
}

bool namesIphone(int argc, char** argv) { return argc > 1 && argv[1] == iphoneWord; }

void run(const Modes& modes) {
  const auto& args = base::arguments();
  if (args.empty() || args[0] == "--companion" || args[0].starts_with("-psn_")) {
    modes.companion();
    return;
  }
  // A reader that went away is a failed write, reported like any other, never a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  if (args[0] == iphoneWord) {
    modes.iphone(std::vector<std::string>(args.begin() + 1, args.end()));
    return;
  }
  auto flags = base::preFlags();
  if (hasFlag(flags, "-h") || hasFlag(flags, "--help")) {
    base::printLine(base::help);
    return;
  }
  if (hasFlag(flags, "--version")) {
    if (base::wantsJSON()) {
      cli::console().emit({{"ok", true}, {"version", std::string(base::version)}});
    } else {
      base::printLine("valtric-mac-cli " + std::string(base::version));
    }
    return;
  }
  modes.task();
}

int main(const Modes& modes) {
  base::holdStandardStreams();
  base::markRun();
  try {
    run(modes);
    return 0;
  } catch (const base::Failure& failure) {
    // A cancellation keeps its own words ("Pairing cancelled.").
    if (failure.code() == base::ExitCode::cancelled) return report(failure);
    return report(cancelled() ? base::Failure("Cancelled.", base::ExitCode::cancelled) : failure);
  } catch (...) {
    return report(cancelled() ? base::Failure("Cancelled.", base::ExitCode::cancelled)
                              : base::Failure("Unable to read input."));
  }
}

int main(int argc, char** argv, IphoneWords iphone, std::function<void()> companion) {
  base::setArguments(argc, argv);
  return main(defaultModes(std::move(iphone), std::move(companion)));
}

}  // namespace valtric::entry
