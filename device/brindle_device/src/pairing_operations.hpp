// What the pairing family (pairing listener; accept loop) offers the pairing exports.
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brindle_device.h"
#include "replies.hpp"

namespace brindle_device {

// The failure of one pairing attempt; incomplete for the failures after a code was shown.
struct NotPaired {
  NotPaired(std::string text, bool incomplete = false) : text(std::move(text)), incomplete(incomplete) {}
  std::string text;
  bool incomplete;
};

struct PairingCallbacks {
  BRCodeShown code_shown;
  BRNote note;  // may be null
  void* ctx;
};

class PairingListener {
 public:
  virtual ~PairingListener() = default;
  // One pairing attempt, on the call's own thread; the callbacks are called on it.
  virtual std::variant<PairedPhone, NotPaired> accept(const PairingCallbacks& callbacks) = 0;
  // From any thread: a waiting accept gives up.
  virtual void cancel() = 0;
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

struct PairingOperations {
  // OperationFailure with the text when the listener can't be made.
  std::function<Listening(ListenRequest request)> listen;
};

PairingOperations& pairing_operations();

}  // namespace brindle_device

struct BRPairing {
  std::unique_ptr<brindle_device::PairingListener> listener;
};
