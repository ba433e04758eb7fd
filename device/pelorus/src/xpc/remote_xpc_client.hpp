// One RemoteXPC connection: XPC messages over HTTP/2 streams 1 (root) and 3 (reply).
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "http2/client.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {

inline constexpr std::uint32_t kRootStream = 1;
inline constexpr std::uint32_t kReplyStream = 3;
inline constexpr std::string_view kConnectionPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct RemoteXpcLimits {
  // Largest message body accepted; a header announcing more fails with MalformedXpc.
  std::uint64_t max_message_body = 64 * 1024 * 1024;
  http2::Http2Limits http2;
};

// Used by one task at a time; callers drop it after any failure. Receiving is
// safe to cancel: a cancelled recv leaves every byte read so far buffered for
// the next one.
class RemoteXpcClient {
 public:
  // Writes the HTTP/2 connection preface.
  static asio::awaitable<RemoteXpcClient> create(ReadWritePtr socket, RemoteXpcLimits limits = {});

  RemoteXpcClient(RemoteXpcClient&&) noexcept = default;
  RemoteXpcClient& operator=(RemoteXpcClient&&) noexcept = default;

  // The fixed opening sequence; called once, right after create.
  asio::awaitable<void> do_handshake();
  // Flags AlwaysSet | DataFlag, plus WantingReply when a reply is expected; sent on stream 1.
  asio::awaitable<void> send_object(XPCObject object, bool expect_reply);
  asio::awaitable<void> send_root(const XPCMessage& message);
  // The next message with content on stream 3 (recv) or 1 (recv_root).
  asio::awaitable<plist::Value> recv();
  asio::awaitable<plist::Value> recv_root();
  // One complete message from the front of the stream's reassembly buffer.
  std::optional<XPCMessage> take_buffered(std::uint32_t stream);

  http2::Http2Client& http2() { return http2_; }
  std::uint64_t message_id() const { return message_id_; }

 private:
  RemoteXpcClient(ReadWritePtr socket, RemoteXpcLimits limits);
  asio::awaitable<plist::Value> recv_on(std::uint32_t stream);

  http2::Http2Client http2_;
  RemoteXpcLimits limits_;
  std::unordered_map<std::uint32_t, Bytes> buffers_;
  std::uint64_t message_id_ = 1;
  std::uint32_t next_stream_id_ = 5;
};

}  // namespace pelorus::xpc
