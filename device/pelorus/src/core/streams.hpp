// ReadWrite over the host's TCP and Unix-domain sockets, and an in-memory pipe for tests.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/read_write.hpp"

namespace pelorus {

// A ReadWrite over one connected asio stream socket.
template <class Socket>
class SocketStream : public ReadWrite {
 public:
  executor_type get_executor() override { return socket_.get_executor(); }
  bool is_write_vectored() const override { return true; }
  Socket& socket() { return socket_; }

 protected:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(ByteView data) override;
  asio::awaitable<std::size_t> do_write_vectored(std::span<const ByteView> buffers) override;
  asio::awaitable<void> do_shutdown() override;
  void do_close() noexcept override;
  bool do_peer_gone() const override;
  // "<name> { local: <address>, peer: <address> }", "None" for an address the socket cannot tell.
  std::string describe(const char* name) const;

  Socket socket_;
};

extern template class SocketStream<asio::ip::tcp::socket>;
extern template class SocketStream<asio::local::stream_protocol::socket>;

class TcpStream final : public SocketStream<asio::ip::tcp::socket> {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);
  std::string debug() const override;
};

class UnixStream final : public SocketStream<asio::local::stream_protocol::socket> {
 public:
  explicit UnixStream(asio::local::stream_protocol::socket socket);
  std::string debug() const override;
};

// Connect failures are Socket.
asio::awaitable<std::unique_ptr<TcpStream>> connect_tcp(asio::any_io_executor executor, asio::ip::tcp::endpoint peer);
asio::awaitable<std::unique_ptr<UnixStream>> connect_unix(asio::any_io_executor executor, std::string path);

// Two connected in-memory stream ends on one single-threaded executor (or strand): what one writes the other reads.
// Each direction buffers at most `capacity` bytes; a writer waits for room. Closing or dropping one end makes the other
// read the end of the stream and fail its writes with a broken pipe. An end may be closed or dropped on any thread.
std::pair<ReadWritePtr, ReadWritePtr> make_pipe_pair(asio::any_io_executor executor, std::size_t capacity = 64 * 1024);

}  // namespace pelorus
