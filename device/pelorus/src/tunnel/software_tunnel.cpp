/*
 * Runs a user-space lwIP stack over one byte stream: a read loop cuts the incoming bytes into IP
 * packets and feeds them to an lwIP interface, and a write loop sends what lwIP puts out, gathered
 * in batches. The core lock guards what both loops share with lwIP, such as the running flag, the
 * outgoing queue and the socket lists. When the queue is full lwIP keeps its segments, and the
 * write loop sets those connections going again once it has drained. A failure in either loop and
 * a close by the handle all end in stop(), which takes effect once.
 */
#include "tunnel/software_tunnel.hpp"

#include <arpa/inet.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstring>

#include "core/log.hpp"
#include "tunnel/tunnel_core.hpp"

extern "C" {
#include <lwip/priv/tcp_priv.h>
}

namespace pelorus::tunnel {
namespace detail {
namespace {

constexpr std::size_t kWriteBatch = 256 * 1024;  // packets per write of the stream
// Packets waiting for the stream, in bytes. Past it the stack waits (lwIP keeps what it could
// not send and the queue wakes it once drained down to kResumeLevel); only small packets
// (acknowledgements, resets, handshakes, feedback) may still use kSmallRoom beyond it, so that
// a full queue does not hold up the acknowledgements of the other direction.
constexpr std::size_t kOutboundLimit = 4u << 20;
constexpr std::size_t kResumeLevel = kOutboundLimit / 2;
constexpr std::size_t kSmallPacket = 256;
constexpr std::size_t kSmallRoom = 256 * 1024;
constexpr std::size_t kDropWarnings = 8;
// take_peer_mss() removes an entry when its port is asked for; SYNs to ports nobody asks about
// would pile up without this bound.
constexpr std::size_t kPeerMssEntries = 256;
constexpr std::size_t kIpv6HeaderLength = 40;
// Incoming packets are lent to lwIP in the framer's blocks while few blocks are held that way
// (a block stays while any packet of it waits in a connection); past that they are copied.
constexpr std::size_t kLentBlockLimit = 32;

// The address bytes are in network order on both sides, so they are copied without swapping.
ip_addr_t to_lwip(const WireAddress& a) {
  ip_addr_t ip{};
  if (a.length == 16) {
    IP_SET_TYPE_VAL(ip, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&ip)->addr, a.bytes, 16);
    ip6_addr_clear_zone(ip_2_ip6(&ip));
  } else {
    IP_SET_TYPE_VAL(ip, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&ip)->addr, a.bytes, 4);
  }
  return ip;
}

// Returns null when lwIP is out of memory. The cast to 16 bits holds because deliver() has already
// dropped longer packets.
pbuf* copied(ByteView packet) {
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (p) pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
  return p;
}

}  // namespace

// The executor has to be read from `stream` before it is moved, and framing_ taken from stream_
// after, so the order of the member declarations matters. framing_ is null when the stream has no
// records of its own; otherwise it borrows from the object stream_ owns.
TunnelCore::TunnelCore(ReadWritePtr stream, const WireAddress& host, const WireAddress& peer, std::uint16_t mss)
    : executor_(stream->get_executor()),
      stream_(std::move(stream)),
      framing_(dynamic_cast<RecordFraming*>(stream_.get())),
      host_(host),
      peer_(peer),
      host_ip_(to_lwip(host)),
      peer_ip_(to_lwip(peer)),
      mss_(mss),
      writer_wake_(executor_),
      room_(executor_),
      outbound_(framing_, kWriteBatch) {}

// lwIP keeps netif_ in a linked list of its own, so it must be unlinked before its memory goes,
// unless stop() has done so.
TunnelCore::~TunnelCore() {
  lwip::CoreLock lock;
  if (netif_added_) netif_remove(&netif_);
}

std::error_code TunnelCore::ended_error() { return lwip::os_error(ECONNABORTED); }

