// Inside of the software tunnel: the lwIP interface, the stream pumps and the connection states.
// Fields marked "core lock" are touched only under lwIP's core lock (lwIP callbacks hold it).
#pragma once

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <system_error>
#include <vector>

#include "core/async_event.hpp"
#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "tunnel/lwip_stack.hpp"
#include "tunnel/outbound_batch.hpp"
#include "tunnel/packet_framer.hpp"
#include "tunnel/software_tunnel.hpp"

namespace pelorus::tunnel::detail {

class TunnelCore;

// One TCP connection's state, shared by its stream and (through the pcb's argument) lwIP.
struct TcpState : std::enable_shared_from_this<TcpState> {
  TcpState(std::shared_ptr<TunnelCore> tunnel, asio::any_io_executor executor);

  std::shared_ptr<TunnelCore> tunnel;
  asio::any_io_executor executor;
  AsyncEvent read_wake;
  AsyncEvent write_wake;

  // core lock
  tcp_pcb* pcb = nullptr;
  // Bytes not yet read, in order: one chain per delivery, as a chain's 16-bit length holds no
  // more than 64 KiB and a window can.
  std::deque<pbuf*> received;
  bool connected = false;
  bool peer_closed = false;
  bool write_closed = false;
  std::error_code error;

  void post_read_wake();
  void post_write_wake();
  void post_both();
  // Detaches from lwIP and closes (or aborts) the pcb; core lock held.
  void detach(bool abort);
  // Marks the connection failed; core lock held.
  void fail(std::error_code why);
};

struct UdpState : std::enable_shared_from_this<UdpState> {
  UdpState(std::shared_ptr<TunnelCore> tunnel, asio::any_io_executor executor);

  std::shared_ptr<TunnelCore> tunnel;
  asio::any_io_executor executor;
  AsyncEvent wake;

  // core lock
  udp_pcb* pcb = nullptr;
  std::uint16_t local_port = 0;
  std::deque<Datagram> queue;
  std::size_t queued_bytes = 0;
  std::size_t dropped = 0;
  std::error_code error;

  void post_wake();
  void detach();
};

class TunnelCore : public std::enable_shared_from_this<TunnelCore> {
 public:
  TunnelCore(ReadWritePtr stream, const WireAddress& host, const WireAddress& peer, std::uint16_t mss);
  ~TunnelCore();

  // Adds the interface and spawns the pumps.
  void start();
  // Ends the tunnel with a reason: connections fail, the interface goes, the stream closes.
  void stop(std::optional<PelorusError> reason);

  asio::any_io_executor executor() const { return executor_; }
  std::uint16_t mss() const { return mss_; }
  const ip_addr_t& host_ip() const { return host_ip_; }
  const ip_addr_t& peer_ip() const { return peer_ip_; }
  const WireAddress& host_address() const { return host_; }
  const WireAddress& peer_address() const { return peer_; }
  netif* interface() { return &netif_; }
  // Whether the tunnel runs; core lock held.
  bool running_locked() const { return running_; }
  std::optional<PelorusError> failure() const;
  TunnelFigures figures() const;
  // Whether `bytes` more may wait for the stream now; when not, the stack is woken once the queue
  // has drained. Core lock held.
  bool room_for(std::size_t bytes);
  // Ends when the outgoing queue has drained after it was full (or the tunnel ended).
  asio::awaitable<void> wait_for_room();

  // Registers a connection so that the tunnel's end reaches it; core lock held.
  void add(const std::shared_ptr<TcpState>& tcp);
  void add(const std::shared_ptr<UdpState>& udp);
  // The MSS the peer offered in its SYN to a local port, once; core lock held.
  std::optional<std::uint16_t> take_peer_mss(std::uint16_t local_port);
  // The error connections see once the tunnel ended.
  static std::error_code ended_error();

 private:
  static err_t init_netif(netif* n);
  static err_t output_ip6(netif* n, pbuf* p, const ip6_addr_t* to);
  static err_t output_ip4(netif* n, pbuf* p, const ip4_addr_t* to);
  err_t output(pbuf* p);
  void post_writer_wake();
  // Sends what lwIP held back while the queue was full: every pcb of this interface with
  // segments waiting gets its turn, from a different one each time, until the queue is full
  // again. Core lock held.
  void resume_held_back();

  asio::awaitable<void> read_loop(std::shared_ptr<ReadWrite> stream);
  asio::awaitable<void> write_loop(std::shared_ptr<ReadWrite> stream);
  void deliver(PacketFramer& framer);
  void drop(ByteView packet, const char* why);

  asio::any_io_executor executor_;
  std::shared_ptr<ReadWrite> stream_;
  RecordFraming* framing_;  // the stream, when it frames records of its own
  WireAddress host_;
  WireAddress peer_;
  ip_addr_t host_ip_{};
  ip_addr_t peer_ip_{};
  std::uint16_t mss_;
  AsyncEvent writer_wake_;
  AsyncEvent room_;
  std::atomic<bool> writer_wake_posted_{false};

  // core lock
  netif netif_{};
  bool netif_added_ = false;
  bool running_ = false;
  std::optional<PelorusError> failure_;
  OutboundBatch outbound_;
  bool held_back_ = false;  // something waits for room in the outgoing queue
  std::size_t resume_turn_ = 0;
  std::vector<tcp_pcb*> resuming_;
  TunnelFigures figures_;
  std::vector<std::weak_ptr<TcpState>> tcp_;
  std::vector<std::weak_ptr<UdpState>> udp_;
  std::unordered_map<std::uint16_t, std::uint16_t> peer_mss_;
  std::size_t drop_warnings_ = 0;
};

}  // namespace pelorus::tunnel::detail
