// The duplex asynchronous byte stream every service connection runs over.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/bytes.hpp"

namespace pelorus {

// One read and one write may be under way at once (a second concurrent read or write is a
// programming error and fails with InternalError). Every operation honours Asio cancellation; a
// write that fails or is cancelled part-way leaves the stream unusable: every later operation fails
// with Socket (not connected). I/O failures throw PelorusError (Socket). As with any Asio object,
// a stream must outlive the operations under way on it (close() it, let them end, then drop it).
class ReadWrite {
 public:
  using executor_type = asio::any_io_executor;

  ReadWrite() = default;
  ReadWrite(const ReadWrite&) = delete;
  ReadWrite& operator=(const ReadWrite&) = delete;
  virtual ~ReadWrite() = default;

  virtual executor_type get_executor() = 0;

  // Reads whatever is available, at least one byte; 0 means the peer closed the stream (or the
  // buffer is empty).
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buffer);
  // Writes some bytes, at least one unless `data` is empty; gives how many were taken.
  asio::awaitable<std::size_t> write_some(ByteView data);
  // Writes from several buffers at once; gives how many bytes were taken.
  asio::awaitable<std::size_t> write_vectored(std::span<const ByteView> buffers);
  // Writes every byte of `data`.
  asio::awaitable<void> write_all(ByteView data);
  // Pushes out buffered bytes.
  asio::awaitable<void> flush();
  // Closes the writing direction; the peer reads the end of the stream.
  asio::awaitable<void> shutdown();
  // Closes both directions at once; pending operations end with an error. Never throws.
  void close() noexcept;

  // Whether write_vectored is efficient here (else it writes the first non-empty buffer).
  virtual bool is_write_vectored() const { return false; }
  bool usable() const { return usable_; }
  // Whether the peer has ended its side (or the stream failed), seen at once without reading:
  // a write now would not reach a reader.
  bool peer_gone() const { return !usable_ || do_peer_gone(); }
  // A debug description of the stream ("TcpStream { local: ..., peer: ... }").
  virtual std::string debug() const = 0;

 protected:
  virtual asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) = 0;
  virtual asio::awaitable<std::size_t> do_write_some(ByteView data) = 0;
  virtual asio::awaitable<std::size_t> do_write_vectored(std::span<const ByteView> buffers);
  virtual asio::awaitable<void> do_flush();
  virtual asio::awaitable<void> do_shutdown() = 0;
  virtual void do_close() noexcept = 0;
  virtual bool do_peer_gone() const { return false; }

 private:
  void check_usable() const;

  bool usable_ = true;
  bool reading_ = false;
  bool writing_ = false;
};

using ReadWritePtr = std::unique_ptr<ReadWrite>;

// Reads exactly `buffer.size()` bytes; an early end of stream is Socket (unexpected_eof()).
asio::awaitable<void> read_exact_into(ReadWrite& stream, std::span<std::uint8_t> buffer);
// Reads exactly `n` bytes into a fresh buffer. The buffer grows as the bytes arrive, so a large
// announced `n` costs memory only once the peer really sends it.
asio::awaitable<Bytes> read_exact(ReadWrite& stream, std::size_t n);
// write_all, then flush.
asio::awaitable<void> write_all_flush(ReadWrite& stream, ByteView data);

}  // namespace pelorus
