// A minimal HTTP/2 client for RemoteXPC: send-side flow control, DATA payloads
// queued per stream, no header blocks.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "http2/frame.hpp"

namespace pelorus::http2 {

inline constexpr std::int64_t kDefaultWindow = 65535;

struct Http2Limits {
  // Received DATA bytes not yet taken by the owner, over all streams, each payload
  // counted with kQueueEntryCost more; beyond this the pump fails.
  std::size_t max_queued_bytes = 80 * 1024 * 1024;
  // Streams the peer may make the client keep a queue or a window for.
  std::size_t max_streams = 1024;
};

// What a queued payload costs besides its bytes, so that empty frames count too.
inline constexpr std::size_t kQueueEntryCost = 64;

// Used by one task at a time. Receiving happens only inside pump(), which send()
// also calls while it waits for window. Every receive wait is safe to cancel: a
// frame is applied to the client's state before anything else is awaited, and
// the control frames written in reply are never cut off half-way.
class Http2Client {
 public:
  explicit Http2Client(ReadWritePtr socket, Http2Limits limits = {});
  Http2Client(Http2Client&&) noexcept = default;
  Http2Client& operator=(Http2Client&&) noexcept = default;

  // One SETTINGS frame (flags 0); changes no local state.
  asio::awaitable<void> set_settings(const std::vector<Setting>& settings, std::uint32_t stream);
  // One WINDOW_UPDATE frame; changes no local state.
  asio::awaitable<void> window_update(std::uint32_t increment, std::uint32_t stream);
  // Creates the stream's receive queue and writes an empty HEADERS frame.
  asio::awaitable<void> open_stream(std::uint32_t stream);
  // DATA frames of at most 16384 bytes under flow control, never with END_STREAM.
  asio::awaitable<void> send(std::uint32_t stream, ByteView bytes);
  // Reads and handles exactly one frame.
  asio::awaitable<void> pump();

  std::int64_t stream_send_window(std::uint32_t stream);
  std::int64_t connection_send_window() const { return connection_window_; }
  std::int64_t initial_stream_window() const { return initial_window_; }

  // The front payload of the stream's receive queue (creating the queue when needed).
  std::optional<Bytes> take_payload(std::uint32_t stream);
  // A reset from the peer on this stream ends a finished file transfer and is not an error.
  void expect_reset(std::uint32_t stream) { reset_expected_.insert(stream); }

  ReadWrite& socket() { return *socket_; }

 private:
  void handle(Frame frame, std::vector<std::uint8_t>& reply);
  std::int64_t& send_window(std::uint32_t stream);
  void check_stream_count(std::size_t count) const;

  ReadWritePtr socket_;
  Http2Limits limits_;
  Bytes read_buffer_;
  std::unique_ptr<std::array<std::uint8_t, kMaxFrameSize>> scratch_;
  std::unordered_map<std::uint32_t, std::deque<Bytes>> receive_queues_;
  std::size_t queued_bytes_ = 0;
  std::unordered_map<std::uint32_t, std::int64_t> send_windows_;
  std::set<std::uint32_t> reset_expected_;
  std::int64_t connection_window_ = kDefaultWindow;
  std::int64_t initial_window_ = kDefaultWindow;
};

}  // namespace pelorus::http2