// lwIP calls this from inside netif_add_noaddr(), with `state` already set to the core. A payload
// of 1440 gives an MTU of 1500; 65500 + 60 would not fit 16 bits and is capped at 65535.
err_t TunnelCore::init_netif(netif* n) {
  auto* self = static_cast<TunnelCore*>(n->state);
  n->name[0] = 'c';
  n->name[1] = 'd';
  // The segment payload is the MTU less 60 bytes; without one, IPv6's smallest MTU.
  n->mtu = self->mss_ == 0 ? 1280 : static_cast<u16_t>(std::min<unsigned>(self->mss_ + 60u, 0xFFFFu));
  n->output = &TunnelCore::output_ip4;
  n->output_ip6 = &TunnelCore::output_ip6;
  n->flags = 0;
  return ERR_OK;
}

void TunnelCore::start() {
  lwip::ensure_started();
  {
    lwip::CoreLock lock;
    if (!netif_add_noaddr(&netif_, this, &TunnelCore::init_netif, &ip_input))
      throw PelorusError::internal_error("cannot add the tunnel's network interface");
    netif_added_ = true;
    if (IP_IS_V6_VAL(host_ip_)) {
      netif_ip6_addr_set(&netif_, 0, ip_2_ip6(&host_ip_));
      // Going straight to preferred makes the address usable at once, without the tentative period
      // of duplicate address detection.
      netif_ip6_addr_set_state(&netif_, 0, IP6_ADDR_PREFERRED);
    } else {
      // The /32 mask leaves the peer outside the host's subnet; lwIP still routes to it through
      // this interface because it is set as the gateway.
      static const ip4_addr_t host_mask = {PP_HTONL(0xFFFFFFFFul)};
      netif_set_addr(&netif_, ip_2_ip4(&host_ip_), &host_mask, ip_2_ip4(&peer_ip_));
    }
    netif_set_up(&netif_);
    netif_set_link_up(&netif_);
#if LWIP_IPV6_SEND_ROUTER_SOLICIT
    netif_.rs_count = 0;  // no router solicitations into a point-to-point tunnel
#endif
    // Must be true before the loops start, since write_loop() returns as soon as it finds it
    // false. Packets that bringing the interface up may cause are still refused by output().
    running_ = true;
  }
  auto self = shared_from_this();
  asio::co_spawn(executor_, read_loop(stream_), asio::detached);
  asio::co_spawn(executor_, write_loop(stream_), asio::detached);
}

// Only the first call counts, and its reason stays. After a plain close() the loops may still fail
// on the closed stream, but their stop(e) returns at the first check and failure() stays empty.
void TunnelCore::stop(std::optional<PelorusError> reason) {
  std::shared_ptr<ReadWrite> stream;
  {
    lwip::CoreLock lock;
    if (!running_) return;
    running_ = false;
    failure_ = std::move(reason);
    for (auto& weak : tcp_)
      if (auto tcp = weak.lock()) {
        tcp->fail(ended_error());
        tcp->detach(true);
      }
    for (auto& weak : udp_)
      if (auto udp = weak.lock()) {
        // The error is set before the wake, so that a woken reader finds it.
        udp->error = ended_error();
        udp->detach();
        udp->post_wake();
      }
    tcp_.clear();
    udp_.clear();
    if (netif_added_) {
      // Removing the interface makes lwIP abort connections still bound to its address, so the
      // sockets are failed and detached first.
      netif_remove(&netif_);
      netif_added_ = false;
    }
    outbound_.clear();
    stream = stream_;
  }
  if (failure_) log().debug("tunnel ended: {}", failure_->debug());
  log().debug("tunnel figures: {}", figures().debug());
  stream->close();
  // Posted because the loops wait on this executor; the captured reference keeps the core alive
  // until then. The woken write loop sees running_ false and returns.
  asio::post(executor_, [self = shared_from_this()] {
    self->writer_wake_.notify();
    self->room_.notify();
  });
}

std::optional<PelorusError> TunnelCore::failure() const {
  lwip::CoreLock lock;
  return failure_;
}

TunnelFigures TunnelCore::figures() const {
  lwip::CoreLock lock;
  return figures_;
}

