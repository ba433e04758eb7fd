/*
 * Carries framed reads and ordered writes over one TLS stream and closes it in stages. Reads are
 * served from an inbox that may hold bytes of later frames; writes wait in a queue whose front is
 * the one in flight. A graceful close waits until neither a read nor a write is pending, so
 * `close`, `readStopped` and the write completion all lead to `closeNotifyWhenIdle`. Each path
 * ends in `shut`, which closes the socket.
 */
#include "live/live_pipe.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace valtric::live {

namespace {

// How long a graceful close waits for the peer's close_notify.
constexpr auto closeNotifyWait = std::chrono::seconds(1);
// What one read of the stream may bring in ahead of the frame being read.
constexpr std::size_t inboxSize = 65536;
// Makes `co_await` return the error as a value beside the size instead of throwing it.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

LivePipe::LivePipe(asio::ip::tcp::socket socket, asio::ssl::context& tls, bool local,
                   std::optional<std::string> address, double now)
    : stream(std::move(socket), tls), local(local), address(std::move(address)), lastRx(now) {}

// Only one read may run at a time, since all share the inbox. Example: 10 bytes are wanted and 4
// are held, so 6 remain; if the stream then brings 100, the first 6 complete the frame and 94 stay
// for the next call.
asio::awaitable<std::error_code> LivePipe::read(std::span<std::uint8_t> into) {
  std::size_t got = std::min(into.size(), inboxEnd_ - inboxStart_);
  std::copy_n(inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_), got, into.begin());
  inboxStart_ += got;
  auto rest = into.subspan(got);
  if (rest.empty()) co_return std::error_code{};
  // A large remainder, 32768 bytes or more, goes straight into the caller's buffer, which saves a
  // copy through the inbox.
  if (rest.size() >= inboxSize / 2) {
    auto [error, size] = co_await asio::async_read(stream, asio::buffer(rest.data(), rest.size()), tuple);
    co_return error;
  }
  // A remainder means the inbox was used up, so starting again at 0 overwrites nothing unread.
  inbox_.resize(inboxSize);
  inboxStart_ = inboxEnd_ = 0;
  while (inboxEnd_ < rest.size()) {
    auto [error, size] =
        co_await stream.async_read_some(asio::buffer(inbox_.data() + inboxEnd_, inbox_.size() - inboxEnd_), tuple);
    if (error) co_return error;
    inboxEnd_ += size;
  }
  std::copy_n(inbox_.begin(), rest.size(), rest.begin());
  inboxStart_ = rest.size();
  co_return std::error_code{};
}

// Once the pipe is closed the bytes are dropped and `done` is not called.
void LivePipe::write(Bytes bytes, Done done) {
  if (closed_) return;
  writes_.push_back({std::move(bytes), std::move(done)});
  if (!writing_) writeNext();
}

void LivePipe::writeNext() {
  writing_ = true;
  // The buffer points into the front entry, which must stay in place until completion; adding to
  // the back of a deque doesn't move it. `self` keeps the pipe alive meanwhile.
  asio::async_write(stream, asio::buffer(writes_.front().bytes),
                    [self = shared_from_this()](std::error_code error, std::size_t) {
                      auto done = std::move(self->writes_.front().done);
                      self->writes_.pop_front();
                      self->writing_ = false;
                      // A write cut off half-way leaves the stream unusable.
                      if (error) self->shut();
                      if (done) done(error);
                      // `done` may have queued and started the next write itself.
                      if (error || self->writing_) return;
                      if (!self->writes_.empty()) return self->writeNext();
                      self->closeNotifyWhenIdle();
                    });
}

// A forced close also cuts short a graceful one that is still waiting. Setting `closed_` first
// refuses new writes while the pipe winds down.
void LivePipe::close(bool forced) {
  if (forced) return shut();
  if (closed_) return;
  closed_ = true;
  closeNotifyDue_ = true;
  if (reading) {
    // The reader sees the cancellation and reports back through readStopped.
    std::error_code ignored;
    stream.next_layer().cancel(ignored);
    return;
  }
  closeNotifyWhenIdle();
}

void LivePipe::readStopped() {
  reading = false;
  closeNotifyWhenIdle();
}

void LivePipe::closeNotifyWhenIdle() {
  // Clearing the flag below lets only one caller send the close_notify, whichever first finds the
  // stream idle.
  if (!closeNotifyDue_ || reading || writing_) return;
  closeNotifyDue_ = false;
  // Before the handshake has finished there is no TLS session to end, so the socket is closed
  // directly.
  if (!SSL_is_init_finished(stream.native_handle())) return shut();
  auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), closeNotifyWait);
  timer->async_wait([self = shared_from_this()](std::error_code error) {
    // Cancelling the timer arrives here as an error; only a real expiry closes the socket on a
    // silent peer.
    if (!error) self->shut();
  });
  stream.async_shutdown([self = shared_from_this(), timer](std::error_code) {
    timer->cancel();
    self->shut();
  });
}

// May run more than once, for example from the timer and then from the shutdown it ended, so
// socket errors are ignored.
void LivePipe::shut() {
  closed_ = true;
  closeNotifyDue_ = false;
  // The write in flight keeps its bytes until its completion.
  writes_.erase(writing_ ? writes_.begin() + 1 : writes_.begin(), writes_.end());
  std::error_code ignored;
  stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.next_layer().close(ignored);
}

}  // namespace valtric::live
