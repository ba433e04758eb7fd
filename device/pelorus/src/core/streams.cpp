#include "core/streams.hpp"

#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <sstream>
#include <vector>

#include "core/async_event.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus {

namespace {

// One gathering write of at most this many buffers (the system's limit is far higher).
constexpr std::size_t kMaxGather = 64;

template <class Endpoint>
std::string endpoint_text(const Endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;
  return out.str();
}

}  // namespace

template <class Socket>
asio::awaitable<std::size_t> SocketStream<Socket>::do_read_some(std::span<std::uint8_t> buffer) {
  std::error_code ec;
  std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw PelorusError::socket(ec);
  co_return n;
}

template <class Socket>
asio::awaitable<std::size_t> SocketStream<Socket>::do_write_some(ByteView data) {
  std::error_code ec;
  std::size_t n = co_await socket_.async_write_some(asio::buffer(data.data(), data.size()),
                                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw PelorusError::socket(ec);
  co_return n;
}

template <class Socket>
asio::awaitable<std::size_t> SocketStream<Socket>::do_write_vectored(std::span<const ByteView> buffers) {
  std::vector<asio::const_buffer> gather;
  gather.reserve(std::min(buffers.size(), kMaxGather));
  for (ByteView buffer : buffers) {
    if (gather.size() == kMaxGather) break;
    if (!buffer.empty()) gather.emplace_back(buffer.data(), buffer.size());
  }
  if (gather.empty()) co_return 0;
  std::error_code ec;
  std::size_t n = co_await socket_.async_write_some(gather, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw PelorusError::socket(ec);
  co_return n;
}

template <class Socket>
asio::awaitable<void> SocketStream<Socket>::do_shutdown() {
  std::error_code ec;
  socket_.shutdown(Socket::shutdown_send, ec);
  if (ec) throw PelorusError::socket(ec);
  co_return;
}

template <class Socket>
void SocketStream<Socket>::do_close() noexcept {
  std::error_code ignored;
  socket_.close(ignored);
}

// POLLRDHUP tells the peer's end even while unread bytes wait in front of it.
template <class Socket>
bool SocketStream<Socket>::do_peer_gone() const {
  pollfd probe{const_cast<Socket&>(socket_).native_handle(), POLLRDHUP, 0};
  if (probe.fd < 0) return true;
  return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

template <class Socket>
std::string SocketStream<Socket>::describe(const char* name) const {
  std::error_code ec;
  auto local = socket_.local_endpoint(ec);
  std::string local_text = ec ? std::string("None") : endpoint_text(local);
  auto peer = socket_.remote_endpoint(ec);
  std::string peer_text = ec ? std::string("None") : endpoint_text(peer);
  return std::string(name) + " { local: " + local_text + ", peer: " + peer_text + " }";
}

template class SocketStream<asio::ip::tcp::socket>;
template class SocketStream<asio::local::stream_protocol::socket>;

TcpStream::TcpStream(asio::ip::tcp::socket socket) : SocketStream(std::move(socket)) {
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

std::string TcpStream::debug() const { return describe("TcpStream"); }

UnixStream::UnixStream(asio::local::stream_protocol::socket socket) : SocketStream(std::move(socket)) {}

std::string UnixStream::debug() const { return describe("UnixStream"); }

asio::awaitable<std::unique_ptr<TcpStream>> connect_tcp(asio::any_io_executor executor, asio::ip::tcp::endpoint peer) {
  asio::ip::tcp::socket socket(executor);
  std::error_code ec;
  co_await socket.async_connect(peer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw PelorusError::socket(ec);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

asio::awaitable<std::unique_ptr<UnixStream>> connect_unix(asio::any_io_executor executor, std::string path) {
  asio::local::stream_protocol::socket socket(executor);
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = asio::local::stream_protocol::endpoint(path);
  } catch (const std::system_error& e) {
    throw PelorusError::socket(e.code());  // a path too long for a socket address
  }
  std::error_code ec;
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw PelorusError::socket(ec);
  co_return std::make_unique<UnixStream>(std::move(socket));
}

namespace {

// One direction of a pipe.
struct PipeDirection {
  explicit PipeDirection(const asio::any_io_executor& executor) : readable(executor), writable(executor) {}
  std::deque<std::uint8_t> buffer;
  // Atomic: peer_gone() may ask from a thread other than the pipe's executor, as of a socket.
  std::atomic<bool> write_closed = false;  // the writer shut down or closed: the reader sees the end
  std::atomic<bool> read_closed = false;   // the reader closed: writes fail
  AsyncEvent readable;
  AsyncEvent writable;
};

struct PipeState {
  PipeState(const asio::any_io_executor& executor, std::size_t capacity)
      : executor(executor), capacity(capacity), directions{PipeDirection(executor), PipeDirection(executor)} {}
  asio::any_io_executor executor;
  std::size_t capacity;
  PipeDirection directions[2];
};

// What a close of end `side` does to the buffers and events, which live on the pipe's executor:
// drops what nobody will read and wakes every waiter on either side to see the close.
void finish_close(PipeState& state, int side) {
  PipeDirection& out = state.directions[side];
  PipeDirection& in = state.directions[1 - side];
  in.buffer.clear();
  for (PipeDirection* d : {&out, &in}) {
    d->readable.notify();
    d->writable.notify();
  }
}

class PipeEnd final : public ReadWrite {
 public:
  PipeEnd(std::shared_ptr<PipeState> state, int side) : state_(std::move(state)), side_(side) {}
  ~PipeEnd() override { do_close(); }

  executor_type get_executor() override { return state_->executor; }
  std::string debug() const override { return "PipeEnd { side: " + std::to_string(side_) + " }"; }

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override {
    auto state = state_;
    PipeDirection& in = state->directions[1 - side_];
    for (;;) {
      if (in.read_closed) throw PelorusError::socket(asio::error::operation_aborted);
      if (!in.buffer.empty()) {
        std::size_t n = std::min(buffer.size(), in.buffer.size());
        std::copy_n(in.buffer.begin(), n, buffer.begin());
        in.buffer.erase(in.buffer.begin(), in.buffer.begin() + static_cast<std::ptrdiff_t>(n));
        in.writable.notify();
        co_return n;
      }
      if (in.write_closed) co_return 0;
      co_await in.readable.wait();
    }
  }

  asio::awaitable<std::size_t> do_write_some(ByteView data) override {
    auto state = state_;
    PipeDirection& out = state->directions[side_];
    for (;;) {
      if (out.write_closed) throw PelorusError::socket(std::make_error_code(std::errc::broken_pipe));
      if (out.read_closed) throw PelorusError::socket(std::make_error_code(std::errc::broken_pipe));
      std::size_t room = state->capacity - std::min(state->capacity, out.buffer.size());
      if (room > 0) {
        std::size_t n = std::min(room, data.size());
        out.buffer.insert(out.buffer.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        out.readable.notify();
        co_return n;
      }
      co_await out.writable.wait();
    }
  }

  asio::awaitable<void> do_shutdown() override {
    PipeDirection& out = state_->directions[side_];
    out.write_closed = true;
    out.readable.notify();
    co_return;
  }

  bool do_peer_gone() const override {
    const PipeDirection& in = state_->directions[1 - side_];
    return in.write_closed || state_->directions[side_].read_closed;
  }

  // An owner may drop its end on another thread than the executor's: the flags tell the close at
  // once, the rest runs on the executor (at once when this is its thread).
  void do_close() noexcept override {
    state_->directions[side_].write_closed = true;
    state_->directions[1 - side_].read_closed = true;
    asio::dispatch(state_->executor, [state = state_, side = side_] { finish_close(*state, side); });
  }

 private:
  std::shared_ptr<PipeState> state_;
  int side_;
};

}  // namespace

std::pair<ReadWritePtr, ReadWritePtr> make_pipe_pair(asio::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<PipeState>(executor, std::max<std::size_t>(capacity, 1));
  return {std::make_unique<PipeEnd>(state, 0), std::make_unique<PipeEnd>(state, 1)};
}

}  // namespace pelorus
