#include "xpc/remote_xpc_client.hpp"

#include "core/log.hpp"
#include "xpc/xpc_error.hpp"

namespace pelorus::xpc {
namespace {

void warn(const std::string& text) { log().warn("{}", text); }

// Builds the text only when debug logging is on.
template <typename F>
void debug_log(F&& make_text) {
  if (log().should_log(spdlog::level::debug)) log().debug("{}", make_text());
}

// The warnings that name a message the phone framed wrongly.
void warn_about(const PelorusError& error, ByteView buffer) {
  const auto* xpc = error.wrapped<XpcError>();
  if (!xpc) return;
  if (xpc->kind() == XpcError::Kind::MalformedXpc && load_le32(buffer.data()) != kMessageMagic)
    warn("XPCMessage magic is invalid.");
  else if (xpc->kind() == XpcError::Kind::InvalidXpcMagic)
    warn("Invalid magic for XPCObject");
  else if (xpc->kind() == XpcError::Kind::UnexpectedXpcVersion)
    warn("Unexpected version for XPCObject");
}

}  // namespace

using http2::Setting;

RemoteXpcClient::RemoteXpcClient(ReadWritePtr socket, RemoteXpcLimits limits)
    : http2_(std::move(socket), limits.http2), limits_(limits) {}

asio::awaitable<RemoteXpcClient> RemoteXpcClient::create(ReadWritePtr socket, RemoteXpcLimits limits) {
  const ByteView preface = as_bytes(kConnectionPreface);
  co_await write_all_flush(*socket, preface);
  co_return RemoteXpcClient(std::move(socket), limits);
}

asio::awaitable<void> RemoteXpcClient::do_handshake() {
  std::vector<Setting> settings;
  settings.push_back(Setting::max_concurrent_streams(100));
  settings.push_back(Setting::initial_window_size(1048576));
  co_await http2_.set_settings(settings, 0);
  co_await http2_.window_update(983041, 0);
  co_await http2_.open_stream(kRootStream);
  debug_log([] { return std::string("Sending empty dictionary"); });
  const XPCMessage empty = XPCMessage::make(XPCFlag::AlwaysSet(), XPCObject(XPCDictionary{}), std::nullopt);
  co_await send_root(empty);
  debug_log([] { return std::string("Opening reply stream"); });
  co_await http2_.open_stream(kReplyStream);
  const auto init = XPCMessage::make(XPCFlag::InitHandshake() | XPCFlag::AlwaysSet(), std::nullopt, std::nullopt);
  const Bytes init_bytes = init.encode(message_id_);
  co_await http2_.send(kReplyStream, init_bytes);
  debug_log([] { return std::string("Sending weird flags"); });
  const XPCMessage weird = XPCMessage::make(XPCFlag::Custom(0x00000201), std::nullopt, std::nullopt);
  co_await send_root(weird);
}

asio::awaitable<void> RemoteXpcClient::send_object(XPCObject object, bool expect_reply) {
  XPCFlag flags = XPCFlag::AlwaysSet() | XPCFlag::DataFlag();
  if (expect_reply) flags |= XPCFlag::WantingReply();
  const XPCMessage message = XPCMessage::make(flags, std::move(object), std::nullopt);
  co_await send_root(message);
}

asio::awaitable<void> RemoteXpcClient::send_root(const XPCMessage& message) {
  const Bytes bytes = message.encode(message_id_);
  co_await http2_.send(kRootStream, bytes);
}

asio::awaitable<plist::Value> RemoteXpcClient::recv() { return recv_on(kReplyStream); }
asio::awaitable<plist::Value> RemoteXpcClient::recv_root() { return recv_on(kRootStream); }

asio::awaitable<plist::Value> RemoteXpcClient::recv_on(std::uint32_t stream) {
  // Nothing below suspends except pump(), and a payload moves from the HTTP/2
  // queue to the reassembly buffer without suspending, so cancellation loses nothing.
  for (;;) {
    if (auto message = take_buffered(stream)) {
      if (!message->message) continue;
      if (const auto* dict = message->message->get<XPCDictionary>(); dict && dict->empty()) continue;
      co_return message->message->to_plist();
    }
    if (auto payload = http2_.take_payload(stream)) {
      append(buffers_[stream], *payload);
      continue;
    }
    co_await http2_.pump();
  }
}

std::optional<XPCMessage> RemoteXpcClient::take_buffered(std::uint32_t stream) {
  Bytes& buffer = buffers_[stream];
  if (buffer.size() < kMessageHeaderSize) return std::nullopt;
  // Only a complete message is decoded, so that a short body (which the decoder
  // reports like a short header) is an error instead of a wait for more data.
  if (load_le32(buffer.data()) == kMessageMagic) {
    const std::uint64_t body = xpc_body_len(buffer);
    if (body > limits_.max_message_body) {
      warn("XPC message announces a body of " + std::to_string(body) + " bytes");
      raise(XpcError::malformed_xpc());
    }
    if (body > buffer.size() - kMessageHeaderSize) return std::nullopt;
  }
  XPCMessage message;
  try {
    message = XPCMessage::decode(buffer);
  } catch (const PelorusError& e) {
    warn_about(e, buffer);
    throw;
  }
  debug_log([&] { return "Decoded " + message.debug(); });
  const std::size_t used = kMessageHeaderSize + std::size_t(xpc_body_len(buffer));
  buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(std::min(used, buffer.size())));
  return message;
}

}  // namespace pelorus::xpc
