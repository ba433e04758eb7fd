// The exports that open a device over the network.
#include "brindle_device.h"
#include "core/utf8.hpp"
#include "frame/call_frame.hpp"
#include "network/network_open.hpp"

namespace brindle_device::network {

using namespace frame;

namespace {

bool utf8(const char* text) { return pelorus::valid_utf8(text); }

BRDevice* open_with(const char* host, std::uint16_t port, const std::uint8_t* pairing, std::size_t length,
                    Signer signer, char** err) {
  return guarded(
      [&]() -> BRDevice* {
        if (!host || !pairing || !utf8(host)) {
          set_error(err, kBadArguments);
          return nullptr;
        }
        return open_device(network_connection(host, port, pelorus::Bytes(pairing, pairing + length), signer), err);
      },
      [&]() -> BRDevice* {
        set_error(err, kUnexpected);
        return nullptr;
      });
}

}  // namespace
}  // namespace brindle_device::network

using namespace brindle_device::network;
using namespace brindle_device::frame;

extern "C" {

BRDevice* br_device_open(const char* host, uint16_t port, const uint8_t* pairing, size_t pairing_length, char** err) {
  return open_with(host, port, pairing, pairing_length, {}, err);
}

BRDevice* br_device_open_signed(const char* host, uint16_t port, const uint8_t* pairing, size_t pairing_length,
                                BRSigner signer, void* signer_ctx, char** err) {
  if (!signer) {
    guarded([&] { set_error(err, kBadArguments); }, [] {});
    return nullptr;
  }
  return open_with(host, port, pairing, pairing_length, {signer, signer_ctx}, err);
}

}  // extern "C"
