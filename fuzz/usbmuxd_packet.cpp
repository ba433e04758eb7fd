// usbmuxd replies as the client reads them: the 16-byte header and a property-list body, and the
// device list inside.
#include "refusal.hpp"
#include "stream_input.hpp"
#include "usbmuxd/list_devices_response.hpp"
#include "usbmuxd/raw_packet.hpp"
#include "usbmuxd/usbmuxd_connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  (void)usbmuxd::decode_raw_packet(valtric::fuzz::input(data, size));
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      usbmuxd::UsbmuxdConnection connection(std::move(stream), 0);
      for (;;) {
        const plist::Dictionary reply = co_await connection.read_plist();
        (void)usbmuxd::ListDevicesResponse::from_value(reply);
      }
    });
  });
  return 0;
}