// Takes no lock, while stop() walks the same list under the core lock, so the caller must hold it.
void TunnelCore::add(const std::shared_ptr<TcpState>& tcp) {
  std::erase_if(tcp_, [](const auto& w) { return w.expired(); });
  tcp_.push_back(tcp);
}

void TunnelCore::add(const std::shared_ptr<UdpState>& udp) {
  std::erase_if(udp_, [](const auto& w) { return w.expired(); });
  udp_.push_back(udp);
}

err_t TunnelCore::output_ip6(netif* n, pbuf* p, const ip6_addr_t*) {
  return static_cast<TunnelCore*>(n->state)->output(p);
}

err_t TunnelCore::output_ip4(netif* n, pbuf* p, const ip4_addr_t*) {
  return static_cast<TunnelCore*>(n->state)->output(p);
}

// Each packet is copied once, into the batch the stream writes next. A packet the queue has no
// room for stays with lwIP (ERR_MEM), which sends it again once woken.
err_t TunnelCore::output(pbuf* p) {
  if (!running_) return ERR_IF;
  // The packet may be a chain of buffers, so its header is copied out to be read in one piece. A
  // short IPv4 packet fills less than the 40 bytes.
  std::uint8_t head[kIpv6HeaderLength];
  const u16_t head_length = pbuf_copy_partial(p, head, sizeof head, 0);
  // lwIP's own chatter (neighbour and multicast traffic) never leaves the tunnel.
  if (!packet_between(ByteView(head, head_length), host_, peer_)) return ERR_OK;
  // With 4,194,300 bytes queued, a 1500-byte segment would pass the 4,194,304 limit and is
  // refused, while a 60-byte acknowledgement is still taken, up to 4,456,448.
  const std::size_t after = outbound_.size() + p->tot_len;
  if (after > kOutboundLimit) {
    held_back_ = true;
    if (p->tot_len > kSmallPacket) {
      ++figures_.outbound_waits;
      return ERR_MEM;
    }
    if (after > kOutboundLimit + kSmallRoom) {
      ++figures_.outbound_dropped;
      return ERR_MEM;
    }
  }
  // The packet can be copied in pieces, each given by its offset and length. It stays lwIP's, so
  // the copying must be over when add() returns.
  outbound_.add(p->tot_len, [p](std::size_t offset, std::size_t n, std::uint8_t* to) {
    pbuf_copy_partial(p, to, static_cast<u16_t>(n), static_cast<u16_t>(offset));
  });
  figures_.outbound_peak = std::max(figures_.outbound_peak, outbound_.size());
  post_writer_wake();
  return ERR_OK;
}

// Applies the limits of output() ahead of time. Setting held_back_ on refusal matters: without it
// write_loop() would not call resume_held_back(), whose notify wakes those in wait_for_room().
bool TunnelCore::room_for(std::size_t bytes) {
  const std::size_t room = bytes <= kSmallPacket ? kOutboundLimit + kSmallRoom : kOutboundLimit;
  if (outbound_.size() + bytes <= room) return true;
  held_back_ = true;
  ++figures_.outbound_waits;
  return false;
}

asio::awaitable<void> TunnelCore::wait_for_room() { co_await room_.wait(); }

// The flag is cleared first so that output() can set it again, which ends the sending loop when
// the queue refills. The starting point moves on by one each time, so the same connection does not
// always go first: with three waiting and a turn of 4 the order is 1, 2, 0.
void TunnelCore::resume_held_back() {
  held_back_ = false;
  resuming_.clear();
  const u8_t index = netif_get_index(&netif_);
  // A connection with nothing unsent may still owe an acknowledgement that the queue turned away,
  // hence the test of TF_ACK_NOW.
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next)
    if (pcb->netif_idx == index && (pcb->unsent || (pcb->flags & TF_ACK_NOW))) resuming_.push_back(pcb);
  const std::size_t n = resuming_.size();
  for (std::size_t i = 0; i < n && !held_back_; ++i) tcp_output(resuming_[(resume_turn_ + i) % n]);
  ++resume_turn_;
  room_.notify();
}

