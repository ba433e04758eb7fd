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

class TcpStream final : public ReadWrite {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);
  executor_type get_executor() override { return socket_.get_executor(); }
  std::string debug() const override;
  bool is_write_vectored() const override { return true; }
  asio::ip::tcp::socket& socket() { return socket_; }

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(ByteView data) override;
  asio::awaitable<std::size_t> do_write_vectored(std::span<const ByteView> buffers) override;
  asio::awaitable<void> do_shutdown() override;
  void do_close() noexcept override;

 private:
  asio::ip::tcp::socket socket_;
};

class UnixStream final : public ReadWrite {
 public:
  explicit UnixStream(asio::local::stream_protocol::socket socket);
  executor_type get_executor() override { return socket_.get_executor(); }
  std::string debug() const override;
  bool is_write_vectored() const override { return true; }
  asio::local::stream_protocol::socket& socket() { return socket_; }

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(ByteView data) override;
  asio::awaitable<std::size_t> do_write_vectored(std::span<const ByteView> buffers) override;
  asio::awaitable<void> do_shutdown() override;
  void do_close() noexcept override;

 private:
  asio::local::stream_protocol::socket socket_;
};

// Connect failures are Socket.
asio::awaitable<std::unique_ptr<TcpStream>> connect_tcp(asio::any_io_executor executor, asio::ip::tcp::endpoint peer);
asio::awaitable<std::unique_ptr<UnixStream>> connect_unix(asio::any_io_executor executor, std::string path);

// Two connected in-memory stream ends on one single-threaded executor (or strand): what one writes the other reads. Each
// direction buffers at most `capacity` bytes; a writer waits for room. Closing or dropping one end
// makes the other read the end of the stream and fail its writes with a broken pipe.
std::pair<ReadWritePtr, ReadWritePtr> make_pipe_pair(asio::any_io_executor executor, std::size_t capacity = 64 * 1024);

}  // namespace pelorus
