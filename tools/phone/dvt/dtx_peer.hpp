// The phone's side of a DTX connection, scripted by tests.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/read_write.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/message.hpp"
#include "services/dvt/message_reader.hpp"

namespace pelorus::dvt_testing {

using services::dvt::message::Aux;
using services::dvt::message::AuxValue;
using services::dvt::message::Message;
using services::dvt::message::MessageHeader;
using services::dvt::message::PayloadHeader;

// A message as the device writes it: `wire_channel` is the channel field exactly as sent.
inline Bytes device_message(std::int32_t wire_channel, std::uint32_t identifier, std::uint32_t conversation_index,
                            std::optional<plist::Value> data, std::optional<std::vector<AuxValue>> aux = std::nullopt,
                            bool expects_reply = false) {
  Message m;
  m.message_header.identifier = identifier;
  m.message_header.conversation_index = conversation_index;
  m.message_header.channel = wire_channel;
  m.message_header.expects_reply = expects_reply;
  m.payload_header.msg_type = data ? 3 : 0;
  if (aux) m.aux = Aux::from_values(std::move(*aux));
  m.data = std::move(data);
  return m.serialize();
}

// Reads and writes whole DTX messages on the phone's end of a stream.
class DtxPeer {
 public:
  explicit DtxPeer(ReadWrite& stream) : stream_(stream) {}

  asio::awaitable<Message> read() { co_return co_await services::dvt::read_message(stream_); }
  asio::awaitable<void> send(Bytes bytes) { co_await write_all_flush(stream_, bytes); }
  // Answers `m` with a reply carrying `value` (as a keyed archive), the way the device replies.
  asio::awaitable<void> reply(const Message& m, const plist::Value& value) {
    const Bytes payload = keyed_archive::archive(value);
    co_await send(Message::build_raw_reply(m.message_header.channel, m.message_header.identifier,
                                           m.message_header.conversation_index, payload));
  }
  void close() { stream_.close(); }

 private:
  ReadWrite& stream_;
};

}  // namespace pelorus::dvt_testing