// At most one wake is pending, however many packets are queued meanwhile. The flag is cleared
// before the notify, so a later packet posts a new one, and the weak reference keeps a pending
// wake from prolonging the core's life.
void TunnelCore::post_writer_wake() {
  if (writer_wake_posted_.exchange(true)) return;
  asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->writer_wake_posted_ = false;
      self->writer_wake_.notify();
    }
  });
}

asio::awaitable<void> TunnelCore::write_loop(std::shared_ptr<ReadWrite> stream) {
  auto self = shared_from_this();
  for (;;) {
    Bytes batch;
    bool running = true;
    {
      lwip::CoreLock lock;
      running = running_;
      // Taken under the lock but written outside it, so lwIP can go on queueing during the write.
      // Taking the batch is what makes room, so the resume check follows directly.
      batch = outbound_.take();
      if (running && held_back_ && outbound_.size() <= kResumeLevel) resume_held_back();
    }
    if (!running) co_return;
    if (batch.empty()) {
      // A packet queued since the lock was released is not missed: its wake is posted to this
      // executor, which one thread runs, so it comes after this coroutine has suspended.
      co_await writer_wake_.wait();
      continue;
    }
    try {
      if (framing_) {
        co_await framing_->write_records(batch);
      } else {
        co_await stream->write_all(batch);
      }
    } catch (const PelorusError& e) {
      stop(e);
      co_return;
    }
    lwip::CoreLock lock;
    outbound_.recycle(std::move(batch));
  }
}

asio::awaitable<void> TunnelCore::read_loop(std::shared_ptr<ReadWrite> stream) {
  auto self = shared_from_this();
  PacketFramer framer;
  try {
    for (;;) {
      const std::size_t n = co_await stream->read_some(framer.room());
      if (n == 0) {
        stop(PelorusError::socket(unexpected_eof()));
        co_return;
      }
      framer.commit(n);
      // Packet boundaries come from the IP lengths alone, so once next() throws on bytes that
      // begin no packet the stream cannot be picked up again, and the tunnel ends.
      deliver(framer);
    }
  } catch (const PelorusError& e) {
    stop(e);
  }
}

// Gives each noted value out once, so that a later connection on the same port does not inherit
// it.
std::optional<std::uint16_t> TunnelCore::take_peer_mss(std::uint16_t local_port) {
  const auto it = peer_mss_.find(local_port);
  if (it == peer_mss_.end()) return std::nullopt;
  const std::uint16_t mss = it->second;
  peer_mss_.erase(it);
  return mss;
}

void TunnelCore::drop(ByteView packet, const char* why) {
  ++figures_.inbound_dropped;
  // A peer's chatter should not flood the log: the first drops warn, the rest are debug events.
  if (drop_warnings_ < kDropWarnings) {
    ++drop_warnings_;
    log().warn("dropped a tunnel packet {} ({} bytes)", why, packet.size());
  } else {
    log().debug("dropped a tunnel packet {} ({} bytes)", why, packet.size());
  }
}

void TunnelCore::deliver(PacketFramer& framer) {
  // Decided once per read, so every packet cut in this call is handled alike.
  const bool lend = framer.live_blocks() <= kLentBlockLimit;
  lwip::CoreLock lock;
  while (auto packet = framer.next()) {
    if (!running_) return;
    if (!packet_between(*packet, peer_, host_)) {
      drop(*packet, "not between the tunnel's addresses");
      continue;
    }
    // An IPv6 packet can be 40 + 65,535 = 65,575 bytes long, more than a pbuf's 16-bit length can
    // hold.
    if (packet->size() > 0xFFFF) {
      drop(*packet, "too large for the stack");
      continue;
    }
    // Noted before lwIP sees the SYN, so the value is there when the connection is set up. A
    // repeated SYN overwrites its entry.
    if (const auto syn = syn_mss(*packet)) {
      if (peer_mss_.size() >= kPeerMssEntries) peer_mss_.clear();
      peer_mss_[syn->destination_port] = syn->mss;
    }
    // block() is asked for before the next call of next(), which may move on to another block.
    pbuf* p = lend ? lwip::lend_packet(*packet, framer.block()) : nullptr;
    if (!p) p = copied(*packet);
    if (!p) {
      log().warn("dropped a tunnel packet: out of memory");
      continue;
    }
    // On ERR_OK the pbuf belongs to lwIP; only a refused one is still ours to free.
    if (netif_.input(p, &netif_) != ERR_OK) pbuf_free(p);
  }
}

}  // namespace detail

