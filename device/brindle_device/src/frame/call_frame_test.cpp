// The call frame: where an operation runs, the device lock, the stop check, faults, and the
// form in which each export answers a failed operation.
#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "screen/screen_operations.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "usb/usb_open.hpp"
#include "usb/usb_operations.hpp"

namespace brindle_device::frame {

using namespace usb;

using namespace screen;

namespace {

using testing::OwnDevice;
using testing::Replaced;
using testing::take;

std::size_t stack_size_here() {
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(CallFrame, RunsTheOperationOnTheDeviceWorkerWhileAFreshThreadHoldsTheLock) {
  OwnDevice device;
  Replaced screen(screen_operations());
  const std::thread::id caller = std::this_thread::get_id();
  bool on_worker = false, on_caller = true, locked_meanwhile = false, refused_on_worker = false;
  std::size_t worker_stack = 0;
  Held* held = &device.held();
  screen->size = [&](Operation& op) -> asio::awaitable<ScreenSize> {
    on_worker = op.runtime.on_worker();
    on_caller = std::this_thread::get_id() == caller;
    worker_stack = stack_size_here();
    std::thread([&] { locked_meanwhile = !held->try_lock().owns_lock(); }).join();
    try {
      held->lock();
    } catch (const std::logic_error&) {
      refused_on_worker = true;
    }
    co_return ScreenSize{1170, 2532};
  };
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":1170,"height":2532})");
  EXPECT_TRUE(on_worker);
  EXPECT_FALSE(on_caller);
  EXPECT_TRUE(locked_meanwhile) << "the frame's thread holds the device lock for the whole operation";
  EXPECT_TRUE(refused_on_worker) << "the device lock is never taken on the worker";
  EXPECT_EQ(worker_stack, kThreadStack);
  EXPECT_TRUE(device.held().try_lock().owns_lock()) << "the lock is released once the call returned";
}

TEST(CallFrame, EveryThreadOfTheFrameHasAnEightMebibyteStack) {
  const Outcome<std::size_t> outcome = on_fresh_thread([] { return stack_size_here(); });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome.value, 8u * 1024 * 1024);
}

TEST(CallFrame, AFaultInsideAnOperationIsAnsweredAndTheDeviceStaysUsable) {
  OwnDevice device;
  Replaced screen(screen_operations());
  int calls = 0;
  screen->size = [&](Operation&) -> asio::awaitable<ScreenSize> {
    ++calls;
    if (calls == 1) throw std::runtime_error("a dependency broke");
    if (calls == 2) throw 42;
    if (calls == 3) throw pelorus::PelorusError(pelorus::PelorusError::Kind::ServiceNotFound);
    if (calls == 4) throw OperationFailure("displays: none");
    co_return ScreenSize{1, 2};
  };
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":false,"error":"the library failed unexpectedly"})");
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":false,"error":"the library failed unexpectedly"})");
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":false,"error":"service not found"})");
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":false,"error":"displays: none"})");
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":1,"height":2})");
}

TEST(CallFrame, ARaisedStopByteStopsTheOperationsThatCheckItButNotTheAliveCheck) {
  OwnDevice device;
  Replaced screen(screen_operations());
  int asked = 0;
  screen->size = [&](Operation&) -> asio::awaitable<ScreenSize> {
    ++asked;
    co_return ScreenSize{1, 2};
  };
  screen->way = [&](Operation&) -> asio::awaitable<std::uint8_t> { co_return 3; };
  std::uint8_t stop = 0;
  br_device_stop_at(device, &stop);
  br_flag_raise(&stop);
  const std::string stopped =
      R"x({"ok":false,"error":"stopped: told to stop where it was (the device was switched off or let go of, or whoever asked left)"})x";
  EXPECT_EQ(take(br_device_screen(device)), stopped);
  EXPECT_EQ(asked, 0);
  // The alive check and the orientation never look at it: the alive check still asks the device.
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":false,"error":"no service to ask"})");
  EXPECT_EQ(br_device_way(device), 3);
  br_flag_lower(&stop);
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":1,"height":2})");
  // Cleared, the byte is no longer read.
  br_device_stop_at(device, nullptr);
  br_flag_raise(&stop);
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":1,"height":2})");
}

