// The live screen watch exports.
#include "brindle_device.h"
#include "watch/watch.hpp"

using namespace brindle_device::frame;
using namespace brindle_device::watch;

extern "C" {

ValWatch* val_watch_open(BRDevice* device) {
  if (!device) return nullptr;
  return guarded(
      [&]() -> ValWatch* {
        // Raised from the start: a new watch can hand out nothing before a key frame.
        KeyWanted key_wanted = std::make_shared<std::atomic<bool>>(true);
        auto started = Watch::start(*device->held, true, key_wanted);
        auto* watch = std::get_if<std::unique_ptr<Watch>>(&started);
        // The failure text is dropped here, so the caller learns only that there is no watch.
        if (!watch) return nullptr;
        // start was given a copy of the pointer, so after this move the handle still shares one
        // flag with the watch.
        return new ValWatch{device->held, std::move(*watch), std::move(key_wanted)};
      },
      []() -> ValWatch* { return nullptr; });
}

int32_t val_watch_read(ValWatch* watch, void* ctx, ValFrame frame) {
  // A null callback would be called: the read fails instead.
  if (!watch || !frame) return -1;
  return guarded([&] { return watch->watch->read(watch->held, ctx, frame); }, [] { return std::int32_t{-1}; });
}

void val_watch_close(ValWatch* watch) {
  if (!watch) return;
  // Closing needs both the watch and the held device state, so the handle is deleted only
  // afterwards.
  guarded([&] { watch->watch->close(*watch->held); }, [] {});
  delete watch;
}

}  // extern "C"
