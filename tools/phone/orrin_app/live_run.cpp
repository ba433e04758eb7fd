/*
 * Turns the "--live" arguments into one live session and its exit code. The options are gathered
 * into a map, the pairing yields the key, and the voice is built as samples. The Mac's address
 * then comes from "--mac", the pairing or a Bonjour search, in that order of preference. Usage
 * errors are returned before any search or connection begins. The OrrinSession made last gives its
 * outcome as the exit code.
 */
#include "tools/phone/orrin_app/live_run.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "tools/phone/device/mac_finder.hpp"
#include "tools/phone/orrin_app/orrin_session.hpp"
#include "tools/phone/orrin_app/voice_source.hpp"

namespace tools::phone::orrin_app {

namespace {

namespace dnssd = valtric::platform::dnssd;

// Distinct from the session outcomes 0 to 2, so a caller can tell a bad command line from a
// session that failed.
constexpr int kUsage = 64;
constexpr double kBrowseSeconds = 10;
constexpr double kToneSeconds = 10;
constexpr double kToneHertz = 440;
constexpr const char* kLiveUsage =
    "usage: valtric-phone --live PAIRING [--mac ADDRESS[:PORT]] [--voice FILE.wav | --tone HERTZ] [--seconds "
    "SECONDS]\n";

// std::endl flushes each line, so progress shows as it happens even when the output goes to a
// pipe.
void say(const std::string& text) { std::cout << text << std::endl; }

int usage(const std::string& why) {
  std::cerr << "valtric-phone: " << why << "\n" << kLiveUsage;
  return kUsage;
}

// The whole text must be one number: for "10s" std::stod uses 2 of 3 characters, so the result is
// none. Writing the test as !(value > 0) also turns away NaN, and infinity fails the upper limit.
// Text with no number, or one too large for a double, makes std::stod throw, which ends as none
// too.
std::optional<double> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size() || !(value > 0) || value > 86400) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "ADDRESS", "ADDRESS:PORT" or "[IPv6]:PORT"; the port is `port` when none is given.
std::optional<MacAddress> macAddress(std::string text, std::uint16_t port) {
  std::string host = text;
  // Brackets keep the colons of an IPv6 address apart from the one before the port. After this
  // branch `text` holds only the port's digits, or nothing when the default is to stand.
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    text = text.substr(close + 1);
    if (!text.empty() && !text.starts_with(":")) return std::nullopt;
    if (!text.empty()) text = text.substr(1);
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    // Exactly one colon separates a host from a port. With two or more the text is taken whole as
    // a bare IPv6 address, so a port after IPv6 needs the brackets.
    host = text.substr(0, colon);
    text = text.substr(colon + 1);
  } else {
    text.clear();
  }
  if (!text.empty()) {
    // At most five digits means std::stoul can neither throw nor overflow; 70000 gets through here
    // and is stopped by the range test below.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  // Only a scratch buffer, large enough for either family. The parse serves as a test that `host`
  // is a literal address, so a host name gives none.
  in6_addr any{};
  if (::inet_pton(AF_INET, host.c_str(), &any) != 1 && ::inet_pton(AF_INET6, host.c_str(), &any) != 1)
    return std::nullopt;
  return MacAddress{host, port};
}

std::string readPairingText(const std::string& given) {
  if (given.starts_with("valtric-live://")) return given;
  std::ifstream in(given, std::ios::binary);
  // Text that opens as no file is handed on unchanged, which lets readPairing judge JSON given
  // directly on the command line.
  if (!in) return given;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<MacAddress> browseForMac(const std::string& name, double seconds, dnssd::DnsSd& dnssd) {
  // A link-local address is reached through its interface.
  const auto reachable = [](const asio::ip::tcp::endpoint& at) {
    return at.address().is_v4() || !at.address().to_v6().is_link_local();
  };
  const auto found = device::findAnnounced(dnssd, liveServiceType, false, {seconds, 0}, name, reachable);
  if (found.empty()) return std::nullopt;
  const auto& at = found.front().endpoints.front();
  // Rebuilding an IPv6 address from its bytes drops the scope id, which would otherwise show up as
  // a "%" suffix in the text.
  const std::string host = at.address().is_v4() ? at.address().to_string()
                                                : asio::ip::address_v6(at.address().to_v6().to_bytes()).to_string();
  return MacAddress{host, at.port()};
}

int runLive(const std::vector<std::string>& args) {
  std::map<std::string, std::string> options;
  // Arguments are read as key and value pairs, so a value is never mistaken for an option, even
  // when it begins with "--".
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& key = args[i];
    if ((key != "--live" && key != "--mac" && key != "--voice" && key != "--tone" && key != "--seconds") ||
        options.count(key))
      return usage("unknown or repeated option " + key);
    if (i + 1 >= args.size()) return usage(key + " takes a value");
    options[key] = args[i + 1];
  }
  if (!options.count("--live")) return usage("--live takes the pairing");
  if (options.count("--voice") && options.count("--tone")) return usage("--voice and --tone exclude each other");
  const auto pairing = readPairing(readPairingText(options["--live"]));
  if (!pairing) return usage("the pairing is neither the Mac's pairing link nor its JSON with a 32-byte key");

  OrrinOptions session;
  session.key = pairing->key;
  double length = kToneSeconds;
  try {
    if (options.count("--voice")) {
      session.voice = wavSamples(options["--voice"]);
      // The length follows from the sample count: 96,000 samples at 48 kHz last 2 seconds.
      length = double(session.voice.size()) / voiceRate;
    } else {
      const auto hertz = options.count("--tone") ? number(options["--tone"]) : kToneHertz;
      // Samples cannot carry a tone at or above half their rate. A value that number() could not
      // read is caught here as well.
      if (!hertz || *hertz >= voiceRate / 2.0) return usage("--tone takes a frequency below 24000 Hz");
      const auto seconds = options.count("--seconds") ? number(options["--seconds"]) : kToneSeconds;
      // Unreadable "--seconds" text falls back to 10 here only so that a tone can be built; the
      // check after this block then refuses it.
      session.voice = tone(*hertz, seconds.value_or(kToneSeconds));
    }
  } catch (const std::exception& e) {
    return usage(e.what());
  }
  if (options.count("--seconds")) {
    // This overrides the length of a WAV file too: a shorter time cuts the voice off, a longer one
    // is filled with silence by sendAudio.
    const auto seconds = number(options["--seconds"]);
    if (!seconds) return usage("--seconds takes a number of seconds");
    length = *seconds;
  }
  session.seconds = length;

  std::optional<MacAddress> mac;
  const std::uint16_t port = pairing->tailscale() ? tailscalePort : nearbyPort;
  if (options.count("--mac")) {
    mac = macAddress(options["--mac"], port);
    if (!mac)
      return usage("--mac takes an IP address, with a port after a colon when it is not " + std::to_string(port));
  } else if (pairing->tailscale()) {
    mac = MacAddress{pairing->host, tailscalePort};
  } else {
    const std::string name = serviceNameFor(pairing->key);
    say("Looking for " + pairing->name + " (" + name + ")");
    try {
      mac = browseForMac(name, kBrowseSeconds);
    } catch (const std::exception& e) {
      say(e.what());
      // A failed search counts as no session rather than a usage error, since the command line
      // itself was in order.
      return OrrinSession::noSession;
    }
    if (!mac) {
      say("the Mac announces no live link under " + name);
      return OrrinSession::noSession;
    }
  }
  session.host = mac->host;
  session.port = mac->port;
  say("Mac's live link at " + mac->host + " port " + std::to_string(mac->port));
  try {
    return OrrinSession(std::move(session), say).run();
  } catch (const std::exception& e) {
    std::cerr << "valtric-phone: the live session failed: " << e.what() << std::endl;
    return OrrinSession::noSession;
  }
}

}  // namespace tools::phone::orrin_app