TEST(CallFrame, AThreadThatCannotStartIsReportedWithTheSystemsWords) {
  OwnDevice device;
  Replaced screen(screen_operations());
  screen->size = [&](Operation&) -> asio::awaitable<ScreenSize> { co_return ScreenSize{1, 2}; };
  const ThreadCreator saved = thread_creator();
  thread_creator() = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  const std::string screen_reply = take(br_device_screen(device));
  const std::string tap_reply = take(br_device_tap(device, 0.5, 0.5));
  char* err = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(br_device_keyframe(device, &length, &err), nullptr);
  const std::string keyframe_error = take(err);
  thread_creator() = saved;
  EXPECT_EQ(screen_reply, R"({"ok":false,"error":"no thread: Resource temporarily unavailable"})");
  // The input family answers a failure of the frame itself as a failure, not as an invalid input.
  EXPECT_EQ(tap_reply, R"({"ok":false,"error":"no thread: Resource temporarily unavailable"})");
  EXPECT_EQ(keyframe_error, "no thread: Resource temporarily unavailable");
}

TEST(CallFrame, ACallerWaitsForTheOperationBeforeIt) {
  OwnDevice device;
  Replaced screen(screen_operations());
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  screen->size = [&](Operation&) -> asio::awaitable<ScreenSize> {
    most = std::max(most.load(), ++running);
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
    --running;
    co_return ScreenSize{1, 2};
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { take(br_device_screen(device)); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(most, 1) << "one operation per device at a time";
}

// A failed operation is never answered with success; each export gives it in its own form. The
// device has nothing behind it, so every operation fails at its first step.
TEST(CallFrame, EachExportAnswersAFailedOperationInItsOwnForm) {
  Replaced usb(usb_operations());
  usb->connect = [](Opening& opening, const std::optional<std::string>& udid) {
    return connect_usb(opening, udid, pelorus::usbmuxd::UsbmuxdAddr::unix_socket("/nonexistent/usbmuxd"));
  };

  OwnDevice device;
  char* err = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":false,"error":"device info service: ServiceNotFound"})");
  EXPECT_EQ(br_device_way(device), 0);
  EXPECT_EQ(br_device_keyframe(device, &length, &err), nullptr);
  EXPECT_EQ(take(err), "display service: ServiceNotFound");
  EXPECT_EQ(val_watch_open(device), nullptr);
  const std::string no_stream = R"({"ok":false,"invalid":true,"error":"display service: ServiceNotFound"})";
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)), no_stream);
  EXPECT_EQ(take(br_device_button(device, "spotlight")), no_stream);
  EXPECT_EQ(take(br_device_pinch(device, 300, 0.5, 0.5, 2, 10)),
            R"({"ok":false,"invalid":true,"error":"the device didn't say its screen's size, which a turn needs: )"
            R"(pinch without one, or try again"})");
  EXPECT_EQ(take(br_device_elements(device, 5)), R"({"ok":false,"error":"no accessibility service on this device"})");
  EXPECT_EQ(take(br_device_launch(device, "com.example")), R"({"ok":false,"error":"app service: ServiceNotFound"})");
  EXPECT_EQ(take(br_app_checked("/nowhere.ipa")),
            R"x({"ok":false,"invalid":true,"error":"/nowhere.ipa: No such file or directory (os error 2)"})x");
  err = nullptr;
  EXPECT_EQ(br_device_open_usb(nullptr, &err), nullptr);
  const std::string usb_error = take(err);
  EXPECT_TRUE(usb_error.starts_with("usbmuxd: Socket(")) << usb_error;
}

}  // namespace
}  // namespace brindle_device::frame
