// The user-space TCP/UDP stack on a CDTunnel: one lwIP interface per tunnel, whose packets travel
// back to back on the tunnel's stream. Every object here is used on the stream's executor, which
// one thread runs (the device's worker).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "tunnel/cd_tunnel.hpp"

namespace pelorus::tunnel {

namespace detail {
class TunnelCore;
struct UdpState;
struct ListenState;
}  // namespace detail

class TunnelHandle;

// The stack's adapter over a tunnel stream, before it runs.
class TunnelAdapter {
 public:
  // The host's and the peer's tunnel addresses (IPv6 or IPv4 text); AddrParseError otherwise.
  TunnelAdapter(ReadWritePtr stream, const std::string& host_address, const std::string& peer_address);
  TunnelAdapter(TunnelAdapter&&) noexcept;
  TunnelAdapter& operator=(TunnelAdapter&&) noexcept;
  ~TunnelAdapter();

  // The largest TCP segment payload, in bytes.
  void set_tcp_mss(std::uint16_t payload);
  std::uint16_t tcp_mss() const { return mss_; }

  // Starts driving the stream as a background task of its executor (consumes the adapter).
  std::shared_ptr<TunnelHandle> start() &&;

 private:
  ReadWritePtr stream_;
  std::string host_;
  std::string peer_;
  std::uint16_t mss_ = 0;
};

// Parses the tunnel's addresses and sets the segment payload to mtu − 60 (0 below 60).
TunnelAdapter create_software_tunnel(CdTunnel tunnel);
TunnelAdapter create_software_tunnel(CoreDeviceProxy proxy);

// What a running tunnel has counted, for its debug output.
struct TunnelFigures {
  // Packets from the peer dropped because they were not between the tunnel's two addresses, or
  // too large for the stack.
  std::size_t inbound_dropped = 0;
  // Packets of our stack that the outgoing queue turned away: only small ones past its bound and
  // the room it keeps for them, which lwIP resends unless they were resets.
  std::size_t outbound_dropped = 0;
  // Times the stack was held back because the outgoing queue was full, and the most bytes it held.
  std::size_t outbound_waits = 0;
  std::size_t outbound_peak = 0;

  // "TunnelFigures { inbound_dropped: 1, outbound_dropped: 0, outbound_waits: 3, outbound_peak: 4194304 }"
  std::string debug() const;
};

struct Datagram {
  Bytes payload;
  std::uint16_t peer_port = 0;
};

// A UDP socket of the tunnel, bound to the host's address; it talks only to the peer.
class TunnelUdpSocket {
 public:
  explicit TunnelUdpSocket(std::shared_ptr<detail::UdpState> state);
  ~TunnelUdpSocket();
  TunnelUdpSocket(const TunnelUdpSocket&) = delete;
  TunnelUdpSocket& operator=(const TunnelUdpSocket&) = delete;

  std::uint16_t local_port() const;
  // One datagram to the peer's port, once the tunnel's outgoing queue has room; I/O failures are
  // Socket.
  asio::awaitable<void> send_to(ByteView payload, std::uint16_t peer_port);
  // The next datagram from the peer; Socket once the tunnel has ended.
  asio::awaitable<Datagram> receive();
  // A datagram already waiting, without waiting for one; Socket once the tunnel has ended.
  std::optional<Datagram> try_receive();
  // Datagrams dropped because nobody read them in time.
  std::size_t dropped() const;

 private:
  std::shared_ptr<detail::UdpState> state_;
};

// A TCP port of this end of the tunnel that the peer connects to.
class TunnelTcpListener {
 public:
  explicit TunnelTcpListener(std::shared_ptr<detail::ListenState> state);
  // Stops listening; connections not yet accepted are reset.
  ~TunnelTcpListener();
  TunnelTcpListener(const TunnelTcpListener&) = delete;
  TunnelTcpListener& operator=(const TunnelTcpListener&) = delete;

  // The next connection the peer opened; Socket once the tunnel has ended.
  asio::awaitable<ReadWritePtr> accept();

 private:
  std::shared_ptr<detail::ListenState> state_;
};

// The running tunnel, shared by all its users; dropping the last reference stops it.
class TunnelHandle {
 public:
  explicit TunnelHandle(std::shared_ptr<detail::TunnelCore> core);
  ~TunnelHandle();
  TunnelHandle(const TunnelHandle&) = delete;
  TunnelHandle& operator=(const TunnelHandle&) = delete;

  // A TCP connection to a port of the peer. Refused, reset and timed-out connections are Socket
  // with ECONNREFUSED, ECONNRESET and ETIMEDOUT.
  asio::awaitable<ReadWritePtr> connect_tcp(std::uint16_t port);
  // Listens on a local TCP port for connections from the peer; Socket when the port is taken.
  std::unique_ptr<TunnelTcpListener> listen_tcp(std::uint16_t port);
  // A UDP socket on a local port (0 picks one).
  std::unique_ptr<TunnelUdpSocket> bind_udp(std::uint16_t local_port = 0);

  // The host's and the peer's tunnel addresses as text.
  std::string host_address() const;
  std::string peer_address() const;

  // Why the tunnel ended; nothing while it runs.
  std::optional<PelorusError> failure() const;
  bool running() const;
  TunnelFigures figures() const;
  // Stops the tunnel: its connections fail, the stream is closed.
  void close();

 private:
  std::shared_ptr<detail::TunnelCore> core_;
};

}  // namespace pelorus::tunnel
