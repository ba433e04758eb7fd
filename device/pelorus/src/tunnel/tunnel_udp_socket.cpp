#include <asio/post.hpp>

#include "core/log.hpp"
#include "tunnel/software_tunnel.hpp"
#include "tunnel/tunnel_core.hpp"

namespace pelorus::tunnel {
namespace detail {
namespace {

// Datagrams wait for their reader up to these bounds; newer ones are dropped beyond them.
constexpr std::size_t kQueueDatagrams = 1024;
constexpr std::size_t kQueueBytes = 8u << 20;

void on_udp_recv(void* arg, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t port) {
  auto* s = static_cast<UdpState*>(arg);
  if (!s || s->queue.size() >= kQueueDatagrams || s->queued_bytes + p->tot_len > kQueueBytes) {
    if (s) ++s->dropped;
    pbuf_free(p);
    return;
  }
  Datagram datagram{Bytes(p->tot_len), port};
  pbuf_copy_partial(p, datagram.payload.data(), p->tot_len, 0);
  pbuf_free(p);
  s->queued_bytes += datagram.payload.size();
  s->queue.push_back(std::move(datagram));
  s->post_wake();
}

}  // namespace

UdpState::UdpState(std::shared_ptr<TunnelCore> t, asio::any_io_executor ex)
    : tunnel(std::move(t)), executor(ex), wake(ex) {}

void UdpState::post_wake() {
  asio::post(executor, [weak = weak_from_this()] {
    if (auto s = weak.lock()) s->wake.notify();
  });
}

void UdpState::detach() {
  if (!pcb) return;
  udp_recv(pcb, nullptr, nullptr);
  udp_remove(pcb);
  pcb = nullptr;
}

}  // namespace detail

std::unique_ptr<TunnelUdpSocket> TunnelHandle::bind_udp(std::uint16_t local_port) {
  auto state = std::make_shared<detail::UdpState>(core_, core_->executor());
  lwip::CoreLock lock;
  if (!core_->running_locked()) throw PelorusError::socket(detail::TunnelCore::ended_error());
  udp_pcb* pcb = udp_new_ip_type(IP_GET_TYPE(&core_->host_ip()));
  if (!pcb) throw PelorusError::socket(lwip::os_error(ENOBUFS));
  udp_bind_netif(pcb, core_->interface());
  const err_t err = udp_bind(pcb, &core_->host_ip(), local_port);
  if (err != ERR_OK) {
    udp_remove(pcb);
    throw PelorusError::socket(lwip::io_error(err, false));
  }
  state->pcb = pcb;
  state->local_port = pcb->local_port;
  udp_recv(pcb, &detail::on_udp_recv, state.get());
  core_->add(state);
  return std::make_unique<TunnelUdpSocket>(std::move(state));
}

TunnelUdpSocket::TunnelUdpSocket(std::shared_ptr<detail::UdpState> state) : state_(std::move(state)) {}

TunnelUdpSocket::~TunnelUdpSocket() {
  lwip::CoreLock lock;
  state_->detach();
}

std::uint16_t TunnelUdpSocket::local_port() const { return state_->local_port; }

std::size_t TunnelUdpSocket::dropped() const {
  lwip::CoreLock lock;
  return state_->dropped;
}

asio::awaitable<void> TunnelUdpSocket::send_to(ByteView payload, std::uint16_t peer_port) {
  if (payload.size() > 0xFFFF - 8) throw PelorusError::socket(lwip::os_error(EMSGSIZE));
  // Room for the datagram with its headers, fragments' included.
  const std::size_t bytes = payload.size() + 48 + 48 * (payload.size() / 1232);
  for (;;) {
    {
      lwip::CoreLock lock;
      detail::UdpState& s = *state_;
      if (s.error) throw PelorusError::socket(s.error);
      if (!s.pcb) throw PelorusError::socket(lwip::os_error(ENOTCONN));
      if (s.tunnel->room_for(bytes)) {
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(payload.size()), PBUF_RAM);
        if (!p) throw PelorusError::socket(lwip::os_error(ENOBUFS));
        pbuf_take(p, payload.data(), static_cast<u16_t>(payload.size()));
        const err_t err = udp_sendto(s.pcb, p, &s.tunnel->peer_ip(), peer_port);
        pbuf_free(p);
        if (err != ERR_OK) throw PelorusError::socket(lwip::io_error(err, false));
        co_return;
      }
    }
    co_await state_->tunnel->wait_for_room();
  }
}

std::optional<Datagram> TunnelUdpSocket::try_receive() {
  lwip::CoreLock lock;
  detail::UdpState& s = *state_;
  if (!s.queue.empty()) {
    Datagram d = std::move(s.queue.front());
    s.queue.pop_front();
    s.queued_bytes -= d.payload.size();
    return d;
  }
  if (s.error) throw PelorusError::socket(s.error);
  if (!s.pcb) throw PelorusError::socket(lwip::os_error(ENOTCONN));
  return std::nullopt;
}

asio::awaitable<Datagram> TunnelUdpSocket::receive() {
  for (;;) {
    if (std::optional<Datagram> d = try_receive()) co_return std::move(*d);
    co_await state_->wake.wait();
  }
}

}  // namespace pelorus::tunnel
