#include "services/dvt/message_reader.hpp"

#include <array>

#include "core/pelorus_error.hpp"

namespace pelorus::services::dvt {

using message::kHeaderLen;
using message::kMaxFragments;
using message::kMaxMessageBody;
using message::Message;
using message::MessageHeader;

asio::awaitable<Message> read_message(ReadWrite& stream) {
  std::optional<Message> message = co_await read_message_or_end(stream);
  if (!message) throw PelorusError::socket(unexpected_eof());
  co_return std::move(*message);
}

asio::awaitable<std::optional<Message>> read_message_or_end(ReadWrite& stream) {
  std::array<std::uint8_t, kHeaderLen> raw{};
  const std::size_t first = co_await stream.read_some(raw);
  if (first == 0) co_return std::nullopt;
  co_await read_exact_into(stream, std::span(raw).subspan(first));
  const MessageHeader header = MessageHeader::parse(raw);
  Bytes body;
  for (std::size_t fragments = 1;; ++fragments) {
    if (fragments > kMaxFragments) throw PelorusError::unexpected_response("too many DTX fragments");
    const MessageHeader current = fragments == 1 ? header : MessageHeader::parse(raw);
    // A message in fragments announces itself with a first fragment that carries no bytes.
    const bool empty_first = current.fragment_count >= 2 && current.fragment_id == 0;
    if (!empty_first) {
      if (current.length > kMaxMessageBody - body.size())
        throw PelorusError::unexpected_response("DTX message too large");
      const Bytes part = co_await read_exact(stream, current.length);
      append(body, part);
      if (current.fragment_count == current.fragment_id + 1) break;
    }
    co_await read_exact_into(stream, raw);
  }
  Message message = Message::from_body(header, body);
  co_return message;
}

}  // namespace pelorus::services::dvt
