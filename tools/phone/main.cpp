// valtric-phone: a simulated iPhone for Linux. It pairs with a Mac's pairing listener as the
// phone does (the one announced on the local network, or one at a given address), keeps its side
// of the pairing in a folder, and serves a RemotePairing port. See kHelp.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.hpp"
#include "tools/phone/device/mac_finder.hpp"
#include "tools/phone/device/pairing_port.hpp"
#include "tools/phone/device/pairing_setup.hpp"
#include "tools/phone/device/phone_record.hpp"
#include "tools/phone/device/phone_tunnel.hpp"

namespace {

using tools::phone::device::PairingPort;
using tools::phone::device::PhoneRecord;

constexpr const char* kUsage =
    "usage: valtric-phone --folder DIR [--name NAME] [--listen ADDRESS] [--port PORT] [--pair [HOST:PORT] [--code "
    "CODE]]\n";
constexpr const char* kHelp =
    "valtric-phone \u00b7 a simulated iPhone for valtric-mac-cli\n"
    "\n"
    "  valtric-phone --folder DIR [--name NAME] [--listen ADDRESS] [--port PORT] [--pair [HOST:PORT] [--code CODE]]\n"
    "\n"
    "  --folder DIR       where the phone keeps its identity and the Mac it paired with\n"
    "  --name NAME        the phone's name (default \"Valtric Phone\")\n"
    "  --listen ADDRESS   the address its RemotePairing port listens on (default 127.0.0.1); the Mac\n"
    "                     reaches the phone on its local network, so give an address there\n"
    "  --port PORT        its RemotePairing port (default: one the system picks; the Mac's set-up\n"
    "                     looks at 49152 unless told otherwise)\n"
    "  --pair [HOST:PORT] pair with a Mac first: the one whose pairing listener is announced on the\n"
    "                     local network, or the one at HOST:PORT ([ADDRESS]:PORT for IPv6)\n"
    "  --code CODE        the six-digit code the Mac shows; without it the phone asks for it\n"
    "\n"
    "Pair, open and stop, the phone at 192.168.1.20 on the Mac's network:\n"
    "  valtric-mac-cli iphone setup          the Mac shows its pairing window and a code\n"
    "  valtric-phone --folder ~/phone --listen 192.168.1.20 --port 49152 --pair\n"
    "                                        type the code; the phone then serves until stopped\n"
    "  valtric-mac-cli iphone view           the viewer shows the phone's screen\n"
    "  valtric-mac-cli iphone stop           the Mac lets go; Ctrl-C stops the phone\n";
constexpr const char* kDefaultName = "Valtric Phone";
constexpr const char* kDefaultListen = "127.0.0.1";
constexpr int kUsageExit = 64;
constexpr int kFailureExit = 1;

void logLine(const std::string& text) { std::cerr << "valtric-phone: " << text << std::endl; }

// Returns the options keyed by their flag, or nothing for an unknown flag, a missing value, no
// --folder, or --code without --pair. A flag given twice keeps its last value. --name and --listen
// are seeded with defaults, so callers may use at() on them and on --folder without checking.
std::optional<std::map<std::string, std::string>> parse(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--name", kDefaultName}, {"--listen", kDefaultListen}};
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    // "--pair" alone: the Mac is looked for on the local network.
    if (key == "--pair" && (i + 1 >= argc || std::string(argv[i + 1]).starts_with("--"))) {
      // The empty value is what pair later reads as a search. With "--pair --code 123456" the next
      // argument starts with "--", so --pair stays empty and --code is parsed on the next turn.
      options[key] = "";
      continue;
    }
    if ((key != "--folder" && key != "--name" && key != "--listen" && key != "--port" && key != "--pair" &&
         key != "--code") ||
        i + 1 >= argc)
      return std::nullopt;
    options[key] = argv[++i];
  }
  if (!options.count("--folder") || (options.count("--code") && !options.count("--pair"))) return std::nullopt;
  return options;
}

