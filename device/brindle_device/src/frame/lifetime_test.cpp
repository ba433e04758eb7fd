// The device handle's life: the reaper of unused streams, closing, the information reply and the
// alive check's limit.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "core/streams.hpp"
#include "frame/device_state.hpp"
#include "frame/opening.hpp"
#include "screen/screen_operations.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/pelorus/python.hpp"

namespace brindle_device::frame {

using namespace screen;

namespace {

using testing::eventually;
using testing::on_runtime;
using testing::OwnDevice;
using testing::Replaced;
using testing::take;
using namespace std::chrono_literals;

// The limits of the device's lifetime, put back when the test ends.
class ShortLimits {
 public:
  ShortLimits() : saved_(limits()) {}
  ~ShortLimits() { limits() = saved_; }

 private:
  Limits saved_;
};

// A stream that knows only the phone's feedback port, by which a test tells streams apart.
Stream stream_with_port(std::uint16_t port) {
  Stream stream;
  stream.feedback_port = port;
  return stream;
}

class StreamStops : public ::testing::Test {
 protected:
  void SetUp() override {
    *stops = [this](Operation&, Stream stream) -> asio::awaitable<void> {
      stopped.push_back(stream.feedback_port.value_or(0));
      co_return;
    };
  }

  Replaced<ScreenOperations> screen{screen_operations()};
  Replaced<StreamStop> stops{stream_stop()};
  ShortLimits saved;
  std::vector<std::uint16_t> stopped;
};

TEST_F(StreamStops, TheReaperStopsAStreamUnusedForFiveSecondsThatNoWatchOwns) {
  OwnDevice device;
  struct Case {
    const char* name;
    std::chrono::milliseconds unused;
    bool watched;
    bool stops;
  } cases[] = {
      {"used 4.9 s ago", 4900ms, false, false},
      {"used 5.0 s ago", 5000ms, false, true},
      {"used a minute ago", 60'000ms, false, true},
      {"watched, used a minute ago", 60'000ms, true, false},
  };
  for (const Case& c : cases) {
    const Clock::time_point now = Clock::now();
    device.with_link([&](Link& link) {
      link.stream = stream_with_port(50002);
      link.watched = c.watched;
      link.last_used = now - c.unused;
      link.last_stream_stop.reset();
      return 0;
    });
    stopped.clear();
    reap_round(device.held(), now);
    EXPECT_EQ(stopped.size(), c.stops ? 1u : 0u) << c.name;
    device.with_link([&](Link& link) {
      EXPECT_EQ(link.stream.has_value(), !c.stops) << c.name;
      EXPECT_EQ(link.last_stream_stop.has_value(), c.stops) << c.name;
      return 0;
    });
  }
}

TEST_F(StreamStops, TheReaperWakesOnItsOwnAndEndsWithItsDevice) {
  limits().reaper_round = 20ms;
  limits().idle_stream = 60ms;
  std::weak_ptr<Held> weak;
  {
    Link link;
    link.stream = stream_with_port(50003);
    OwnDevice device(std::move(link));
    watch_idle_stream(device.shared());
    weak = device.weak();
    EXPECT_TRUE(eventually([&] { return device.with_link([](Link& l) { return !l.stream; }); }));
  }
  EXPECT_EQ(stopped, std::vector<std::uint16_t>{50003});
  // The reaper held only a weak reference: the closed device is gone.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST_F(StreamStops, ClosingWaitsForTheRunningOperationThenStopsTheStream) {
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  std::atomic<bool> began{false};
  screen->size = [&](Operation&) -> asio::awaitable<ScreenSize> {
    began = true;
    asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
    co_await pause.async_wait(asio::use_awaitable);
    note("operation ended");
    co_return ScreenSize{1, 1};
  };
  *stops = [&](Operation& op, Stream) -> asio::awaitable<void> {
    note(op.link.stop_byte ? "stopped with the stop byte kept" : "stopped");
    co_return;
  };
  Link link;
  link.stream = Stream{};
  auto* device = new testing::OwnDevice(std::move(link));
  std::uint8_t stop = 0;
  br_device_stop_at(*device, &stop);
  std::thread asker([&] { take(br_device_screen(*device)); });
  ASSERT_TRUE(eventually([&] { return began.load(); }));
  delete device;  // br_device_close
  note("closed");
  asker.join();
  EXPECT_EQ(order, (std::vector<std::string>{"operation ended", "stopped", "closed"}));
}

TEST(DeviceInfo, ReportsTimingsServicesAndTheStreamExactly) {
  Link link;
  link.verified_ms = 12;
  link.tunnel_ms = 40;
  link.rsd_ms = 41;
  for (const char* name : {"com.apple.coredevice.hid.universalhidservice", "com.apple.coredevice.screencaptureservice",
                           "com.apple.coredevice.appservice"})
    link.services.services[name].port = 50000;
  OwnDevice device(std::move(link));
  const std::string without_stream = take(br_device_info(device));
  EXPECT_EQ(without_stream,
            R"({"ok":true,"verifiedMs":12,"tunnelMs":40,"rsdMs":41,"services":3,)"
            R"("has":{"hid":true,"display":false,"screenshot":true,"accessibility":false},)"
            R"("stream":{"running":false,"starts":0,"keyframesAsked":0,"keyframesAnswered":0,"feedbackPort":null}})");
  device.with_link([](Link& l) {
    l.stream = Stream{};
    l.starts = 2;
    l.keyframes_asked = 5;
    l.keyframes_answered = 4;
    return 0;
  });
  const std::string without_port = take(br_device_info(device));
  device.with_link([](Link& l) { return l.stream->feedback_port = 50002; });
  const std::string with_port = take(br_device_info(device));
  EXPECT_TRUE(with_port.ends_with(
      R"("stream":{"running":true,"starts":2,"keyframesAsked":5,"keyframesAnswered":4,"feedbackPort":50002}})"))
      << with_port;
  const std::string lines = without_stream + "\n" + without_port + "\n" + with_port + "\n";
  const pelorus::Bytes out = pelorus::testing::run_python(R"(
import json, sys
for line in open(sys.argv[1]).read().splitlines():
    v = json.loads(line)
    assert list(v) == ['ok', 'verifiedMs', 'tunnelMs', 'rsdMs', 'services', 'has', 'stream'], list(v)
    assert list(v['has']) == ['hid', 'display', 'screenshot', 'accessibility']
    print(v['stream']['running'], v['stream']['feedbackPort'], v['services'])
)",
                                                          pelorus::as_bytes(lines));
  EXPECT_EQ(std::string(out.begin(), out.end()), "False None 3\nTrue None 3\nTrue 50002 3\n");
}

TEST(AliveCheck, GivesUpOnATunnelThatNeverAnswersWithinItsLimit) {
  ShortLimits saved;
  limits().alive = 150ms;
  OwnDevice device;
  // A tunnel whose far end takes the packets and never answers.
  pelorus::ReadWritePtr far_end;
  on_runtime(device.held(), [&]() -> asio::awaitable<void> {
    auto [near_end, phone_end] = pelorus::make_pipe_pair(co_await asio::this_coro::executor, 1 << 20);
    far_end = std::move(phone_end);
    pelorus::tunnel::TunnelAdapter adapter(std::move(near_end), "fd00::2", "fd00::1");
    adapter.set_tcp_mss(1220);
    device.held().link().tunnel = std::move(adapter).start();
    device.held().link().services.services["com.apple.coredevice.appservice"].port = 49152;
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":false,"error":"timed out"})");
  EXPECT_LT(Clock::now() - start, 2s);
  on_runtime(device.held(), [&]() -> asio::awaitable<void> {
    far_end.reset();
    co_return;
  });
}

TEST(AliveCheck, ADeviceWithoutServicesHasNoneToAsk) {
  OwnDevice device;
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":false,"error":"no service to ask"})");
}

}  // namespace
}  // namespace brindle_device::frame
