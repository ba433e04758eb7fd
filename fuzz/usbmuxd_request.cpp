// usbmuxd requests as the server side takes them in: a raw packet, then the request its body names.
#include "refusal.hpp"
#include "usbmuxd/raw_packet_intake.hpp"
#include "usbmuxd/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  const auto packet = usbmuxd::raw_packet_from_bytes(valtric::fuzz::input(data, size));
  if (!packet) return 0;
  valtric::fuzz::decode_or_refuse([&] { (void)usbmuxd::UsbmuxdServerRequest::decode(packet->plist); });
  return 0;
}
