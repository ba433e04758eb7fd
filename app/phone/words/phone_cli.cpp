#include "phone/words/phone_cli.hpp"

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "base/json_fields.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "base/waits.hpp"
#include "entry/companion_handover.hpp"
#include "phone/service/phone_io.hpp"
#include "phone/words/pairing_setup.hpp"
#include "phone/words/shortcut.hpp"
#include "platform/spawn_setup.hpp"

namespace valtric::phone::words {

const std::string_view PhoneCLI::help =
    "valtric-mac-cli iphone \u00b7 iOS 27 and Developer Mode\n"
    "  setup [--port 49152]                 Pair on the same Wi-Fi\n"
    "  setup --tailscale [--peer IP]        Pair with optional Travel support\n"
    "  start                                Keep the paired phone ready\n"
    "  status                               Check the authenticated session\n"
    "  cancel                               End the current session\n"
    "  stop                                 Stop listening and disconnect\n"
    "  view                                 Open the live iPhone controls\n"
    "  run \"task\"                            Ask Valtric to use your iPhone\n"
    "  shortcut                             Make a Tailscale dictation shortcut\n"
    "\n"
    "The Mac must stay awake and unlocked. Connect on Wi-Fi before leaving.";

namespace {

using base::Failure;
using ExitCode = base::ExitCode;

const Failure usage() { return Failure("Use iphone --help.", ExitCode::usage); }

std::string statusLine(const nlohmann::json& reply) {
  std::string line = "Varora Orrin \u00b7 " + base::textField(reply, "control").value_or("starting") + " \u00b7 ";
  line += base::textField(reply, "transport") == std::optional<std::string>("tailscale") ? "Tailscale" : "Wi-Fi";
  if (base::flagField(reply, "listening") == true) line += " \u00b7 dictation shortcut ready";
  return line;
}

// What a refusal or an ended session means to the person who typed the word.
std::string explained(const std::string& kind) {
  static const std::map<std::string, std::string_view> texts = {
      {"busy", "Finishing the previous session. Try again in a moment."},
      {"unlock_mac", "Unlock your Mac to view the phone."},
      {"Mac locked", "Unlock your Mac to view the phone."},
      {std::string(service::PhoneService::noDisplay), service::PhoneService::noDisplayText},
      {"usage", "Use iphone --help."},
      {"invalid_request", "Pass an iPhone task of 1 to 1000 characters."},
      {"unconfirmed", "Submission unconfirmed. Inspect Valtric before retrying."},
      {"focus lost", "The iPhone viewer was not in front. Keep it in front and try again."},
      {"launch failed", "Couldn\u2019t start the Valtric task. Run valtric-mac-cli --check."},
      {"stopped", "Valtric Remote is off."},
      {"cancelled", "Viewer closed. Allow a few seconds before starting a voice session."},
      {"turn phone upright", "Turn your iPhone upright and reopen the viewer."},
  };
  static const std::set<std::string> controlStates = {"pairing_refused", "waiting_for_control", "waiting_for_tailscale",
                                                      "waiting_for_wifi"};
  if (auto found = texts.find(kind); found != texts.end()) return std::string(found->second);
  if (controlStates.count(kind)) return "Unlock your iPhone, rejoin the same Wi-Fi and allow Local Network access.";
  return "Viewer disconnected. Unlock your iPhone and check the connection.";
}

std::string readStandardInput() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return base::isValidUTF8(text) ? text : std::string();
}

// The service in the background: its own session, events.log as its output, not waited for.
pid_t launchService() {
  auto log = record::PhoneConfig::folder() / PhoneCLI::eventsLog;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "events.log");
  platform::SpawnSetup setup(POSIX_SPAWN_SETSID);
  setup.toNull(0);
  setup.copy(fd, 1);
  setup.copy(fd, 2);
  pid_t pid = -1;
  const int rc = setup.spawn(pid, PhoneCLI::ownExecutable(), {"iphone", "serve"});
  ::close(fd);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "iphone serve");
  return pid;
}

bool stillRunning(pid_t pid) {
  int raw = 0;
  return ::waitpid(pid, &raw, WNOHANG) == 0;
}

