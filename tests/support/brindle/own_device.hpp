// Devices of the tests' own for the device control library: a handle around a Link the test
// builds, on a runtime of its own, with no phone behind it; and the family operations a test puts
// in place of the library's for as long as it runs.
//
//   OwnDevice device;                       // or OwnDevice device(link);
//   Replaced screen(brindle_device::screen_operations());
//   screen->size = [](Operation&) -> asio::awaitable<ScreenSize> { co_return ScreenSize{3, 4}; };
//   EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":3,"height":4})");
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "brindle_device.h"
#include "frame/held.hpp"
#include "library_text.hpp"
#include "frame/lifetime.hpp"
#include "frame/runtime.hpp"

namespace brindle_device::testing {

// An open device handle over `link`; closed (br_device_close) when the test ends.
class OwnDevice {
 public:
  explicit OwnDevice(frame::Link link = {}) {
    auto started = frame::Runtime::start();
    if (auto* text = std::get_if<std::string>(&started)) throw std::runtime_error("no runtime: " + *text);
    handle_ = new BRDevice{
        std::make_shared<frame::Held>(std::move(std::get<std::unique_ptr<frame::Runtime>>(started)), std::move(link))};
    frame::register_open(handle_->held);
  }
  ~OwnDevice() { br_device_close(handle_); }
  OwnDevice(const OwnDevice&) = delete;
  OwnDevice& operator=(const OwnDevice&) = delete;

  operator BRDevice*() const { return handle_; }
  frame::Held& held() const { return *handle_->held; }
  std::shared_ptr<frame::Held> shared() const { return handle_->held; }
  std::weak_ptr<frame::Held> weak() const { return handle_->held; }
  // The Link, read under the device lock.
  template <class F>
  auto with_link(F read) const {
    auto lock = held().lock();
    return read(held().link());
  }

 private:
  BRDevice* handle_;
};

// Runs `work` (an awaitable) on the device's runtime and waits for it.
template <class F>
auto on_runtime(frame::Held& held, F work) {
  return asio::co_spawn(held.runtime().context(), work(), asio::use_future).get();
}

// Waits (briefly, on the real clock: the library's threads run on it) until `done` holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A family's operations (or one operation), put back as they were when the test ends.
template <class Operations>
class Replaced {
 public:
  explicit Replaced(Operations& operations) : operations_(operations), saved_(operations) {}
  ~Replaced() { operations_ = saved_; }
  Replaced(const Replaced&) = delete;
  Replaced& operator=(const Replaced&) = delete;
  Operations* operator->() { return &operations_; }
  Operations& operator*() { return operations_; }

 private:
  Operations& operations_;
  Operations saved_;
};

}  // namespace brindle_device::testing
