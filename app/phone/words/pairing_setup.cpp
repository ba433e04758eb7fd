/*
 * Pairs this computer with an iPhone and stores the result. PhoneCLI::pair reads the options,
 * settles the identities and the key, and repeats attempt until a phone is accepted or a failure
 * is thrown; it then locates the phone, lets verify open a session with the new pairing, and saves
 * the record only if that worked. The blocking calls, accept and connect, run on threads of their
 * own while the main thread keeps serving its run loop. The accept thread hands its code and
 * result over by posting to that loop, so AttemptState needs no lock.
 */
#include "phone/words/pairing_setup.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <openssl/rand.h>

#include "brindle_device.h"
#include "base/bytes.hpp"
#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "base/fresh_uuid.hpp"
#include "base/process.hpp"
#include "base/run_loop.hpp"
#include "base/unicode_text.hpp"
#include "base/waits.hpp"
#include "phone/device/device_session.hpp"
#include "phone/nearby/device_pairing.hpp"
#include "phone/nearby/nearby_discovery.hpp"
#include "phone/nearby/nearby_network.hpp"
#include "phone/record/phone_config.hpp"
#include "phone/tailscale/tailscale.hpp"
#include "phone/words/pairing_setup_panel.hpp"
#include "phone/words/phone_cli.hpp"
#include "phone/words/shortcut.hpp"
#include "platform/paths.hpp"

