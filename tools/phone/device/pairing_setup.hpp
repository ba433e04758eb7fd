// Pairing the simulated phone with a Mac: pair-setup as the initiator against the Mac's pairing
// listener, with the six-digit code the Mac shows.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <optional>
#include <string>

#include "tools/phone/device/phone_record.hpp"

namespace tools::phone::device {

// The Mac as it proved itself. `code` gives the code the Mac shows, once the Mac made it (after
// the phone asked to pair). Throws std::runtime_error saying what went wrong (a malformed or
// refused code, a wrong proof or signature, a message the phone refuses). With `from` the
// connection comes from that address of the phone's.
asio::awaitable<HostRecord> pairWithMac(asio::ip::tcp::endpoint mac, std::function<std::string()> code,
                                        const remote_pairing::PhoneIdentity& identity,
                                        std::optional<asio::ip::address> from = std::nullopt);

// Whether `code` is six decimal digits.
bool isPairingCode(const std::string& code);

}  // namespace tools::phone::device
