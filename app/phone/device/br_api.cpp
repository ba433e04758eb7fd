/*
 * Fills the table through which the phone side calls the device library, pointing each entry at
 * the matching C export. Callers of `library` share one table.
 */
#include "phone/device/br_api.hpp"

#include "brindle_device.h"

namespace valtric::phone::device {

std::shared_ptr<const BrApi> BrApi::library() {
  // The static is set up on the first call, once even when several threads arrive together.
  static const std::shared_ptr<const BrApi> table = [] {
    // An entry left out here stays an empty `std::function`, which throws `std::bad_function_call`
    // when called, so a new member of `BrApi` needs its line below.
    auto api = std::make_shared<BrApi>();
    api->deviceOpen = br_device_open;
    api->deviceClose = br_device_close;
    api->deviceBareInputs = br_device_bare_inputs;
    api->deviceStopAt = br_device_stop_at;
    api->deviceAlive = br_device_alive;
    api->deviceInfo = br_device_info;
    api->flagRaise = br_flag_raise;
    api->flagLower = br_flag_lower;
    api->deviceScreen = br_device_screen;
    api->deviceWay = br_device_way;
    api->deviceKeyframe = br_device_keyframe;
    api->deviceScreenshot = br_device_screenshot;
    api->watchOpen = val_watch_open;
    api->watchRead = val_watch_read;
    api->watchClose = val_watch_close;
    api->deviceTap = br_device_tap;
    api->deviceSwipe = br_device_swipe;
    api->devicePinch = br_device_pinch;
    api->deviceType = br_device_type;
    api->devicePaste = br_device_paste;
    api->deviceButton = br_device_button;
    api->deviceElements = br_device_elements;
    api->deviceLaunch = br_device_launch;
    api->deviceActivate = br_device_activate;
    api->deviceInstall = br_device_install;
    api->appChecked = br_app_checked;
    api->pairingListen = br_pairing_listen;
    api->pairingListenOn = br_pairing_listen_on;
    api->pairingAccept = br_pairing_accept;
    api->pairingCancel = br_pairing_cancel;
    api->pairingFree = br_pairing_free;
    api->pairingRecognizes = br_pairing_recognizes;
    // Memory from the exports above goes back through these two, to the library that allocated it.
    api->stringFree = br_string_free;
    api->bytesFree = br_bytes_free;
    return api;
  }();
  // The table is handed out as const, so no caller can swap an entry for the others.
  return table;
}

}  // namespace valtric::phone::device
