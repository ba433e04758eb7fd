// The screen exports: screen size, orientation, key frames and screenshots.
#include "brindle_device.h"
#include "frame/readable.hpp"
#include "screen/display_stream.hpp"
#include "screen/screen_operations.hpp"

namespace brindle_device::screen {

using namespace frame;

namespace {

// A key frame or screenshot: the bytes, or null with the readable failure text through `err`.
template <class F>
std::uint8_t* bytes_export(BRDevice* device, std::size_t* length, char** err, F operation) {
  return guarded(
      [&]() -> std::uint8_t* {
        // Without `length` the caller couldn't learn the buffer's size, which it also needs to
        // free it, so a null one is refused before the device is touched.
        if (!device || !length) {
          set_error(err, kBadArguments);
          return nullptr;
        }
        Outcome<pelorus::Bytes> outcome = device_operation(*device->held, StopCheck::Yes, operation);
        if (!outcome.ok()) {
          set_error(err, readable(outcome.error));
          return nullptr;
        }
        // The buffer now belongs to the caller, who gives it back through br_bytes_free with this
        // same length.
        return c_bytes(*outcome.value, length);
      },
      [&]() -> std::uint8_t* {
        set_error(err, kUnexpected);
        return nullptr;
      });
}

}  // namespace
}  // namespace brindle_device::screen

using namespace brindle_device::screen;
using namespace brindle_device::frame;

extern "C" {

// A null device gives null and no JSON; other failures come back as a reply with "ok" false and
// the error text.
char* br_device_screen(BRDevice* device) {
  if (!device) return nullptr;
  return guarded(
      [&] {
        Outcome<ScreenSize> outcome = device_operation(*device->held, StopCheck::Yes, screen_operations().size);
        return c_string(outcome.ok() ? screen_reply(outcome.value->width, outcome.value->height)
                                     : failure(outcome.error));
      },
      [] { return c_string(failure(kUnexpected)); });
}

uint8_t br_device_way(BRDevice* device) {
  if (!device) return 0;
  return guarded(
      [&]() -> std::uint8_t {
        Outcome<std::uint8_t> outcome = device_operation(*device->held, StopCheck::No, screen_operations().way);
        // 0 means the orientation isn't known. A failed operation, a missing SpringBoard service
        // and a timeout all end up as this value, so callers can't tell them apart.
        return outcome.ok() ? *outcome.value : 0;
      },
      [] { return std::uint8_t{0}; });
}

uint8_t* br_device_keyframe(BRDevice* device, size_t* length, char** err) {
  return bytes_export(device, length, err, keyframe);
}

// Shares the keyframe export's path, so the rules for arguments, errors and freeing the buffer are
// the same.
uint8_t* br_device_screenshot(BRDevice* device, size_t* length, char** err) {
  return bytes_export(device, length, err, screenshot);
}

}  // extern "C"
