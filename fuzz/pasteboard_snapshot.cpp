// The phone's pasteboard reports: items, their representations and promised payloads.
#include "plist/codec.hpp"
#include "refusal.hpp"
#include "services/hid/pasteboard_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  // One handler covers both steps: bytes that are no property list never reach from_message, and
  // the three accessors run only once from_message has returned a snapshot.
  valtric::fuzz::decode_or_refuse<plist::Error>([&] {
    const plist::Value reply = plist::from_bytes(valtric::fuzz::input(data, size));
    const auto snapshot = services::hid::PasteboardSnapshot::from_message(reply);
    (void)snapshot.promised_items();
    (void)snapshot.text();
    (void)snapshot.image();
  });
  return 0;
}
