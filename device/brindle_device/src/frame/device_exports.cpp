// The exports that keep and close a device, the stop byte, and freeing.
#include <cstdlib>
#include <string>

#include "brindle_device.h"
#include "frame/call_frame.hpp"
#include "frame/device_state.hpp"
#include "frame/lifetime.hpp"

namespace brindle_device::frame {
namespace {

constexpr const char* kVersion = "0.6.0";

// On the caller's thread, under the device lock.
template <class F>
void with_link(BRDevice* device, F change) {
  guarded(
      [&] {
        if (!device) return;
        auto lock = device->held->lock();
        change(device->held->link());
      },
      [] {});
}

asio::awaitable<void> close_link(Operation& op) {
  op.link.stop_byte = nullptr;
  co_await stop_stream(op);
}

}  // namespace
}  // namespace brindle_device::frame

using namespace brindle_device::frame;

extern "C" {

void br_device_close(BRDevice* device) {
  if (!device) return;
  guarded([&] { device_operation(*device->held, StopCheck::No, close_link); }, [] {});
  delete device;
}

void br_device_bare_inputs(BRDevice* device, bool bare) {
  with_link(device, [&](Link& link) { link.bare_inputs = bare; });
}

void br_device_stop_at(BRDevice* device, const uint8_t* stop) {
  with_link(device, [&](Link& link) { link.stop_byte = stop; });
}

char* br_device_alive(BRDevice* device) {
  if (!device) return nullptr;
  return guarded(
      [&] {
        Outcome<detail::Unit> outcome = device_operation(*device->held, StopCheck::No, alive_check);
        return c_string(outcome.ok() ? std::string("{\"ok\":true}") : failure(outcome.error));
      },
      [] { return c_string(failure(kUnexpected)); });
}

char* br_device_info(BRDevice* device) {
  if (!device) return nullptr;
  return guarded(
      [&] {
        auto lock = device->held->lock();
        return c_string(info_reply(device->held->link()));
      },
      [] { return c_string(failure(kUnexpected)); });
}

const char* br_device_version(void) { return kVersion; }

void br_flag_raise(uint8_t* stop) {
  if (stop) store_flag(stop, 1);
}

void br_flag_lower(uint8_t* stop) {
  if (stop) store_flag(stop, 0);
}

void br_string_free(char* text) { std::free(text); }

void br_bytes_free(uint8_t* bytes, size_t length) {
  if (bytes && length) std::free(bytes);
}

}  // extern "C"
