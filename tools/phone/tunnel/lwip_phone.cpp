/*
 * Brings up a software tunnel end and hangs a TCP and a UDP echo on its interface. The constructor
 * starts the core, then sets up both pcbs under the lwIP core lock. From then on lwIP drives the
 * static callbacks, which keep no state of their own and answer on the pcb they are handed.
 */
#include "tools/phone/tunnel/lwip_phone.hpp"

#include <optional>

#include "tunnel/software_tunnel.hpp"

namespace tools::phone::tunnel {

LwipPhone::LwipPhone(pelorus::ReadWritePtr stream, const std::string& phone, const std::string& host,
                     std::uint16_t tcp_port, std::uint16_t udp_port) {
  auto phone_address = pelorus::tunnel::parse_wire_address(phone.c_str());
  auto host_address = pelorus::tunnel::parse_wire_address(host.c_str());
  core_ = std::make_shared<pelorus::tunnel::detail::TunnelCore>(std::move(stream), *phone_address, *host_address, 1440);
  core_->start();
  pelorus::tunnel::lwip::CoreLock lock;
  listener_ = tcp_new_ip_type(IPADDR_TYPE_ANY);
  tcp_bind_netif(listener_, core_->interface());
  tcp_bind(listener_, &core_->host_ip(), tcp_port);
  // tcp_listen frees the pcb it is given and returns another, so the member must take the result.
  listener_ = tcp_listen(listener_);
  tcp_accept(listener_, &LwipPhone::on_accept);
  udp_ = udp_new_ip_type(IPADDR_TYPE_ANY);
  udp_bind_netif(udp_, core_->interface());
  udp_bind(udp_, &core_->host_ip(), udp_port);
  udp_recv(udp_, &LwipPhone::on_datagram, nullptr);
}

LwipPhone::~LwipPhone() {
  {
    // Both pcbs are bound to the core's interface, so they go before the core stops.
    pelorus::tunnel::lwip::CoreLock lock;
    tcp_close(listener_);
    udp_remove(udp_);
  }
  core_->stop(std::nullopt);
}

err_t LwipPhone::on_accept(void*, tcp_pcb* pcb, err_t err) {
  if (err != ERR_OK || !pcb) return ERR_VAL;
  tcp_recv(pcb, &LwipPhone::on_recv);
  return ERR_OK;
}

// The ERR_MEM path must not free `p`: lwIP keeps a refused pbuf and delivers it again.
err_t LwipPhone::on_recv(void*, tcp_pcb* pcb, pbuf* p, err_t) {
  if (!p) {
    tcp_close(pcb);
    return ERR_OK;
  }
  // Echo only what fits; refused data comes back once acknowledgements made room.
  if (tcp_sndbuf(pcb) < p->tot_len || tcp_sndqueuelen(pcb) + pbuf_clen(p) >= TCP_SND_QUEUELEN) return ERR_MEM;
  // Copying is needed because the chain is freed below, while sent data must last until it is
  // acknowledged.
  for (pbuf* q = p; q; q = q->next) tcp_write(pcb, q->payload, q->len, TCP_WRITE_FLAG_COPY);
  tcp_recved(pcb, p->tot_len);
  tcp_output(pcb);
  pbuf_free(p);
  return ERR_OK;
}

void LwipPhone::on_datagram(void*, udp_pcb* pcb, pbuf* p, const ip_addr_t* from, u16_t port) {
  // udp_sendto leaves the pbuf with its caller, so it is still ours to free.
  udp_sendto(pcb, p, from, port);
  pbuf_free(p);
}

}  // namespace tools::phone::tunnel
