// The pairing listener: this computer as a RemotePairing pairable host on a TCP port, with its
// own runtime, its identity and host description made once, and the accept calls run on it.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brindle_device.h"
#include "frame/replies.hpp"
#include "frame/runtime.hpp"
#include "pairing/pairing_failures.hpp"
#include "remote_pairing/pairable_host_info.hpp"
#include "remote_pairing/rp_pairing_file.hpp"

namespace brindle_device::pairing {

struct PairingCallbacks {
  BRCodeShown code_shown;
  BRNote note;  // may be null
  void* ctx;
};

class PairingListener {
 public:
  PairingListener(std::unique_ptr<frame::Runtime> runtime, std::unique_ptr<asio::ip::tcp::acceptor> acceptor,
                  pelorus::remote_pairing::PairableHostInfo info, pelorus::remote_pairing::RpPairingFile identity,
                  std::optional<asio::ip::address> only);
  PairingListener(const PairingListener&) = delete;
  PairingListener& operator=(const PairingListener&) = delete;
  ~PairingListener();

  // One pairing attempt, on the call's own thread; the callbacks are called on it.
  std::variant<frame::PairedPhone, NotPaired> accept(const PairingCallbacks& callbacks);
  // From any thread: a waiting accept gives up.
  void cancel() { cancelled_ = true; }

 private:
  std::unique_ptr<frame::Runtime> runtime_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  const pelorus::remote_pairing::PairableHostInfo info_;
  const pelorus::remote_pairing::RpPairingFile identity_;  // never changed after listen: each exchange copies it
  const std::optional<asio::ip::address> only_;
  std::atomic<bool> cancelled_{false};
};

struct ListenRequest {
  std::string name, model, host;
  // A listening socket to take over, or -1.
  int descriptor = -1;
  std::optional<asio::ip::address> only_address;
};

struct Listening {
  std::unique_ptr<PairingListener> listener;
  std::uint16_t port = 0;
  std::string identifier;
  std::vector<std::pair<std::string, std::string>> txt;
};

// Opens the listener `request` asks for; OperationFailure with the listen texts when it can't.
Listening listen_for_pairing(ListenRequest request);

}  // namespace brindle_device::pairing

struct BRPairing {
  std::unique_ptr<brindle_device::pairing::PairingListener> listener;
};
