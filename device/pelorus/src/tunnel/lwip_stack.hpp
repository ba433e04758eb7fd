// The process's one lwIP stack (its own thread, core locking) and the small primitives that
// bridge its callbacks to an Asio executor.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

// glibc's <netinet/tcp.h> (which Asio's socket headers include) defines TCP_MSS too. Taken in
// first, its include guard keeps it from coming back after lwIP's option, which must win: the
// library was built with it.
#include <netinet/tcp.h>
#undef TCP_MSS

extern "C" {
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/ip_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>
}

// lwIP's accessor macro would rewrite the adapter's tcp_mss() wherever lwIP came first; the
// tunnel reads the field itself.
#undef tcp_mss

namespace pelorus::tunnel::lwip {

// The largest segment payload lwIP was built for.
inline constexpr int kBuiltTcpMss = TCP_MSS;

// Starts lwIP's thread once per process.
void ensure_started();

// Holds lwIP's core lock; every lwIP call outside its callbacks runs under one. lwIP invokes our
// callbacks with the lock already held, so they never take it.
class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

// An incoming packet handed to lwIP where it lies, without a copy: the pbuf points into
// `packet`, and `owner` keeps those bytes alive until lwIP frees the pbuf, on whichever thread
// that is. lwIP may rewrite the packet's own bytes. Null when the library was built without
// pbufs of our own or when memory runs out; the caller then copies.
pbuf* lend_packet(std::span<std::uint8_t> packet, std::shared_ptr<const void> owner);

// The I/O error for an lwIP failure; `connecting` tells a refused connection from a reset.
std::error_code io_error(err_t err, bool connecting);
std::error_code os_error(int errno_value);

}  // namespace pelorus::tunnel::lwip