namespace valtric::phone::words {

namespace {

using base::Failure;
using ExitCode = base::ExitCode;

const Failure cancelled() { return Failure("Pairing cancelled.", ExitCode::cancelled); }

// A port from 1025 to 65535, or nothing: "1024" and "65536" are refused. The limit of five digits
// comes before stoi, so the largest number converted is 99999 and cannot overflow.
std::optional<std::uint16_t> pairingPort(const std::string& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  int value = std::stoi(text);
  if (value < 1025 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Four dot-separated decimal numbers up to 255; leading zeros pass here and never match a phone.
bool dottedDecimal(const std::string& text) {
  int parts = 0;
  std::size_t at = 0;
  // The <= lets an empty last part be seen: in "1.2.3." the position reaches 6, the text's size,
  // and the empty part there fails. Without a final dot the position ends one past the size and
  // the loop stops.
  while (at <= text.size()) {
    auto end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    auto part = text.substr(at, end - at);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

// Throws when the file cannot be opened; an empty file gives an empty text.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("unreadable");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The working values of one setup.
struct Working {
  // A Wi-Fi setup keeps "nearby" for host and phone; the Tailscale route replaces both.
  std::string host = "nearby", phone = "nearby", peerID, macID, key;
  // The udid the accepted phone must have; set only when a saved Shortcut is reused.
  std::optional<std::string> target;
};

// What one attempt shares between the main thread and its accept; touched on the main thread.
struct AttemptState {
  // Once set, Retry no longer ends the attempt.
  std::optional<std::string> code;
  std::optional<nearby::DevicePairing::Paired> paired;
  std::optional<std::string> failure;  // why the accept ended without a pairing
  bool done = false;
  // Keeps the loop in attempt, which passes here at each step, from starting a second accept.
  bool started = false;
};

// The Retry state: the two extra buttons beside Cancel, and what keeps the Mac from being seen.
void retryState(PairingPanel& panel, nearby::DevicePairing::Registration state, bool noDnsSd) {
  panel.setRetryShown(true);
  // Tested first, because an attempt without a listener counts as unavailable and would blame the
  // Wi-Fi.
  if (noDnsSd) {
    // Nothing can be announced until a DNS-SD daemon runs here.
    panel.setStatus("DNS-SD isn\u2019t running", PairingPanel::StatusStyle::normal);
    panel.setNote("Start avahi-daemon on this computer, then choose Retry.");
    return;
  }
  panel.setStatus(
      state == nearby::DevicePairing::Registration::unavailable ? "Check your Wi-Fi" : "Allow Local Network access",
      PairingPanel::StatusStyle::normal);
  panel.setNote("Allow Varora Orrin in Local Network, then choose Retry.");
}

// The attempt's end without a pairing: a wrong code is named; every other end has one text.
Failure notPaired(const std::optional<std::string>& failure) {
  // The whole text must match. An attempt that ran out of time, or whose accept was cancelled,
  // falls through to the general text.
  if (failure == std::optional<std::string>(BR_WRONG_CODE)) {
    return Failure("The code entered on the iPhone wasn\u2019t the one shown. Try pairing again.", ExitCode::permission,
                   "pairing_failed");
  }
  return Failure("Pairing timed out or was declined. Check Local Network access and try again.", ExitCode::permission,
                 "pairing_failed");
}

// Three connects at most, 0.7 s apart, unless another phone answers or the phone refuses: whether
// it opened, and the library's text of the last connect that failed.
struct Verification {
  bool open = false;
  // Stays set when a later connect succeeds, so read open first.
  std::optional<std::string> failure;
};

// The connects run on a second thread while this one serves the run loop in short steps. The
// outcome has no lock: it is returned only after the join.
Verification verify(const record::PhoneConfig& record, const std::string& address, std::uint16_t port) {
  auto bytes = record.pairing;
  device::DeviceSession session(
      address, port, [bytes] { return bytes; }, device::BrApi::library());
  std::atomic<bool> done = false;
  Verification outcome;
  std::thread trying([&] {
    for (int i = 0; i < verifyTries; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(verifyPause * 1000)));
      try {
        session.connect();
      } catch (const std::exception& failure) {
        outcome.failure = failure.what();
      }
      // Another phone or a refusal would not change with a further try; any other failure uses up
      // the tries.
      if (session.isOpen() || session.isAnother() || session.isRefused()) break;
    }
    // Has to be read before close ends the session.
    outcome.open = session.isOpen();
    session.close();
    done = true;
  });
  while (!done) base::pauseFor(panelStep);
  trying.join();
  return outcome;
}

// Why the new pairing did not open the phone: the port when nothing answers there, else the
// route's words.
Failure unverified(bool tailscale, const std::string& address, std::uint16_t port, const Verification& outcome) {
  // Only the start is compared, so the library may add details after the marker.
  if (outcome.failure && outcome.failure->starts_with(BR_PAIRING_PORT)) {
    return Failure("Nothing answers on port " + std::to_string(port) + " of " + address +
                       ". Check the iPhone\u2019s RemotePairing port and try again.",
                   ExitCode::appUnavailable, "pairing_verify");
  }
  return Failure(tailscale ? "Check Tailscale and unlock your iPhone on Wi-Fi, then try again."
                           : "Couldn\u2019t verify control. Unlock your iPhone on the same Wi-Fi, check Developer Mode "
                             "and try again.",
                 ExitCode::appUnavailable, "pairing_verify");
}

}  // namespace

// --peer and --reuse-shortcut switch Tailscale on by themselves. A repeated --peer or --port takes
// the last value. --json is accepted without effect here, since pair asks base::wantsJSON.
SetupOptions setupOptions(const std::vector<std::string>& words) {
  SetupOptions options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& word = words[i];
    if (word == "--tailscale") {
      options.tailscale = true;
    } else if (word == "--reuse-shortcut") {
      options.tailscale = options.reuseShortcut = true;
    } else if (word == "--json") {
    } else if (word == "--peer") {
      if (i + 1 >= words.size() || !dottedDecimal(words[i + 1])) {
        throw Failure("Expected an IPv4 address.", ExitCode::usage);
      }
      // Steps over the address, which would otherwise be read as an unknown option.
      options.peer = words[++i];
      options.tailscale = true;
    } else if (word == "--port") {
      auto port = i + 1 < words.size() ? pairingPort(words[i + 1]) : std::nullopt;
      if (!port) throw Failure("Expected the RemotePairing port.", ExitCode::usage);
      options.port = *port;
      // Tells a port the user chose from the default: only a chosen one replaces the port that
      // discovery finds.
      options.portGiven = true;
      ++i;
    } else {
      throw Failure("Unknown option for iphone setup.", ExitCode::usage);
    }
  }
  return options;
}

// Gives the saved key and target only if the stored configuration names the same two hosts and the
// same two identifiers. Whatever goes wrong, from an unreadable file or an absent entry to a
// malformed key, ends in the one failure below.
SavedShortcut savedShortcut(const std::filesystem::path& folder, const std::string& host, const std::string& macID,
                            const std::string& phone, const std::string& peerID) {
  try {
    auto secret = readText(folder / "remote" / "secret");
    auto config = nlohmann::json::parse(readText(folder / "remote" / "config.json"));
    if (!config.is_object()) throw std::runtime_error("not an object");
    for (const auto& [key, value] : config.items()) {
      if (!value.is_string()) throw std::runtime_error("not a text");
    }
    if (config.at("phone") != phone || config.at("mac") != host || config.at("peer") != peerID ||
        config.at("self") != macID) {
      throw std::runtime_error("another phone");
    }
    // 64 lower-case hex digits, the length freshKey makes from 32 bytes, with at most a final
    // newline that is trimmed below.
    if (!std::regex_search(secret, std::regex("^[a-f0-9]{64}\n?$"))) throw std::runtime_error("not a key");
    auto target = readText(folder / "target");
    return {std::string(base::trimWhiteSpaceAndNewlines(secret)), std::string(base::trimWhiteSpaceAndNewlines(target))};
  } catch (...) {
    throw Failure("The saved Shortcut does not match this phone.", ExitCode::permission);
  }
}

std::string freshKey() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 on success; without the check a failure would pass on the zeroed array as
  // the key.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  return base::hex(bytes);
}

// Returns the accepted pairing, or nothing when Retry was chosen before a code appeared, which
// tells pair to try again. Cancel, the time limit and a failed accept are thrown.
std::optional<nearby::DevicePairing::Paired> attempt(PairingPanel& panel, nearby::NearbyDiscovery& discovery,
                                                     const ListenerMaker& listen) {
  // Drops a Retry pressed earlier, which would end this attempt at its first step.
  panel.takeRetry();
  panel.setRetryShown(false);
  panel.setNote("Allow Local Network access on this Mac when asked.");
  panel.setStatus("Making this Mac visible\u2026", PairingPanel::StatusStyle::normal);
  discovery.start();
  std::unique_ptr<nearby::DevicePairing> listener;
  bool noDnsSd = false;
  try {
    listener = listen();
  } catch (const nearby::DevicePairing::NoDnsSd&) {
    noDnsSd = true;
  } catch (...) {
    // Without a listener the attempt shows the Retry state.
  }
  // Shared with the posted closures, which may still hold it when the attempt has returned.
  auto state = std::make_shared<AttemptState>();
  std::thread accepting;
  // Cancelling makes a waiting accept return, without which the join would block. The join must
  // come before the listener is destroyed, as the thread uses it through a plain pointer.
  auto finish = [&] {
    if (listener && !state->done) listener->cancel();
    if (accepting.joinable()) accepting.join();
  };
  const double start = base::now();
  while (base::now() - start < attemptSeconds) {
    if (!panel.serve()) {
      finish();
      throw cancelled();
    }
    // takeRetry stands first so that a press made while the code is shown is used up, not kept for
    // later.
    if (panel.takeRetry() && !state->code) {
      finish();
      return std::nullopt;
    }
    // Without a listener the state is unavailable, so the Retry state appears at the first step.
    auto registration = listener ? listener->registration() : nearby::DevicePairing::Registration::unavailable;
    // The code comes before the registration: once a phone has asked, a change in the announcement
    // no longer alters the window.
    if (state->code) {
      panel.setRetryShown(false);
      panel.setStatus(*state->code, PairingPanel::StatusStyle::code);
      panel.setNote("Enter this code on your iPhone.");
    } else if (registration == nearby::DevicePairing::Registration::advertised) {
      panel.setRetryShown(false);
      panel.setStatus("Waiting for iPhone\u2026", PairingPanel::StatusStyle::normal);
      panel.setNote("Keep both devices on the same Wi-Fi.");
      if (!state->started) {
        state->started = true;
        auto& loop = base::mainLoop();
        accepting = std::thread([&loop, state, pairing = listener.get()] {
          std::optional<nearby::DevicePairing::Paired> paired;
          std::optional<std::string> failure;
          try {
            paired = pairing->accept(
                [](const std::string&) {},
                [&loop, state](const std::string& code) { loop.post([state, code] { state->code = code; }); });
          } catch (const std::exception& error) {
            // An exception leaving the thread's function would terminate the program, so it
            // travels as text.
            failure = error.what();
          } catch (...) {
            failure = "failed";
          }
          // Posted in one closure, so the main thread never sees done without the result that
          // belongs to it.
          loop.post([state, paired, failure] {
            state->paired = paired;
            state->failure = failure;
            state->done = true;
          });
        });
      }
    } else if (registration != nearby::DevicePairing::Registration::pending ||
               base::now() - start > advertisePatience) {
      // Reached at once when the announcement was denied or is unavailable, and only after
      // advertisePatience while it is pending. The loop goes on, so a late success still leads to
      // "Waiting for iPhone".
      retryState(panel, registration, noDnsSd);
    }
    // Runs the main loop for one step; this is where the posted code and result arrive.
    base::pauseFor(panelStep);
    if (state->done) break;
  }
  finish();
  base::pauseFor(0);  // delivers what the accept handed over while it was joined
  // A Cancel made during the last step still wins over a pairing that was just accepted.
  if (!panel.serve()) throw cancelled();
  if (state->paired) return state->paired;
  throw notPaired(state->failure);
}

void PhoneCLI::pair(const std::vector<std::string>& words, bool companion) {
  bool paired = false;
  try {
    record::PhoneConfig::read();
    paired = true;
  } catch (const Failure& failure) {
    // A record that cannot be read counts as no pairing and the new one replaces it; a keychain
    // that cannot be reached would lose the new one.
    if (failure.code() == ExitCode::permission) throw;
  } catch (...) {
  }
  // Thrown outside the try above, whose last handler would swallow it.
  if (paired) throw Failure("Already paired. Run iphone start.", ExitCode::usage, "already_paired");
  auto options = setupOptions(words);
  Working w;
  if (options.tailscale) {
    auto hosts = phone::tailscale::selectHosts(phone::tailscale::tailscale(), options.peer, std::nullopt, {});
    w = {hosts.host, hosts.phone, hosts.peerID, hosts.macID, {}, {}};
  } else {
    // Wi-Fi has no Tailscale identifiers to take over, so both sides get random ones.
    w.macID = base::freshUUID();
    w.peerID = base::freshUUID();
  }
  w.key = freshKey();
  if (options.reuseShortcut) {
    auto saved =
        savedShortcut(platform::homeFolder() / ".local/share/valtric-iphone-test", w.host, w.macID, w.phone, w.peerID);
    // Replaces the fresh key, so that the record carries the one saved with the Shortcut.
    w.key = saved.key;
    w.target = saved.target;
  }
  auto panel = pairingPanel()();
  panel->show();
  nearby::NearbyDiscovery discovery(device::BrApi::library());
  // Can run twice: a failure after verify comes once the first call is done, and the handler at
  // the end calls it again. Both steps must bear that.
  auto closeAll = [&] {
    discovery.stop();
    panel->close();
  };
  // Made once, so an attempt after Retry announces the same host as the one before.
  const std::string hostID = base::freshUUID();
  const ListenerMaker listen = [&hostID] {
    return std::make_unique<nearby::DevicePairing>("Varora Orrin", hostID, device::BrApi::library());
  };
  std::optional<nearby::DevicePairing::Paired> accepted;
  try {
    const bool shown = panel->serve();
    base::pauseFor(panelStep);
    if (!shown) throw cancelled();
    while (!(accepted = attempt(*panel, discovery, listen))) discovery.stop();
    // Letter case is ignored, and this form of std::equal also finds texts of different length
    // unequal.
    if (w.target && !std::equal(accepted->udid.begin(), accepted->udid.end(), w.target->begin(), w.target->end(),
                                [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      throw Failure("A different iPhone responded. Check the phone and try again.", ExitCode::permission,
                    "pairing_failed");
    }
    panel->setRetryShown(false);
    // From here on nothing asks the panel whether Cancel was chosen.
    panel->setCancelEnabled(false);
    panel->setStatus("Verifying your iPhone\u2026", PairingPanel::StatusStyle::normal);
    discovery.setPairing(accepted->pairing);
    nearby::NearbyDevice hint{nearby::NearbyNetwork::canonical(accepted->address).value_or(""), options.port,
                              std::nullopt};
    auto found = discovery.resolve(hint);
    if (found && options.portGiven) found->port = options.port;
    // Only Wi-Fi depends on discovery for the address. The Tailscale route goes on without a find,
    // as it connects to w.phone; past this check, found has a value whenever it is read below.
    if (!options.tailscale && !found) {
      throw Failure("Join the same Wi-Fi and enable Local Network for Varora Orrin. Then try pairing again.",
                    ExitCode::appUnavailable, "wifi_required");
    }
    record::PhoneConfig record{w.host, w.phone,      w.peerID,     w.macID,      accepted->name, w.key,
                               found,  std::nullopt, std::nullopt, std::nullopt, options.port,   accepted->pairing};
    const std::string address = options.tailscale ? w.phone : found->address;
    const std::uint16_t port = options.tailscale ? options.port : found->port;
    const Verification outcome = verify(record, address, port);
    closeAll();
    if (!outcome.open) throw unverified(options.tailscale, address, port, outcome);
    // Saved only after a session has opened, so a failed verification leaves no record and setup
    // can be run again.
    record.save();
    // A companion setup ends with the saved record: no Shortcut, no message and no start.
    if (companion) return;
    if (options.tailscale && !options.reuseShortcut) shortcut(record);
    if (!base::wantsJSON())
      base::printLine(std::string("Paired and verified over ") + (options.tailscale ? "Tailscale." : "Wi-Fi."));
    // A failure in here is passed on, but the record is already saved, so running setup again
    // reports an existing pairing.
    invoke({"start"});
  } catch (...) {
    closeAll();
    throw;
  }
}

}  // namespace valtric::phone::words
