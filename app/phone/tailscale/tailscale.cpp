/*
 * Runs the Tailscale command line for its JSON status and derives from it the addresses and node
 * identifiers of the Mac and one iPhone. hosts and travelHosts both fetch a fresh status and pass
 * it to selectHosts, which checks the Mac's own node, filters and sorts the peers, and settles on
 * one by preference, by being alone or by asking. No status is kept between calls. What cannot be
 * used or decided is thrown as a base::Failure, so a returned TailHosts is complete.
 */
#include "phone/tailscale/tailscale.hpp"

#include <algorithm>
#include <cstdlib>

#include <arpa/inet.h>

#include "base/failure.hpp"
#include "base/json_fields.hpp"
#include "base/unicode_text.hpp"
#include "base/utf8.hpp"
#include "platform/child_program.hpp"

namespace valtric::phone::tailscale {

namespace {

using base::Failure;
using ExitCode = base::ExitCode;

Failure offline() {
  return Failure("Connect both devices to Tailscale.", ExitCode::appUnavailable, "tailscale_offline");
}

bool inTailRange(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  char canonical[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &address, canonical, sizeof canonical);
  // s_addr is in network byte order, so bytes[0] is the first octet on any machine.
  auto bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return text == canonical && bytes[0] == 100 && bytes[1] >= 64 && bytes[1] <= 127;
}

// Signed, unsigned and floating numbers all end as one unsigned type, so the Mac's and a peer's
// identifiers compare directly; a missing or non-numeric one gives nothing.
std::optional<std::uint64_t> userID(const nlohmann::json& node) {
  auto found = node.find("UserID");
  if (found == node.end() || !found->is_number()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return static_cast<std::uint64_t>(found->get<double>());
}

// "HostName" without control characters, trimmed, cut to 56 characters; "iPhone" when empty.
std::string displayName(const nlohmann::json& node) {
  auto raw = base::repairUTF8(base::textField(node, "HostName").value_or(""));
  std::string kept;
  for (std::size_t at = 0; at < raw.size();) {
    char32_t c = base::nextCodePoint(raw, at);
    if (!base::isControl(c)) base::appendUTF8(kept, c);
  }
  std::u32string cut;
  std::string_view trimmed = base::trimWhiteSpaceAndNewlines(kept);
  // Counts code points, not bytes, so the cut never splits a multi-byte character. Trimming comes
  // first, so leading blanks do not use up the length.
  for (std::size_t at = 0; at < trimmed.size() && cut.size() < longestName;) {
    cut += base::nextCodePoint(trimmed, at);
  }
  std::string name;
  for (char32_t c : cut) base::appendUTF8(name, c);
  return name.empty() ? "iPhone" : name;
}

std::vector<TailPhone> candidates(const nlohmann::json& peers, const std::string& macIP, const std::string& macID,
                                  std::uint64_t user, const std::optional<std::string>& filter) {
  std::vector<TailPhone> found;
  for (const auto& [key, node] : peers.items()) {
    auto address = ip(node);
    auto id = base::textField(node, "ID");
    // A peer without a user identifier is dropped here too, as an empty optional never equals the
    // Mac's.
    if (base::textField(node, "OS") != std::optional<std::string>("iOS") || userID(node) != user) continue;
    if (!address || *address == macIP || (filter && *address != *filter)) continue;
    // The identifier is what a later lookup finds the phone by, so a node without one is no
    // candidate.
    if (!id || id->empty() || *id == macID) continue;
    found.push_back({*id, *address, displayName(node)});
  }
  // Names that read alike sort alike: compared in canonical composition, code point by code point
  // (which UTF-8's byte order keeps).
  std::vector<std::pair<std::string, TailPhone>> keyed;
  // std::move only passes a reference on, so the name is still whole when its sort key is made
  // from it.
  for (auto& phone : found) keyed.emplace_back(base::canonicalComposition(phone.name), std::move(phone));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.ip < b.second.ip;
  });
  found.clear();
  for (auto& [key, phone] : keyed) found.push_back(std::move(phone));
  return found;
}

}  // namespace

std::string Ask::item(const TailPhone& phone) { return phone.name + "  \u00b7  " + phone.ip; }

Failure Ask::unchanged() { return Failure("Remote access unchanged.", ExitCode::cancelled); }

std::filesystem::path tailscaleProgram() {
  const char* setting = std::getenv("VALTRIC_TAILSCALE");
  // A variable that is set but empty counts as unset.
  return setting && *setting ? setting : "/usr/bin/tailscale";
}

