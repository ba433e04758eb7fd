// The device side of a property-list framed conversation, for scripting peers in tests.
//
//   auto [host, device] = pelorus::make_pipe_pair(executor());
//   spawn([](pelorus::ReadWritePtr end) -> asio::awaitable<void> {
//     pelorus::testing::PlistPeer peer(*end);
//     auto request = co_await peer.receive();
//     co_await peer.send(pelorus::plist::Dictionary{{"Request", "GetValue"}, {"Value", "17.0"}});
//   }(std::move(device)));
#pragma once

#include <asio/awaitable.hpp>

#include <array>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "plist/codec.hpp"
#include "plist/value.hpp"

namespace pelorus::testing {

class PlistPeer {
 public:
  enum class Format { Xml, Binary };

  explicit PlistPeer(ReadWrite& stream) : stream_(stream) {}

  // One frame's body as it arrived.
  asio::awaitable<Bytes> receive_body() {
    std::array<std::uint8_t, 4> header{};
    co_await read_exact_into(stream_, header);
    co_return co_await read_exact(stream_, load_be32(header.data()));
  }

  // One frame, parsed; its top value must be a dictionary.
  asio::awaitable<plist::Dictionary> receive() {
    Bytes body = co_await receive_body();
    co_return plist::dictionary_from_bytes(body);
  }

  asio::awaitable<void> send(const plist::Value& value, Format format = Format::Xml) {
    Bytes body = format == Format::Xml ? to_bytes(plist::to_xml(value)) : plist::to_binary(value);
    co_await send_frame(body);
  }

  // A frame around any body, well-formed or not.
  asio::awaitable<void> send_frame(ByteView body) {
    Bytes frame;
    append_be32(frame, static_cast<std::uint32_t>(body.size()));
    append(frame, body);
    co_await stream_.write_all(frame);
  }

  // Bytes as they are (a bare length, half a frame ...).
  asio::awaitable<void> send_raw(ByteView bytes) { co_await stream_.write_all(bytes); }

  ReadWrite& stream() { return stream_; }

 private:
  ReadWrite& stream_;
};

}  // namespace pelorus::testing
