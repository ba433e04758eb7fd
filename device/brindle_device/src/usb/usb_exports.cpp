// Opening a device attached by USB.
#include "brindle_device.h"
#include "core/utf8.hpp"
#include "frame/call_frame.hpp"
#include "usb/usb_operations.hpp"

using namespace brindle_device::usb;
using namespace brindle_device::frame;

extern "C" {

// A null `udid` asks for the only phone attached; text that is not UTF-8 is refused before
// anything is opened.
BRDevice* br_device_open_usb(const char* udid, char** err) {
  return guarded(
      [&]() -> BRDevice* {
        if (udid && !pelorus::valid_utf8(udid)) {
          set_error(err, kBadArguments);
          return nullptr;
        }
        std::optional<std::string> wanted;
        if (udid) wanted = udid;
        // The connect operation takes the UDID by reference, so the lambda keeps its own copy for
        // it.
        return open_device([wanted](Opening& opening) { return usb_operations().connect(opening, wanted); }, err);
      },
      [&]() -> BRDevice* {
        set_error(err, kUnexpected);
        return nullptr;
      });
}

}  // extern "C"
