// One accepted connection of the live link.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "live/live_kind.hpp"

namespace valtric::live {

// One accepted connection of the live link: its TLS stream, what the link
// knows about it and its send queue. Used on the link's queue only.
class LivePipe : public std::enable_shared_from_this<LivePipe> {
 public:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  using Ping = std::array<std::uint8_t, pingSize>;
  using Done = std::function<void(std::error_code)>;

  LivePipe(asio::ip::tcp::socket socket, asio::ssl::context& tls, bool local, std::optional<std::string> address,
           double now);

  Stream stream;
  const bool local;                          // came in on the Wi-Fi listener
  const std::optional<std::string> address;  // the peer's route address text
  double lastRx;
  std::map<Ping, double> pings;  // outstanding, control pipe only
  bool authenticated = false;
  bool picture = false;
  bool reading = false;  // a read is pending on the stream

  // Reads exactly `into.size()` bytes, first from what earlier reads brought
  // in: small frames share one read of the stream.
  asio::awaitable<std::error_code> read(std::span<std::uint8_t> into);

  // Queues bytes for the network; writes go out one at a time in order.
  // `done` runs once the bytes were handed on, or with the error.
  void write(Bytes bytes, Done done = {});
  // Ends the connection: at once when `forced`, else after a close_notify
  // once no read is pending. Further writes are dropped.
  void close(bool forced);
  bool closed() const { return closed_; }
  // The reader calls this when its pending read has ended.
  void readStopped();

 private:
  struct Write {
    Bytes bytes;
    Done done;
  };
  void writeNext();
  void closeNotifyWhenIdle();
  void shut();

  Bytes inbox_;
  std::size_t inboxStart_ = 0;
  std::size_t inboxEnd_ = 0;
  std::deque<Write> writes_;
  bool writing_ = false;
  bool closed_ = false;
  bool closeNotifyDue_ = false;
};

}  // namespace valtric::live
