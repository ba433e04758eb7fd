/*
 * Wraps the virtual do_ operations of a stream in the checks common to its implementations, and
 * builds exact reads and flushed writes on top. Each public asynchronous operation first checks
 * that the stream is usable, then marks its direction busy, then calls the implementation. Writes
 * and flushes also hold a guard that turns the stream unusable if they end early, because the peer
 * may have received only part of the data.
 */
#include "core/read_write.hpp"

#include <asio/error.hpp>

#include <algorithm>

#include "core/busy_mark.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus {

namespace {

constexpr const char* kSecondRead = "a second read began while one is under way";
constexpr const char* kSecondWrite = "a second write began while one is under way";

// Unmarks the stream as usable unless the write it guards completes.
class WriteGuard {
 public:
  explicit WriteGuard(bool& usable) : usable_(usable) {}
  // Also runs when an exception, cancellation included, unwinds the coroutine, which is how a
  // broken write is noticed without a catch block.
  ~WriteGuard() {
    if (!done_) usable_ = false;
  }
  void done() { done_ = true; }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  bool& usable_;
  bool done_ = false;
};

constexpr std::size_t kEagerReadLimit = 1 << 20;

}  // namespace

void ReadWrite::check_usable() const {
  if (!usable_) throw PelorusError::socket(std::make_error_code(std::errc::not_connected));
}

asio::awaitable<std::size_t> ReadWrite::read_some(std::span<std::uint8_t> buffer) {
  check_usable();
  BusyMark busy(reading_, kSecondRead);
  // Answered here, so that a 0 from do_read_some can only stand for the end of the stream.
  if (buffer.empty()) co_return 0;
  co_return co_await do_read_some(buffer);
}

asio::awaitable<std::size_t> ReadWrite::write_some(ByteView data) {
  check_usable();
  BusyMark busy(writing_, kSecondWrite);
  // Must come before the guard: returning past it without done() would make the stream unusable.
  if (data.empty()) co_return 0;
  WriteGuard guard(usable_);
  std::size_t n = co_await do_write_some(data);
  guard.done();
  co_return n;
}

asio::awaitable<std::size_t> ReadWrite::write_vectored(std::span<const ByteView> buffers) {
  check_usable();
  BusyMark busy(writing_, kSecondWrite);
  WriteGuard guard(usable_);
  std::size_t n = co_await do_write_vectored(buffers);
  guard.done();
  co_return n;
}

asio::awaitable<void> ReadWrite::write_all(ByteView data) {
  check_usable();
  BusyMark busy(writing_, kSecondWrite);
  WriteGuard guard(usable_);
  while (!data.empty()) {
    // Calls do_write_some directly, as write_some would find the busy mark already held here. The
    // loop ends only if each call takes at least one byte or throws.
    std::size_t n = co_await do_write_some(data);
    data = data.subspan(std::min(n, data.size()));
  }
  guard.done();
}

asio::awaitable<void> ReadWrite::flush() {
  check_usable();
  BusyMark busy(writing_, kSecondWrite);
  WriteGuard guard(usable_);
  co_await do_flush();
  guard.done();
}

asio::awaitable<void> ReadWrite::shutdown() {
  check_usable();
  BusyMark busy(writing_, kSecondWrite);
  // No guard here: after a successful shutdown the stream stays usable, so the other direction can
  // still be read.
  co_await do_shutdown();
}

void ReadWrite::close() noexcept {
  usable_ = false;
  do_close();
}

asio::awaitable<std::size_t> ReadWrite::do_write_vectored(std::span<const ByteView> buffers) {
  for (ByteView buffer : buffers)
    if (!buffer.empty()) co_return co_await do_write_some(buffer);
  co_return 0;
}

asio::awaitable<void> ReadWrite::do_flush() { co_return; }

asio::awaitable<void> read_exact_into(ReadWrite& stream, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    std::size_t n = co_await stream.read_some(buffer);
    if (n == 0) throw PelorusError::socket(unexpected_eof());
    buffer = buffer.subspan(n);
  }
}

asio::awaitable<Bytes> read_exact(ReadWrite& stream, std::size_t n) {
  Bytes out;
  if (n <= kEagerReadLimit) {
    out.resize(n);
    co_await read_exact_into(stream, out);
    co_return out;
  }
  // Past the eager limit the buffer doubles as the bytes arrive.
  std::size_t filled = 0;
  while (filled < n) {
    // For n of 3 MiB the size goes 1 MiB, 2 MiB, then 3 MiB, with the doubled 4 MiB capped at n.
    if (filled == out.size()) out.resize(std::min(n, std::max(kEagerReadLimit, out.size() * 2)));
    // The span is taken anew on each pass because resize may have moved the storage.
    std::size_t got = co_await stream.read_some(std::span<std::uint8_t>(out).subspan(filled));
    if (got == 0) throw PelorusError::socket(unexpected_eof());
    filled += got;
  }
  co_return out;
}

asio::awaitable<void> write_all_flush(ReadWrite& stream, ByteView data) {
  co_await stream.write_all(data);
  co_await stream.flush();
}

}  // namespace pelorus
