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
        Outcome<std::unique_ptr<Watch>> outcome =
            device_operation(*device->held, StopCheck::Yes, [](Operation& op) { return start(op, true); });
        if (!outcome.ok() || !*outcome.value) return nullptr;
        return new ValWatch{device->held, std::move(*outcome.value)};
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
  guarded([&] { watch->watch->close(*watch->held); }, [] {});
  delete watch;
}

}  // extern "C"
