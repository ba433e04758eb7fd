#include "live/live_pipe.hpp"

#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

namespace valtric::live {

namespace {

// How long a graceful close waits for the peer's close_notify.
constexpr auto closeNotifyWait = std::chrono::seconds(1);

}  // namespace

LivePipe::LivePipe(asio::ip::tcp::socket socket, asio::ssl::context& tls, bool local,
                   std::optional<std::string> address, double now)
    : stream(std::move(socket), tls), local(local), address(std::move(address)), lastRx(now) {}

void LivePipe::write(Bytes bytes, Done done) {
  if (closed_) return;
  writes_.push_back({std::move(bytes), std::move(done)});
  if (!writing_) writeNext();
}

void LivePipe::writeNext() {
  writing_ = true;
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
  if (!closeNotifyDue_ || reading || writing_) return;
  closeNotifyDue_ = false;
  if (!SSL_is_init_finished(stream.native_handle())) return shut();
  auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), closeNotifyWait);
  timer->async_wait([self = shared_from_this()](std::error_code error) {
    if (!error) self->shut();
  });
  stream.async_shutdown([self = shared_from_this(), timer](std::error_code) {
    timer->cancel();
    self->shut();
  });
}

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
