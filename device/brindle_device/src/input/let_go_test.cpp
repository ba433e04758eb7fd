// Lifting what is held: on one device through its kept connections, and on every device at once as
// their streams end.
#include "input/let_go.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <future>
#include <thread>

#include "core/streams.hpp"
#include "frame/opening.hpp"
#include "frame/lifetime.hpp"
#include "screen/screen_operations.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace brindle_device::input {

using namespace screen;

using namespace frame;

namespace {

using testing::eventually;
using testing::on_runtime;
using testing::OwnDevice;
using testing::Replaced;
using testing::take;
using namespace std::chrono_literals;

// A stream that knows only the phone's feedback port, by which a test tells streams apart.
Stream stream_with_port(std::uint16_t port) {
  Stream stream;
  stream.feedback_port = port;
  return stream;
}

TEST(LetGo, LiftsHeldFingersAndButtonsThroughTheKeptConnectionsAndForgetsThem) {
  OwnDevice device;
  // Declared outside the coroutine, so that the peers outlive the setup and can be asked later
  // what they received.
  std::unique_ptr<tools::phone::xpc::RemoteXpcServer> touch_peer, button_peer;
  on_runtime(device.held(), [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto [touch_mac, touch_phone] = pelorus::make_pipe_pair(executor, 1 << 20);
    auto [button_mac, button_phone] = pelorus::make_pipe_pair(executor, 1 << 20);
    touch_peer = std::make_unique<tools::phone::xpc::RemoteXpcServer>(std::move(touch_phone));
    button_peer = std::make_unique<tools::phone::xpc::RemoteXpcServer>(std::move(button_phone));
    // The peers answer nothing; they are there to record what is sent to them.
    auto silent = [](const tools::phone::xpc::ClientMessage&) { return std::vector<tools::phone::xpc::ServerReply>{}; };
    asio::co_spawn(executor, touch_peer->serve(silent), asio::detached);
    asio::co_spawn(executor, button_peer->serve(silent), asio::detached);
    Link& link = device.held().link();
    link.input_service.emplace(
        co_await pelorus::services::hid::UniversalHidServiceClient::from_stream(std::move(touch_mac)));
    link.button_service.emplace(co_await pelorus::services::hid::IndigoHidClient::from_stream(std::move(button_mac)));
    // Two fingers with identities 0 and 3, to be lifted together in one report.
    // touchscreen_service is left unset, so let_go falls back to the default service, 257.
    link.held_contacts = {{100, 200, 0, true}, {300, 400, 3, true}};
    // A button and not a keyboard key, so its release goes out through send_button.
    link.held_button = HeldButton{false, 12, 0x40};
  });
  Outcome<detail::Unit> outcome = device_operation(device.held(), StopCheck::No, let_go);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  device.with_link([](Link& link) {
    // Everything remembered is gone after let_go: the contacts, the button and both connections.
    EXPECT_TRUE(link.held_contacts.empty());
    EXPECT_FALSE(link.held_button || link.input_service || link.button_service);
    return 0;
  });
  // Reads the peer on the runtime, where its serve coroutine also runs, so the two don't touch the
  // list at once.
  auto count = [&](auto& peer) {
    return on_runtime(device.held(), [&]() -> asio::awaitable<std::size_t> { co_return peer->received().size(); });
  };
  // let_go can return before the peers have read what was written, hence the polling. Three
  // messages are due on the button connection: the held button, left Shift and left Command.
  EXPECT_TRUE(eventually([&] { return count(touch_peer) >= 1 && count(button_peer) >= 3; }));
  on_runtime(device.held(), [&]() -> asio::awaitable<void> {
    // One report to the touchscreen's default service, then the button and both modifiers released.
    const std::string touch = touch_peer->received().front().message.debug();
    EXPECT_NE(touch.find("257"), std::string::npos) << touch;
    std::vector<std::string> buttons;
    for (const auto& message : button_peer->received()) buttons.push_back(message.message.debug());
    EXPECT_EQ(buttons.size(), 3u);
    // Keeps the indexes below valid when the count was wrong. ASSERT_EQ can't end the check here,
    // because it uses a plain return, which a coroutine doesn't allow.
    buttons.resize(3);
    EXPECT_NE(buttons[0].find("IndigoButtonEvent"), std::string::npos) << buttons[0];
    // 0x40, the usage of the held button, in decimal.
    EXPECT_NE(buttons[0].find("64"), std::string::npos) << buttons[0];
    EXPECT_NE(buttons[1].find("225"), std::string::npos) << buttons[1];
    EXPECT_NE(buttons[2].find("227"), std::string::npos) << buttons[2];
    touch_peer.reset();
    button_peer.reset();
    co_return;
  });
}

// Streams stop by being recorded; the lifetime's limits are put back when the test ends.
class StopStreams : public ::testing::Test {
 protected:
  // The replacement notes the feedback port of each stream it is asked to stop, or 0 for a stream
  // without one.
  void SetUp() override {
    *stops = [this](Operation&, Stream stream) -> asio::awaitable<void> {
      stopped.push_back(stream.feedback_port.value_or(0));
      co_return;
    };
  }

  Replaced<ScreenOperations> screen{screen_operations()};
  Replaced<StreamStop> stops{stream_stop()};
  Replaced<Limits> saved{limits()};
  std::vector<std::uint16_t> stopped;
};

TEST_F(StopStreams, EndingEveryDeviceStopsTheirStreamsAndEveryLaterCheckIsRaised) {
  // Shorter than the 400 ms for which the busy device stays locked, so the wait for its lock must
  // run out.
  limits().stop_streams = 150ms;
  Link free_link, busy_link;
  free_link.stream = stream_with_port(1);
  // There is no input connection to send a lift through, so let_go only forgets this finger.
  free_link.held_contacts = {{1, 1, 0, true}};
  busy_link.stream = stream_with_port(2);
  OwnDevice free_device(std::move(free_link)), busy_device(std::move(busy_link));
  // Gives the screen export a size to return, so that the refusals at the end come from the stop
  // check and not from a failed query.
  screen->size = [](Operation&) -> asio::awaitable<ScreenSize> { co_return ScreenSize{1, 1}; };
  // An operation holds the busy device past the deadline.
  std::promise<void> holding;
  std::thread holder([&] {
    auto lock = busy_device.held().lock();
    // Signalled once the lock is taken; without this, stop_streams could reach the busy device
    // first and end its stream.
    holding.set_value();
    std::this_thread::sleep_for(400ms);
  });
  holding.get_future().wait();
  stop_streams();
  // Waits for the busy device's lock to be released before that device is used again.
  holder.join();
  // Only the free device's stream was stopped. The busy one was passed over at the deadline,
  // without an error.
  EXPECT_EQ(stopped, std::vector<std::uint16_t>{1});
  free_device.with_link([](Link& link) {
    EXPECT_TRUE(link.held_contacts.empty());
    return 0;
  });
  const std::string stopped_reply =
      R"x({"ok":false,"error":"stopped: told to stop where it was (the device was switched off or let go of, or whoever asked left)"})x";
  EXPECT_EQ(take(br_device_screen(free_device)), stopped_reply);
  // Refused as well, although its own stream was never stopped: the ending state holds for every
  // device.
  EXPECT_EQ(take(br_device_screen(busy_device)), stopped_reply);
}

}  // namespace
}  // namespace brindle_device::input
