/*
 * Runs the client side of HTTP/2 over one socket, with a send window and a receive queue per
 * stream. pump() gathers bytes in read_buffer_, cuts off one frame and passes it to handle(),
 * which updates windows and queues and collects the reply frames that pump() then writes. send()
 * spends the connection's and the stream's window and calls pump() itself while either is too
 * small. take_payload() empties the queues that handle() fills, and both must change queued_bytes_
 * by the same amount.
 */
#include "http2/client.hpp"

#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <system_error>

#include "core/async_event.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "http2/http2_error.hpp"

namespace pelorus::http2 {

namespace {

// State shared by pump() and the coroutine that writes its replies. Both hold it through a
// shared_ptr, so the bytes and the event outlive whichever of them ends first.
struct DetachedWrite {
  DetachedWrite(const asio::any_io_executor& executor, Bytes data) : finished(executor), bytes(std::move(data)) {}
  AsyncEvent finished;
  Bytes bytes;
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

Http2Client::Http2Client(ReadWritePtr socket, Http2Limits limits)
    : socket_(std::move(socket)),
      limits_(limits),
      scratch_(std::make_unique<std::array<std::uint8_t, kMaxFrameSize>>()) {}

asio::awaitable<void> Http2Client::set_settings(const std::vector<Setting>& settings, std::uint32_t stream) {
  // Frames are built before the co_await: g++ 12 mishandles braced temporaries inside one.
  const Bytes frame = serialize(SettingsFrame{settings, stream, 0});
  co_await write_all_flush(*socket_, frame);
}

asio::awaitable<void> Http2Client::window_update(std::uint32_t increment, std::uint32_t stream) {
  const Bytes frame = serialize(WindowUpdateFrame{increment, stream});
  co_await write_all_flush(*socket_, frame);
}

asio::awaitable<void> Http2Client::open_stream(std::uint32_t stream) {
  // The queue exists before the frame goes out, so an answer on this stream finds it. An existing
  // queue keeps its payloads.
  receive_queues_.try_emplace(stream);
  const Bytes frame = serialize(HeadersFrame{stream});
  co_await write_all_flush(*socket_, frame);
}

std::int64_t Http2Client::stream_send_window(std::uint32_t stream) { return send_window(stream); }

// Creates the window on first use from the current initial size, so even a plain query can add an
// entry and can throw at the stream limit.
std::int64_t& Http2Client::send_window(std::uint32_t stream) {
  auto found = send_windows_.find(stream);
  if (found == send_windows_.end()) {
    check_stream_count(send_windows_.size());
    found = send_windows_.emplace(stream, initial_window_).first;
  }
  return found->second;
}

void Http2Client::check_stream_count(std::size_t count) const {
  // Called before an insertion, so exactly max_streams entries are allowed. Windows and queues are
  // counted separately.
  if (count >= limits_.max_streams) {
    throw PelorusError::unexpected_response("HTTP/2 peer used more than " + std::to_string(limits_.max_streams) +
                                            " streams");
  }
}

std::optional<Bytes> Http2Client::take_payload(std::uint32_t stream) {
  auto& queue = receive_queues_[stream];
  // Nothing means no frame is waiting; an empty DATA frame comes back as an empty payload instead.
  if (queue.empty()) return std::nullopt;
  Bytes payload = std::move(queue.front());
  queue.pop_front();
  queued_bytes_ -= payload.size() + kQueueEntryCost;
  return payload;
}

asio::awaitable<void> Http2Client::send(std::uint32_t stream, ByteView bytes) {
  // The loop below would write nothing for empty input. An empty frame uses no window, so it need
  // not wait.
  if (bytes.empty()) {
    const Bytes frame = serialize(DataFrame{stream, {}, false});
    co_await write_all_flush(*socket_, frame);
    co_return;
  }
  Bytes out;
  out.reserve(std::min(bytes.size(), std::size_t{4} * kMaxFrameSize) + 4 * kFrameHeaderSize);
  for (std::size_t at = 0; at < bytes.size(); at += kMaxFrameSize) {
    const auto chunk = bytes.subspan(at, std::min(kMaxFrameSize, bytes.size() - at));
    const auto n = static_cast<std::int64_t>(chunk.size());
    // Waits until the whole chunk fits instead of splitting it: a window of 16383 holds back a
    // chunk of 16384. One pump handles one frame of whatever kind, hence the loop. Windows are
    // signed because a smaller initial size can push them below zero.
    while (connection_window_ < n || stream_send_window(stream) < n) {
      // The peer only opens the window for frames it has seen.
      if (!out.empty()) {
        co_await socket_->write_all(out);
        co_await socket_->flush();
        out.clear();
      }
      co_await pump();
    }
    DataFrame{stream, chunk, false}.serialize(out);
    connection_window_ -= n;
    send_window(stream) -= n;
    if (out.size() >= 4 * kMaxFrameSize) {
      co_await socket_->write_all(out);
      out.clear();
    }
  }
  if (!out.empty()) co_await socket_->write_all(out);
  co_await socket_->flush();
}

asio::awaitable<void> Http2Client::pump() {
  std::optional<ParsedFrame> parsed;
  while (!(parsed = parse_frame(read_buffer_))) {
    // Bytes read so far stay in read_buffer_ if this wait is cancelled, and the next pump carries
    // on from them.
    const std::size_t n = co_await socket_->read_some(*scratch_);
    if (n == 0) throw PelorusError::unexpected_response("HTTP/2 connection closed by peer");
    read_buffer_.insert(read_buffer_.end(), scratch_->begin(), scratch_->begin() + std::ptrdiff_t(n));
  }
  // The frame leaves the buffer before it is handled, so one that handle() rejects is not seen
  // again. One that parse_frame() rejects stays in place.
  read_buffer_.erase(read_buffer_.begin(), read_buffer_.begin() + std::ptrdiff_t(parsed->size));
  Bytes reply;
  handle(std::move(parsed->frame), reply);
  // The replies are written by a coroutine of their own, which this one's
  // cancellation does not reach, and a cancellation is reported once they are
  // out: a control frame cut off half-way would break the connection for good.
  // Nothing awaited here throws on a cancellation, so nothing can skip the write.
  if (reply.empty()) co_return;
  auto write = std::make_shared<DetachedWrite>(socket_->get_executor(), std::move(reply));
  // The lambda captures nothing: its arguments are kept in the coroutine frame, while captures
  // would die with the lambda object.
  auto writer = [](ReadWrite& socket, std::shared_ptr<DetachedWrite> state) -> asio::awaitable<void> {
    co_await write_all_flush(socket, state->bytes);
  };
  asio::co_spawn(socket_->get_executor(), writer(*socket_, write), [write](std::exception_ptr e) {
    write->error = e;
    write->done = true;
    write->finished.notify();
  });
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  bool cancelled = false;
  // The loop ends on done, not on a wait that returns, so a cancelled wait is only noted and the
  // write still runs to its end.
  while (!write->done) {
    try {
      co_await write->finished.wait();
    } catch (const PelorusError&) {
      cancelled = true;
    }
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  // A failed write takes precedence over a cancellation. In both cases the frame has already been
  // applied.
  if (write->error) std::rethrow_exception(write->error);
  if (cancelled || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

void Http2Client::handle(Frame frame, Bytes& reply) {
  if (auto* settings = std::get_if<SettingsIn>(&frame)) {
    if (settings->flags == kFlagAck) return;
    for (const auto& s : settings->settings) {
      if (s.id != Setting::Id::InitialWindowSize) continue;
      // Existing windows move by the difference, which keeps what was already spent: going from
      // 65535 to 1048576 adds 983041 to each. The connection window is not touched by this
      // setting.
      const std::int64_t delta = std::int64_t(s.value) - initial_window_;
      initial_window_ = s.value;
      for (auto& [id, window] : send_windows_) window += delta;
    }
    SettingsFrame{{}, settings->stream, kFlagAck}.serialize(reply);
  } else if (auto* update = std::get_if<WindowUpdateIn>(&frame)) {
    if (update->stream == 0) {
      connection_window_ += update->increment;
    } else {
      send_window(update->stream) += update->increment;
    }
  } else if (auto* data = std::get_if<DataIn>(&frame)) {
    const std::size_t n = data->payload.size();
    log().debug("Got data frame for {} with {} bytes", data->stream, n);
    auto found = receive_queues_.find(data->stream);
    // Data for a stream nobody opened is kept, not dropped, so the owner can still take it later.
    if (found == receive_queues_.end()) {
      log().warn("Received message for stream ID {} not in cache", data->stream);
      check_stream_count(receive_queues_.size());
      found = receive_queues_.try_emplace(data->stream).first;
    }
    // queued_bytes_ does not exceed the limit, so the unsigned subtraction cannot wrap. The check
    // comes before the push, so a refused payload leaves the count as it was.
    if (n + kQueueEntryCost > limits_.max_queued_bytes - queued_bytes_) {
      throw PelorusError::unexpected_response("HTTP/2 receive queues hold more than " +
                                              std::to_string(limits_.max_queued_bytes) + " unread bytes");
    }
    found->second.push_back(std::move(data->payload));
    queued_bytes_ += n + kQueueEntryCost;
    // The window is handed back on arrival, not when the owner takes the payload, so the queue
    // limit above is what bounds unread data. Empty frames used no window, and an increment of 0
    // is a protocol error.
    if (n > 0) {
      WindowUpdateFrame{std::uint32_t(n), 0}.serialize(reply);
      WindowUpdateFrame{std::uint32_t(n), data->stream}.serialize(reply);
    }
  } else if (auto* reset = std::get_if<RstStreamIn>(&frame)) {
    // Erasing uses up the expectation, so a second reset on the same stream is an error.
    if (reset_expected_.erase(reset->stream) == 0) raise(Http2Error::http_stream_reset());
    log().debug("Device reset finished file transfer stream {}", reset->stream);
  }
}

}  // namespace pelorus::http2