nlohmann::json tailscale(const std::filesystem::path& program, double limit) {
  auto run = platform::runBounded(program, {"status", "--json"}, limit, tailscaleOutputLimit);
  if (!run) {
    throw Failure(
        "For Travel, install the standalone Mac version of Tailscale in Applications and sign in on your iPhone.",
        ExitCode::appUnavailable, "tailscale_missing");
  }
  // Output that was cut off or came from a run ended late is rejected before parsing, even if its
  // start looks usable.
  if (run->status != 0 || run->endedLate || run->cut) throw offline();
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // turns into the offline failure.
  auto status = nlohmann::json::parse(run->output, nullptr, false);
  if (status.is_discarded() || !status.is_object() ||
      base::textField(status, "BackendState") != std::optional<std::string>("Running")) {
    throw offline();
  }
  return status;
}

nlohmann::json tailscale() { return tailscale(tailscaleProgram()); }

std::optional<std::string> ip(const nlohmann::json& node) {
  auto found = node.find("TailscaleIPs");
  if (found == node.end() || !found->is_array()) return std::nullopt;
  for (const auto& entry : *found) {
    // IPv6 entries fail the IPv4 parse and are passed over, wherever they stand in the list.
    if (entry.is_string() && inTailRange(entry.get<std::string>())) return entry.get<std::string>();
  }
  return std::nullopt;
}

TailHosts selectHosts(const nlohmann::json& status, const std::optional<std::string>& peer,
                      const std::optional<std::string>& preferred, const Chooser& chooser) {
  const Failure account("Check your Mac\u2019s Tailscale account and connection.", ExitCode::appUnavailable,
                        "tailscale_offline");
  auto self = status.find("Self");
  if (self == status.end() || !self->is_object()) throw account;
  auto macIP = ip(*self);
  auto macID = base::textField(*self, "ID");
  auto user = userID(*self);
  auto peers = status.find("Peer");
  // One peer that is not an object rejects the whole status, because candidates reads fields from
  // every node. A user of 0 is refused as well, or peers that also carry 0 would match it.
  if (!macIP || !macID || macID->empty() || !user || *user == 0 || peers == status.end() || !peers->is_object() ||
      !std::all_of(peers->begin(), peers->end(), [](const nlohmann::json& n) { return n.is_object(); })) {
    throw account;
  }
  auto list = candidates(*peers, *macIP, *macID, *user, peer);
  if (list.empty()) {
    throw Failure("Connect your iPhone to Tailscale with the same account as this Mac.", ExitCode::appUnavailable,
                  "phone_missing");
  }
  auto chosen = list.end();
  if (preferred)
    chosen = std::find_if(list.begin(), list.end(), [&](const TailPhone& p) { return p.id == *preferred; });
  // A preferred phone that is not in the list is no error. If only ANA is listed and ZED is
  // preferred, ANA is taken; with two or more the chooser decides.
  if (chosen == list.end() && list.size() == 1) chosen = list.begin();
  TailPhone pick;
  if (chosen != list.end()) {
    pick = *chosen;
  } else if (chooser) {
    pick = chooser(list);
    // The answer must equal an offered entry in all three fields, so a chooser cannot bring in a
    // phone that the filter left out.
    if (std::find(list.begin(), list.end(), pick) == list.end()) {
      throw Failure("Choose an available iPhone.", ExitCode::usage, "select_peer");
    }
  } else {
    throw Failure("Select one iPhone with --peer and its Tailscale IPv4 address.", ExitCode::usage, "select_peer");
  }
  return {*macIP, *macID, pick.ip, pick.id};
}

// With neither a preference nor a chooser, several matching iPhones end in the "select_peer"
// failure.
TailHosts hosts(const std::optional<std::string>& peer) { return selectHosts(tailscale(), peer, std::nullopt, {}); }

TailHosts travelHosts(const record::PhoneConfig& record, const Chooser& chooser) {
  std::optional<std::string> preferred = record.travelPeerID;
  // The record's peerID stands in for a missing travelPeerID only when its phone address is itself
  // a Tailscale one.
  if (!preferred && record::PhoneConfig::isTailAddress(record.phone)) preferred = record.peerID;
  return selectHosts(tailscale(), std::nullopt, preferred, chooser);
}

}  // namespace valtric::phone::tailscale
