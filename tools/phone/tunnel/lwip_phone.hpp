// The phone's side of a software tunnel played by a second lwIP interface in this process, for
// machines where no network namespace can be made: a tunnel whose host address is the phone's,
// with an echoing TCP listener and an echoing UDP port bound to its interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/read_write.hpp"
#include "tunnel/tunnel_core.hpp"

namespace tools::phone::tunnel {

class LwipPhone {
 public:
  // `stream` is the phone's end of the tunnel's stream.
  LwipPhone(pelorus::ReadWritePtr stream, const std::string& phone, const std::string& host, std::uint16_t tcp_port,
            std::uint16_t udp_port);

  ~LwipPhone();

 private:
  static err_t on_accept(void*, tcp_pcb* pcb, err_t err);

  static err_t on_recv(void*, tcp_pcb* pcb, pbuf* p, err_t);

  static void on_datagram(void*, udp_pcb* pcb, pbuf* p, const ip_addr_t* from, u16_t port);

  std::shared_ptr<pelorus::tunnel::detail::TunnelCore> core_;
  tcp_pcb* listener_ = nullptr;
  udp_pcb* udp_ = nullptr;
};

}  // namespace tools::phone::tunnel