// The digit and length checks come before stoul so that it cannot throw: signs, spaces and letters
// are refused, and five digits stay below 100000. "70000" passes them and is then refused by the
// range check, as is "0".
std::optional<std::uint16_t> portOf(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long port = std::stoul(text);
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// Splits at the last colon and accepts numeric addresses, since make_address looks up no names.
// "[::1]:80" gives host "::1" and port 80; a bare "::1:80" splits the same way but is refused
// because an IPv6 address came without brackets. Brackets around an IPv4 address are refused too.
std::optional<asio::ip::tcp::endpoint> endpointOf(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  const auto port = portOf(text.substr(colon + 1));
  // An IPv6 address goes in brackets, so that its last group is never taken for the port.
  if (error || !port || address.is_v6() != bracketed) return std::nullopt;
  return asio::ip::tcp::endpoint(address, *port);
}

// The code from --code, else a line of standard input read when the Mac has made it.
std::string askCode(const std::map<std::string, std::string>& options) {
  if (auto given = options.find("--code"); given != options.end()) return given->second;
  std::cout << "Enter the code the Mac shows: " << std::flush;
  // A line ended by CR LF keeps its CR after getline, so that and trailing spaces are cut. At end
  // of input the code is empty.
  std::string line;
  std::getline(std::cin, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The one Mac announced on the local network; none (after saying why) when there is not exactly one.
std::optional<asio::ip::tcp::endpoint> announcedMac(const asio::ip::address& listen) {
  logLine("looking for a Mac that waits for a phone to pair (valtric-mac-cli iphone setup)");
  std::vector<tools::phone::device::AnnouncedMac> macs;
  try {
    macs = tools::phone::device::findMacs(valtric::platform::dnssd::systemDnsSd(), listen.is_v6());
  } catch (const std::exception& error) {
    logLine(error.what());
    return std::nullopt;
  }
  if (macs.empty()) {
    logLine("no Mac announces a pairing listener here: run valtric-mac-cli iphone setup, or give --pair HOST:PORT");
    return std::nullopt;
  }
  if (macs.size() > 1) {
    logLine("several Macs wait for a phone; give one with --pair HOST:PORT:");
    for (const auto& mac : macs) logLine("  " + tools::phone::device::describe(mac));
    return std::nullopt;
  }
  std::cout << "Pairing with " << tools::phone::device::describe(macs.front()) << std::endl;
  return macs.front().endpoint;
}

// Runs one pairing to its end and returns the exit status, 0 once the Mac is saved in the record.
// It needs an io_context with no other work on it, because io.run() returns only when nothing is
// left to do.
int pair(asio::io_context& io, PhoneRecord& record, const std::map<std::string, std::string>& options,
         const asio::ip::address& listen) {
  // announcedMac has already logged why it found none, while a text that endpointOf refused still
  // needs its message; the flag tells the two apart and picks the exit status.
  const bool looked = options.at("--pair").empty();
  const auto mac = looked ? announcedMac(listen) : endpointOf(options.at("--pair"));
  if (looked && !mac) return kFailureExit;
  if (!mac) {
    logLine("--pair takes HOST:PORT with an IP address ([ADDRESS]:PORT for IPv6), not \"" + options.at("--pair") +
            "\"");
    return kUsageExit;
  }
  // The pairing connection comes from the listening address, which must be of the Mac's kind.
  if (!listen.is_unspecified() && listen.is_v4() != mac->address().is_v4()) {
    logLine("--pair and --listen take addresses of one kind, IPv4 or IPv6, not \"" + options.at("--pair") +
            "\" and \"" + listen.to_string() + "\"");
    return kUsageExit;
  }
  // The completion handler fills these by reference; they outlive it because io.run() below
  // returns only after it has run.
  std::optional<std::string> failure;
  std::optional<tools::phone::device::HostRecord> host;
  asio::co_spawn(io,
                 tools::phone::device::pairWithMac(
                     *mac, [&] { return askCode(options); }, record.identity(),
                     listen.is_unspecified() ? std::nullopt : std::optional<asio::ip::address>(listen)),
                 [&](std::exception_ptr e, tools::phone::device::HostRecord paired) {
                   // Rethrowing is how the message is got out of an exception_ptr. When it is
                   // null, the handler keeps the Mac's record instead.
                   try {
                     if (e) std::rethrow_exception(e);
                     host = std::move(paired);
                   } catch (const std::exception& error) {
                     failure = error.what();
                   }
                 });
  io.run();
  // Running out of work leaves the context stopped; without restart the io.run() in main would
  // return at once and the phone would never serve.
  io.restart();
  if (!host) {
    logLine("pairing failed: " + failure.value_or("no answer"));
    return kFailureExit;
  }
  record.saveHost(*host);
  std::cout << "Paired with the Mac " << host->identifier << std::endl;
  return 0;
}

}  // namespace

// Checks --listen and --port before opening the record, so that a bad value there ends the program
// before the folder is used, then pairs if asked and serves until a signal comes. Usage mistakes
// exit with 64, other failures with 1.
int main(int argc, char** argv) {
  // Help is recognised as the sole argument; parse knows no such flag, so next to other options it
  // ends in the usage line.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kHelp;
    return 0;
  }
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return kUsageExit;
  }
  std::error_code error;
  const asio::ip::address listen = asio::ip::make_address(options->at("--listen"), error);
  if (error) {
    logLine("--listen takes an IPv4 or IPv6 address, not \"" + options->at("--listen") + "\"");
    return kUsageExit;
  }
  // Stays 0 without --port, which leaves the choice of port to the system.
  std::uint16_t fixedPort = 0;
  if (options->count("--port")) {
    const auto port = portOf(options->at("--port"));
    if (!port) {
      logLine("--port takes a port from 1 to 65535, not \"" + options->at("--port") + "\"");
      return kUsageExit;
    }
    fixedPort = *port;
  }
  try {
    PhoneRecord record = PhoneRecord::open(options->at("--folder"), options->at("--name"));
    asio::io_context io;
    // Pairing ends before the port is opened, so the two never share a run of the io_context, and
    // a failed pairing ends the program.
    if (options->count("--pair"))
      if (int status = pair(io, record, *options, listen); status != 0) return status;
    if (!record.host()) logLine("not paired with a Mac yet: every connection is refused until --pair");

    auto apps = std::make_shared<tools::phone::apps::PhoneApps>(
        std::make_shared<tools::phone::screen::PhoneScreen>(tools::phone::screen::PhoneScreen::defaultApps(),
                                                            options->at("--name")),
        options->at("--folder"), logLine);
    // The port's callback holds tunnels by reference, so tunnels is declared first and destroyed
    // after the port.
    tools::phone::device::PhoneTunnels tunnels(io.get_executor(), listen, record.identity(), logLine, apps);
    PairingPort port(
        io.get_executor(), record, listen, logLine, [&tunnels](const pelorus::Bytes& key) { return tunnels.open(key); },
        fixedPort);
    port.start();
    std::cout << "RemotePairing port " << port.port() << std::endl;
    std::cout << "Announce _remotepairing._tcp";
    for (const auto& [key, value] : record.announcement()) std::cout << " " << key << "=" << value;
    std::cout << std::endl;
    // The handler runs inside io.run(), not in the signal context, so it may call ordinary code.
    // The port stops before the tunnels because its callback is what opens them; io.stop() then
    // makes run return even with work left.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const std::error_code&, int) {
      port.stop();
      tunnels.stop();
      io.stop();
    });
    io.run();
    std::cout << "Stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    logLine(e.what());
    return kFailureExit;
  }
}
