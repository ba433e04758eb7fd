// The stand-in desktop: hosts the simulated agent app, the host app that
// opens it, code signatures, permissions, the hot keys and the windows the
// program shows, and serves them on a Unix socket in the runtime folder.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <sysexits.h>

#include "platform/desktop_protocol.hpp"
#include "desktop/server/stand_in_server.hpp"
#include "desktop/server/stand_in.hpp"
#include "platform/paths.hpp"

namespace {

// The one thing the signal handler shares with the rest of the program: stop() sets it and serve()
// is handed it.
std::atomic<bool> stopping{false};

// Does nothing but store to the atomic, because printing, allocating or cleaning up is not allowed
// inside a signal handler.
void stop(int) { stopping.store(true); }

constexpr std::string_view usage =
    "usage: valtric-desktop [--socket PATH] [--closed] [--composer-closed] [--no-task-store] [--hot-key-taken]\n"
    "                       [--untrusted] [--locked] [--answer TEXT] [--refuse REASON] [--wrong-product]\n"
    "                       [--answer-delay SECONDS] [--never-answer] [--quit-on-task] [--viewer FOLDER]\n";

constexpr std::string_view about =
    "valtric-desktop: the stand-in desktop that valtric-mac-cli drives on Linux. It hosts the agent app\n"
    "Valtric, its host app VuveRUV and two documents (\"Trip Plan\" in front, \"Budget\"), and serves them\n"
    "on a Unix socket in the runtime folder; it prints \"ready\" once it does. Its agent does small tasks\n"
    "from what it sees: the window in front, its headings or table, sums and products, and iPhone tasks\n"
    "through the iPhone viewer whose hook folder --viewer names. The other options script the agent.\n";

// Views carry no terminating zero, so each is printed with its length. Callers count on this never
// returning. It exits without unwinding main, which is fine while options are being parsed, as no
// server exists yet.
[[noreturn]] void fail(std::string_view message) {
  std::fprintf(stderr, "valtric-desktop: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(usage.size()), usage.data());
  std::exit(EX_USAGE);
}

double seconds(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The negated comparison also turns down "nan", which strtod accepts, while "inf" falls to the
  // upper limit. "5s" fails because a character is left over; 0 and 3600 both pass. Refusing
  // negatives keeps -1 for --never-answer alone.
  if (end == text || *end != '\0' || !(value >= 0) || value > 3600) fail("--answer-delay needs seconds");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace valtric;
  namespace desktop = tools::desktop;
  desktop::AgentScript script;
  std::string socket;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves the loop's own index on, so the value is not read again as an option. The next word is
    // taken whatever it looks like: "--answer --locked" sets the answer to "--locked".
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::printf("%.*s%.*s", static_cast<int>(about.size()), about.data(), static_cast<int>(usage.size()),
                  usage.data());
      return 0;
    } else if (arg == "--socket") {
      socket = value();
    } else if (arg == "--closed") {
      script.running = false;
    } else if (arg == "--composer-closed") {
      script.composerOpen = false;
    } else if (arg == "--no-task-store") {
      script.taskStore = false;
    } else if (arg == "--untrusted") {
      script.trusted = false;
    } else if (arg == "--locked") {
      script.locked = true;
    } else if (arg == "--hot-key-taken") {
      script.hotKeyTaken = true;
    } else if (arg == "--answer") {
      script.answer = value();
    } else if (arg == "--refuse") {
      script.refusal = value();
    } else if (arg == "--wrong-product") {
      script.wrongProduct = true;
    } else if (arg == "--answer-delay") {
      script.answerDelay = seconds(value());
    } else if (arg == "--never-answer") {
      // Shares its field with --answer-delay, so whichever of the two comes last on the command
      // line wins.
      script.answerDelay = -1;
    } else if (arg == "--quit-on-task") {
      script.quitOnTask = true;
    } else if (arg == "--viewer") {
      script.viewer = value();
      // Checked during parsing, so an unsuitable folder ends the program before any socket is
      // opened.
      if (!valtric::platform::isPrivateFolder(script.viewer))
        fail("--viewer needs a folder of this user's that no one else may write in");
    } else {
      fail("unknown option " + std::string(arg));
    }
  }

  // Zeroed flags leave out SA_RESTART, so a blocking call can return early when a signal arrives
  // instead of resuming. The handlers go in before the server exists, so a signal during start-up
  // sets the flag too.
  struct sigaction action {};
  action.sa_handler = stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Without this, writing to a client that has hung up would kill the process; now the write fails
  // with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    script.tasksFolder = valtric::platform::applicationSupport() / "vor.avovud.ude.zoze" / "Tasks";
    const auto path = socket.empty() ? valtric::platform::protocol::socketPath() : std::filesystem::path(socket);
    // Before the agent's store is made afresh: it may belong to a running desktop.
    if (desktop::StandInServer::answering(path)) {
      std::fprintf(stderr, "valtric-desktop: a stand-in desktop answers at %s already\n", path.c_str());
      // Differs from the usage and general failure codes, so a calling script can tell that a
      // desktop is already running.
      return EX_TEMPFAIL;
    }
    const auto start = std::chrono::steady_clock::now();
    // The desktop's clock counts seconds from start on the steady clock, so changes to the system
    // time cannot shift its scheduled events.
    desktop::StandIn standIn(
        [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }, {},
        script);
    // Declared after standIn and so destroyed before it, while the desktop it was given still
    // exists.
    desktop::StandInServer server(standIn, path);
    std::printf("ready %s\n", path.c_str());
    // Output to a pipe is buffered in full, so without the flush a parent waiting for the "ready"
    // line would not see it while the server runs.
    std::fflush(stdout);
    server.serve(stopping);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "valtric-desktop: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return 0;
}