void start() {
  if (auto reply = service::PhoneIO::call("status")) return PhoneCLI::print(*reply, "start");
  const double launched = base::now();
  const pid_t pid = launchService();
  std::optional<nlohmann::json> last;
  for (int poll = 0; poll < PhoneCLI::startPolls; ++poll) {
    base::pauseFor(PhoneCLI::startPollSeconds);
    if (!stillRunning(pid)) break;
    last = service::PhoneIO::call("status");
    if (last && (base::flagField(*last, "ready") == true || base::now() - launched > PhoneCLI::startPatience))
      return PhoneCLI::print(*last, "start");
  }
  if (!last) {
    throw Failure("Could not start. Run iphone serve for the diagnostic.", ExitCode::appUnavailable, "start_failed");
  }
  PhoneCLI::print(*last, "start");
}

void serve() {
  if (auto elsewhere = PhoneCLI::windowsElsewhere()) elsewhere();
  auto record = record::PhoneConfig::read();
  auto service = service::PhoneService::make(std::move(record), PhoneCLI::serviceEnvironment()());
  service->serve();
}

}  // namespace

std::function<service::PhoneService::Environment()>& PhoneCLI::serviceEnvironment() {
  static std::function<service::PhoneService::Environment()> make = [] { return service::PhoneService::Environment{}; };
  return make;
}

std::function<std::unique_ptr<PairingPanel>()>& PhoneCLI::pairingPanel() {
  static std::function<std::unique_ptr<PairingPanel>()> make = terminalPanel;
  return make;
}

// The windows live in the companion program, which the command line's road never loads.
std::function<void()>& PhoneCLI::windowsElsewhere() {
  static std::function<void()> handOver = [] {
    try {
      entry::CompanionHandover::launch();
    } catch (const Failure&) {
      // Not beside this program: serve here, without a viewer.
    }
  };
  return handOver;
}

std::function<void(int)>& PhoneCLI::exitProcess() {
  static std::function<void(int)> exit = [](int status) {
    std::fflush(nullptr);
    ::_exit(status);
  };
  return exit;
}

std::string PhoneCLI::ownExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void PhoneCLI::print(const nlohmann::json& reply, const std::string& word) {
  if (base::wantsJSON()) {
    auto object = reply;
    object["version"] = std::string(base::version);
    object["submitted"] = base::flagField(reply, "submitted") == true;
    base::stdoutWrite(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } else if (auto answer = base::textField(reply, "answer")) {
    base::printLine(*answer);
  } else if (base::flagField(reply, "ok") == false) {
    auto text = base::textField(reply, "error");
    if (!text) {
      if (auto kind = base::textField(reply, "kind")) text = explained(*kind);
    }
    base::stderrWrite(text.value_or("Not ready") + "\n");
  } else if (word == "view") {
    base::printLine("Opening iPhone\u2026");
  } else if (base::flagField(reply, "running") == false) {
    base::printLine("Valtric Remote is off.");
  } else {
    base::printLine(statusLine(reply));
  }
  if (base::flagField(reply, "ok") == false) exitProcess()(1);
}

void PhoneCLI::invoke(const std::vector<std::string>& given) {
  std::vector<std::string> words;
  for (const auto& w : given) {
    if (w != "--json") words.push_back(w);
  }
  if (words.empty()) return;
  const auto& word = words.front();
  if (word != "run" && words.size() > 1) throw usage();
  if (word == "serve") return serve();
  if (word == "status" || word == "stop" || word == "cancel") {
    auto reply = service::PhoneIO::call(word);
    return print(reply.value_or(nlohmann::json{{"ok", true}, {"running", false}, {"ready", false}}), word);
  }
  if (word == "start") return start();
  std::optional<nlohmann::json> reply;
  if (word == "view") {
    reply = service::PhoneIO::call("view");
  } else if (word == "run") {
    if (words.size() != 2) throw Failure("Pass a quoted iPhone task or - for stdin.", ExitCode::usage);
    reply = service::PhoneIO::call("run", words[1] == "-" ? readStandardInput() : words[1]);
  } else {
    throw usage();
  }
  if (!reply) {
    base::setSubmitted(word == "run");
    throw Failure("No reply. Check iphone status and the phone before retrying.", ExitCode::appUnavailable,
                  "unconfirmed");
  }
  print(*reply, word);
}

void PhoneCLI::main(const std::vector<std::string>& words) {
  ::umask(077);
  std::filesystem::create_directories(record::PhoneConfig::folder());
  if (words.empty() || words[0] == "--help" || words[0] == "-h") return base::printLine(help);
  if (words[0] == "setup") {
    if (auto elsewhere = windowsElsewhere()) elsewhere();
    return pair(std::vector<std::string>(words.begin() + 1, words.end()), false);
  }
  if (words[0] == "shortcut") return shortcut(record::PhoneConfig::read());
  invoke(words);
}

}  // namespace valtric::phone::words