// Parses the addresses only to check them; start() parses the same texts again and relies on this
// check when it dereferences the results.
TunnelAdapter::TunnelAdapter(ReadWritePtr stream, const std::string& host_address, const std::string& peer_address)
    : stream_(std::move(stream)), host_(host_address), peer_(peer_address) {
  auto host = parse_wire_address(host_.c_str());
  auto peer = parse_wire_address(peer_.c_str());
  if (!host) throw PelorusError(PelorusError::Kind::AddrParseError, "invalid IP address syntax");
  if (!peer) throw PelorusError(PelorusError::Kind::AddrParseError, "invalid IP address syntax");
  if (host->length != peer->length)
    throw PelorusError(PelorusError::Kind::AddrParseError, "tunnel addresses of different families");
}

TunnelAdapter::TunnelAdapter(TunnelAdapter&&) noexcept = default;
TunnelAdapter& TunnelAdapter::operator=(TunnelAdapter&&) noexcept = default;
TunnelAdapter::~TunnelAdapter() = default;

void TunnelAdapter::set_tcp_mss(std::uint16_t payload) { mss_ = payload; }

std::shared_ptr<TunnelHandle> TunnelAdapter::start() && {
  auto core = std::make_shared<detail::TunnelCore>(std::move(stream_), *parse_wire_address(host_.c_str()),
                                                   *parse_wire_address(peer_.c_str()), mss_);
  core->start();
  return std::make_shared<TunnelHandle>(std::move(core));
}

// This end is the client of the tunnel, so the client address becomes the host's. An MTU of 1500
// gives a payload of 1440.
TunnelAdapter create_software_tunnel(CdTunnel tunnel) {
  TunnelAdapter adapter(std::move(tunnel.stream), tunnel.info.client_address, tunnel.info.server_address);
  adapter.set_tcp_mss(segment_payload_limit(tunnel.info.mtu));
  return adapter;
}

TunnelAdapter create_software_tunnel(CoreDeviceProxy proxy) { return create_software_tunnel(std::move(proxy.tunnel)); }

TunnelHandle::TunnelHandle(std::shared_ptr<detail::TunnelCore> core) : core_(std::move(core)) {}
TunnelHandle::~TunnelHandle() { close(); }

void TunnelHandle::close() { core_->stop(std::nullopt); }

std::optional<PelorusError> TunnelHandle::failure() const { return core_->failure(); }

namespace {

std::string address_text(const WireAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.length == 4 ? AF_INET : AF_INET6, address.bytes, text, sizeof text);
  return text;
}

}  // namespace

std::string TunnelHandle::host_address() const { return address_text(core_->host_address()); }
std::string TunnelHandle::peer_address() const { return address_text(core_->peer_address()); }

// running_locked() leaves the locking to its caller.
bool TunnelHandle::running() const {
  lwip::CoreLock lock;
  return core_->running_locked();
}

TunnelFigures TunnelHandle::figures() const { return core_->figures(); }

std::string TunnelFigures::debug() const {
  return "TunnelFigures { inbound_dropped: " + std::to_string(inbound_dropped) +
         ", outbound_dropped: " + std::to_string(outbound_dropped) +
         ", outbound_waits: " + std::to_string(outbound_waits) + ", outbound_peak: " + std::to_string(outbound_peak) +
         " }";
}

}  // namespace pelorus::tunnel
