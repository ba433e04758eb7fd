// What the canvas tests set up around a canvas: a device session over the scripted library, a
// stream that stays silent while the test hands in the pictures, and the canvas's end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/bytes.hpp"
#include "phone/device/device_session.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::testing {

inline std::shared_ptr<device::DeviceSession> scriptedSession(ScriptedLibrary& library) {
  return std::make_shared<device::DeviceSession>(
      "fd00::1", 49152, [] { return base::Bytes{1}; }, library.api());
}

// The live stream reads nothing: pictures come from the test.
inline void silentStream(ScriptedLibrary& library) {
  library.setRead([](void*, device::BrApi::Frame) -> std::int32_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  });
}

// Ends `canvas`, when there is one, and waits until its feed and its queue are done, so nothing it
// started outlives the test's fakes.
inline void endCanvas(std::shared_ptr<viewer::PhoneCanvas>& canvas) {
  if (canvas) {
    canvas->end("test over");
    canvas->feed().join();
    canvas->queue().sync([] {});
  }
  canvas.reset();
}

}  // namespace valtric::phone::testing
