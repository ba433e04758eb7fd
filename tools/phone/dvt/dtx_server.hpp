// The phone's side of a DTX connection: whole messages read and written as the device does, and
// the Mac's method calls read strictly.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "services/dvt/message.hpp"
#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::dvt {

// A message as the device writes it: `wire_channel` is the channel field exactly as sent.
pelorus::Bytes device_message(std::int32_t wire_channel, std::uint32_t identifier, std::uint32_t conversation_index,
                              std::optional<pelorus::plist::Value> data,
                              std::optional<std::vector<pelorus::services::dvt::message::AuxValue>> aux = std::nullopt,
                              bool expects_reply = false);

// A method call as the Mac sends one: channel 0, a fresh exchange with the next identifier, no
// reply asked for, the selector as payload and exactly one archived argument; gives the argument.
pelorus::plist::Value checked_method_call(const pelorus::services::dvt::message::Message& m, std::uint32_t identifier,
                                          const std::string& selector);

// Reads and writes whole DTX messages on the phone's end of a stream.
class DtxServer {
 public:
  explicit DtxServer(pelorus::ReadWrite& stream) : stream_(stream) {}

  asio::awaitable<pelorus::services::dvt::message::Message> read();
  asio::awaitable<void> send(pelorus::Bytes bytes);
  // Answers `m` with a reply carrying `value` (as a keyed archive), the way the device replies.
  asio::awaitable<void> reply(const pelorus::services::dvt::message::Message& m, const pelorus::plist::Value& value);
  void close() { stream_.close(); }

 private:
  pelorus::ReadWrite& stream_;
};

}  // namespace tools::phone::dvt
