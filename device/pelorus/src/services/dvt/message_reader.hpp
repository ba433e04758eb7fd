// Reading whole DTX messages from a stream, their fragments joined.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>

#include "core/read_write.hpp"
#include "services/dvt/message.hpp"

namespace pelorus::services::dvt {

// One whole message. A body over message::kMaxMessageBody or more than message::kMaxFragments
// fragments is UnexpectedResponse before it is read; an early end of the stream is Socket.
asio::awaitable<message::Message> read_message(ReadWrite& stream);
// The same, or nothing when the stream ends where a message would begin (the peer closed it in
// between messages).
asio::awaitable<std::optional<message::Message>> read_message_or_end(ReadWrite& stream);

}  // namespace pelorus::services::dvt
