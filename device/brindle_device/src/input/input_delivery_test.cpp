// Input delivery against HID, Indigo and pasteboard services of our own that record every report:
// kept connections, the touchscreen lookup, the one retry, stops part-way, budgets and the lift.
#include <gtest/gtest.h>

#include <asio/local/stream_protocol.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/streams.hpp"
#include "input/input_connections.hpp"
#include "input/input_delivery.hpp"
#include "input/input_steps.hpp"
#include "input/input_touch.hpp"
#include "frame/replies.hpp"
#include "frame/stop.hpp"
#include "tests/support/brindle/indigo_service.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/pasteboard_service.hpp"
#include "tests/support/brindle/universal_hid_service.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tunnel/software_tunnel.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using pelorus::PelorusError;
using pelorus::services::hid::build_multitouch_report;
using pelorus::services::hid::HidSurface;
using testing::HidSurfaceEntry;
using testing::IndigoService;
using testing::OwnDevice;
using testing::PasteboardService;
using testing::Replaced;
using testing::take;
using testing::UniversalHidService;

constexpr std::uint16_t kTouchPort = 1001, kKeysPort = 1002, kPastePort = 1003;
const std::string kNotConnected = PelorusError::socket(std::make_error_code(std::errc::not_connected)).debug();

std::string invalid_text(const std::string& text) { return invalid(text); }

// The reply without its time: {"ok":true,"reconnected":…} or the failure as it is.
std::string untimed(std::string reply) {
  const auto at = reply.find("\"ms\":");
  if (at == std::string::npos) return reply;
  reply.erase(at, reply.find(',', at) + 1 - at);
  return reply;
}

const std::string kFirstTime = R"({"ok":true,"reconnected":false})";
const std::string kAgain = R"({"ok":true,"reconnected":true})";

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A report's bytes without its timestamp (bytes 44 to 49, the wall clock when it was made).
std::vector<std::uint8_t> untimed_report(std::vector<std::uint8_t> bytes) {
  if (bytes.size() == 58) std::fill(bytes.begin() + 44, bytes.begin() + 50, 0);
  return bytes;
}

std::vector<std::uint8_t> report_of(const Contacts& contacts) {
  const auto report = build_multitouch_report(contacts, 0);
  return {report.begin(), report.end()};
}

// A device over pipes to the three services; the display information names display "D1", whose
// touchscreen is service 42.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    hid.set_surfaces(
        {{7, "keyboard touchscreen(D1)", 1, 6}, {9, "touchscreen(D2)", 13, 4}, {42, "Apple touchscreen(D1)", 13, 4}});
    device.with_link([&](Link& link) {
      link.services.services["com.apple.coredevice.hid.universalhidservice"].port = kTouchPort;
      link.services.services["com.apple.coredevice.hid.indigo"].port = kKeysPort;
      link.services.services["com.apple.coredevice.pasteboardservice"].port = kPastePort;
      link.stop_byte = &stop_byte;
      return 0;
    });
    delivery->connect_port = [this](Operation&, std::uint16_t port) -> asio::awaitable<pelorus::ReadWritePtr> {
      co_return phones.at(port)->pipe(capacity);
    };
    delivery->shown_display_id = [](Operation&) -> asio::awaitable<std::optional<std::string>> {
      co_return std::string("D1");
    };
    // These pipes carry no display service: the stream step and the shown-display refresh do nothing.
    delivery->stream_for_input = [](Operation&) -> asio::awaitable<void> { co_return; };
    delivery->ask_shown = [](Operation&) -> asio::awaitable<void> { co_return; };
  }

  Link& link() { return device.held().link(); }
  bool kept_touch_gone() {
    return device.with_link([](Link& l) { return !l.input_service || l.input_service->stream().peer_gone(); });
  }

  // A tap on the kept connection, then the phone hangs that up and the library sees it gone.
  void tap_then_the_phone_hangs_up() {
    EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
    ASSERT_EQ(hid.reports(2).size(), 2u);  // both reached the phone before it hangs up
    hid.phone().hang_up();
    ASSERT_TRUE(eventually([&] { return kept_touch_gone(); }));
  }

  OwnDevice device;
  asio::any_io_executor executor = device.held().runtime().executor();
  Replaced<InputDelivery> delivery{input_delivery()};
  UniversalHidService hid{executor};
  IndigoService keys{executor};
  PasteboardService pasteboard{executor};
  std::map<std::uint16_t, testing::PhoneService*> phones{
      {kTouchPort, &hid.phone()}, {kKeysPort, &keys.phone()}, {kPastePort, &pasteboard.phone()}};
  std::size_t capacity = 1 << 20;
  std::uint8_t stop_byte = 0;
};

TEST_F(Delivery, FirstTapConnectsFindsTheTouchscreenByNameAndSendsDownThenUp) {
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  const auto reports = hid.reports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(untimed_report(reports[0].bytes), report_of({{32768, 32768, 2, true}}));
  EXPECT_EQ(untimed_report(reports[1].bytes), report_of({{32768, 32768, 2, false}}));
  for (const auto& r : reports) {
    EXPECT_EQ(r.bytes.size(), 58u);
    EXPECT_EQ(r.service_id, 42u);
  }
  EXPECT_EQ(hid.lookups(), 1u);
  // The kept connection and the touchscreen serve the next tap without another lookup.
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.25, 0.75))), kFirstTime);
  EXPECT_EQ(hid.phone().connections(), 1u);
  EXPECT_EQ(hid.lookups(), 1u);
  EXPECT_EQ(hid.reports(4).size(), 4u);
  device.with_link([](Link& l) {
    EXPECT_TRUE(l.held_contacts.empty());
    EXPECT_EQ(l.touchscreen_service, 42u);
    return 0;
  });
}

TEST_F(Delivery, APhoneThatClosedTheKeptConnectionGetsTheTapAgainOnAFreshOneLookedUpAgain) {
  ASSERT_NO_FATAL_FAILURE(tap_then_the_phone_hangs_up());
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kAgain);
  EXPECT_EQ(hid.phone().connections(), 2u);
  EXPECT_EQ(hid.lookups(), 2u);
  const auto reports = hid.reports(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2].connection, 2u);
  EXPECT_EQ(untimed_report(reports[3].bytes), report_of({{32768, 32768, 2, false}}));
  EXPECT_EQ(device.with_link([](Link& l) { return l.reconnections; }), 1u);
}

TEST_F(Delivery, AConnectionLostAfterTheFirstReportIsNotRetriedAndNothingStaysHeld) {
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  hid.hang_up_after(3);
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)), invalid_text("touch: " + kNotConnected));
  EXPECT_EQ(hid.reports(3).size(), 3u);
  device.with_link([](Link& l) {
    EXPECT_TRUE(l.held_contacts.empty());
    EXPECT_FALSE(l.input_service);
    EXPECT_EQ(l.reconnections, 0u);
    return 0;
  });
  // The next tap starts afresh.
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  EXPECT_EQ(hid.phone().connections(), 2u);
}

TEST_F(Delivery, AFailureOnAConnectionMadeForThisInputIsNotRetried) {
  hid.hang_up_after(1);
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)), invalid_text("touch: " + kNotConnected));
  EXPECT_EQ(hid.phone().connections(), 1u);
}

TEST_F(Delivery, AnInputThatFailsWithinItsBudgetStillCountsAsUseOfTheStream) {
  const Clock::time_point long_ago = Clock::now() - 1h;
  const auto since_long_ago = [&] {
    device.with_link([&](Link& l) {
      l.last_used = long_ago;
      return 0;
    });
  };
  const auto last_used = [&] { return device.with_link([](Link& l) { return l.last_used; }); };
  since_long_ago();
  hid.hang_up_after(1);
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)), invalid_text("touch: " + kNotConnected));
  EXPECT_GT(last_used(), long_ago);

  // A failure before delivery leaves it as it was.
  since_long_ago();
  delivery->stream_for_input = [](Operation&) -> asio::awaitable<void> {
    throw OperationFailure("display stream: gone");
    co_return;
  };
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)), invalid_text("display stream: gone"));
  EXPECT_EQ(last_used(), long_ago);
}

TEST_F(Delivery, AStopMidSwipeLiftsTheHeldFingerInsteadOfTheNextPosition) {
  const std::vector<Touch> planned = swipe_steps(200, 0.1, 0.1, 0.9, 0.9);
  hid.on_report(2, [&] { store_flag(&stop_byte, 1); });
  EXPECT_EQ(take(br_device_swipe(device, 200, 0.1, 0.1, 0.9, 0.9)), invalid_text(std::string(kStopped)));
  const auto reports = hid.reports(3);
  ASSERT_EQ(reports.size(), 3u);
  // Steps: contacts, wait, contacts, wait, …: the second position is what the finger held.
  EXPECT_EQ(untimed_report(reports[2].bytes), report_of(lifted(std::get<Contacts>(planned[2]))));
  device.with_link([](Link& l) {
    EXPECT_TRUE(l.held_contacts.empty());
    EXPECT_TRUE(l.input_service);
    return 0;
  });
}

TEST_F(Delivery, ATouchCutOffByItsBudgetIsLiftedOverAFreshConnection) {
  delivery->budget = [](const Input&) { return std::chrono::nanoseconds(300ms); };
  capacity = 300;
  hid.phone().stop_reading_after(2);  // the lookup and the first position
  EXPECT_EQ(take(br_device_swipe(device, 1000, 0.1, 0.5, 0.9, 0.5)),
            invalid_text("timed out part-way: look at the device before going on"));
  ASSERT_EQ(hid.phone().connections(), 2u);
  const auto reports = hid.reports();
  ASSERT_GE(reports.size(), 2u);
  // The lift went out whole on the fresh connection: finger 2 lifted where the swipe had it.
  EXPECT_EQ(reports.back().connection, 2u);
  bool a_lift = false;
  for (const Touch& step : swipe_steps(1000, 0.1, 0.5, 0.9, 0.5))
    if (const auto* contacts = std::get_if<Contacts>(&step))
      a_lift = a_lift || untimed_report(reports.back().bytes) == report_of(lifted(*contacts));
  EXPECT_TRUE(a_lift);
  device.with_link([](Link& l) {
    EXPECT_TRUE(l.held_contacts.empty());
    EXPECT_FALSE(l.input_service || l.button_service);
    return 0;
  });
}

TEST_F(Delivery, TypingCutOffByItsBudgetReleasesWhatIsHeldOverAFreshConnection) {
  delivery->budget = [](const Input&) { return std::chrono::nanoseconds(300ms); };
  capacity = 300;
  keys.phone().stop_reading_after(4);
  EXPECT_EQ(take(br_device_type(device, "Hello world")),
            invalid_text("timed out part-way: look at the device before going on"));
  ASSERT_EQ(keys.phone().connections(), 2u);
  std::vector<std::string> fresh;
  for (const auto& e : keys.events())
    if (e.connection == 2) fresh.push_back(e.text());
  // Whatever key was down comes up, then Shift and Command, which are never remembered.
  ASSERT_GE(fresh.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(fresh.end() - 2, fresh.end()),
            (std::vector<std::string>{"key 225 up", "key 227 up"}));
  EXPECT_LE(fresh.size(), 3u);
  device.with_link([](Link& l) {
    EXPECT_FALSE(l.held_button || l.button_service);
    return 0;
  });
}

TEST_F(Delivery, ButtonsAppSwitcherAndSpotlightAreTheirEventsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"home", {"button 12/64 down", "button 12/64 up"}},
      {"volume-down", {"button 12/234 down", "button 12/234 up"}},
      {"appswitcher", {"button 12/64 down", "button 12/64 up", "button 12/64 down", "button 12/64 up"}},
      {"spotlight", {"key 227 down", "key 44 down", "key 44 up", "key 227 up"}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(untimed(take(br_device_button(device, c.name))), kFirstTime) << c.name;
    const auto texts = keys.texts(seen + c.events.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + std::ptrdiff_t(seen), texts.end()), c.events) << c.name;
    seen = texts.size();
  }
  EXPECT_EQ(keys.phone().connections(), 1u);
  EXPECT_FALSE(device.with_link([](Link& l) { return l.held_button.has_value(); }));
}

TEST_F(Delivery, TypingShiftsCapitalsAndAStopWaitsForShiftToComeUp) {
  EXPECT_EQ(untimed(take(br_device_type(device, "Hi!"))), kFirstTime);
  EXPECT_EQ(keys.texts(10),
            (std::vector<std::string>{"key 225 down", "key 11 down", "key 11 up", "key 225 up", "key 12 down",
                                      "key 12 up", "key 225 down", "key 30 down", "key 30 up", "key 225 up"}));
  // A stop raised as Shift goes down: the capital is finished, then the input stops.
  keys.on_event(11, [&] { store_flag(&stop_byte, 1); });
  EXPECT_EQ(take(br_device_type(device, "Ab")), invalid_text(std::string(kStopped)));
  const auto texts = keys.texts(14);
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 10, texts.end()),
            (std::vector<std::string>{"key 225 down", "key 4 down", "key 4 up", "key 225 up"}));
}

TEST_F(Delivery, PasteSetsTheGeneralPasteboardThenPressesCommandV) {
  const std::string text = "h\u00e9llo \xF0\x9F\x98\x80";
  EXPECT_EQ(untimed(take(br_device_paste(device, text.c_str()))), kFirstTime);
  const auto requests = pasteboard.requests();
  ASSERT_EQ(requests.size(), 1u);
  using namespace pelorus::xpc;
  XPCDictionary holder{{"data", XPCObject(XPCData{{text.begin(), text.end()}})}};
  const XPCDictionary expected{
      {"command", XPCObject("SET")},
      {"pasteboardName", XPCObject("general")},
      {"items", XPCObject(XPCArray{XPCObject(XPCDictionary{
                    {"types", XPCObject(XPCArray{XPCObject("public.utf8-plain-text"), XPCObject("public.plain-text"),
                                                 XPCObject("public.text")})},
                    {"data", XPCObject(XPCDictionary{{"public.utf8-plain-text", XPCObject(holder)},
                                                     {"public.plain-text", XPCObject(holder)},
                                                     {"public.text", XPCObject(holder)}})}})})},
      {"sourceMetadata", XPCObject(XPCNull{})}};
  ASSERT_TRUE(requests[0].message);
  EXPECT_EQ(requests[0].message->encode(), XPCObject(expected).encode());
  EXPECT_TRUE(requests[0].flags & XPCFlag::WantingReply().value());
  EXPECT_EQ(pasteboard.text(), text) << "the phone took the request as it stands";
  EXPECT_EQ(keys.texts(4), (std::vector<std::string>{"key 227 down", "key 25 down", "key 25 up", "key 227 up"}));
}

TEST_F(Delivery, APasteWhoseKeyConnectionWentAwaySetsThePasteboardOnceAndPressesAgain) {
  EXPECT_EQ(untimed(take(br_device_button(device, "home"))), kFirstTime);
  ASSERT_EQ(keys.texts(2).size(), 2u);
  keys.phone().hang_up();
  ASSERT_TRUE(eventually([&] {
    return device.with_link([](Link& l) { return !l.button_service || l.button_service->stream().peer_gone(); });
  }));
  EXPECT_EQ(untimed(take(br_device_paste(device, "x"))), kAgain);
  EXPECT_EQ(pasteboard.requests().size(), 1u);
  EXPECT_EQ(keys.phone().connections(), 2u);
  EXPECT_EQ(keys.texts(6).size(), 6u);
}

TEST_F(Delivery, AMissingServiceIsNamedAndNothingIsPressed) {
  device.with_link([](Link& l) {
    l.services.services.erase("com.apple.coredevice.pasteboardservice");
    l.services.services.erase("com.apple.coredevice.hid.universalhidservice");
    return 0;
  });
  EXPECT_EQ(take(br_device_paste(device, "x")), invalid_text("pasteboard service: ServiceNotFound"));
  EXPECT_TRUE(keys.events().empty());
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)), invalid_text("HID service: ServiceNotFound"));
}

TEST_F(Delivery, NoMatchingSurfaceIsService257KeptUntilTheConnectionGoes) {
  hid.set_surfaces({{9, "touchscreen(D2)", 13, 4}});
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  EXPECT_EQ(hid.lookups(), 1u);
  for (const auto& r : hid.reports()) EXPECT_EQ(r.service_id, 257u);
}

TEST_F(Delivery, WithoutDisplayInformationTheTapGoesTo257AndTheNextLooksAgain) {
  delivery->shown_display_id = [](Operation&) -> asio::awaitable<std::optional<std::string>> {
    throw OperationFailure("display information: no answer");
    co_return std::nullopt;
  };
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  EXPECT_EQ(hid.lookups(), 0u);
  EXPECT_EQ(hid.reports().front().service_id, 257u);
  delivery->shown_display_id = [](Operation&) -> asio::awaitable<std::optional<std::string>> {
    co_return std::string("D1");
  };
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  EXPECT_EQ(hid.lookups(), 1u);
  EXPECT_EQ(hid.reports(4).back().service_id, 42u);
  // A display the information names without an id is 257, settled.
  device.with_link([](Link& l) {
    l.input_service.reset();
    return 0;
  });
  delivery->shown_display_id = [](Operation&) -> asio::awaitable<std::optional<std::string>> {
    co_return std::nullopt;
  };
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
  EXPECT_EQ(hid.reports(6).back().service_id, 257u);
  EXPECT_EQ(device.with_link([](Link& l) { return l.touchscreen_service; }), 257u);
}

TEST_F(Delivery, TheDisplayStreamStepGoesOnWhenThePhoneRefusesAndFailsOtherwise) {
  struct Case {
    std::string failure;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"video start: the phone said no", kFirstTime},
      {"audio start: busy", kFirstTime},
      {"video start: no answer", invalid_text("video start: no answer")},
      {"display stream: gone", invalid_text("display stream: gone")},
  };
  for (const Case& c : cases) {
    delivery->stream_for_input = [&](Operation&) -> asio::awaitable<void> {
      throw OperationFailure(c.failure);
      co_return;
    };
    EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), c.reply) << c.failure;
  }
  // With bare inputs the stream is never asked for.
  device.with_link([](Link& l) {
    l.bare_inputs = true;
    return 0;
  });
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kFirstTime);
}

TEST_F(Delivery, APinchWithATurnAsksForTheScreenSizeOnceAndNeedsIt) {
  int asked = 0;
  delivery->ask_shown = [&](Operation&) -> asio::awaitable<void> {
    ++asked;
    co_return;
  };
  EXPECT_EQ(
      take(br_device_pinch(device, 50, 0.5, 0.5, 1, 30)),
      invalid_text("the device didn't say its screen's size, which a turn needs: pinch without one, or try again"));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(hid.reports().empty());
  EXPECT_EQ(untimed(take(br_device_pinch(device, 50, 0.5, 0.5, 1, 0))), kFirstTime);
  EXPECT_EQ(asked, 1);
  delivery->ask_shown = [&](Operation& op) -> asio::awaitable<void> {
    op.link.screen_size = std::pair<std::uint32_t, std::uint32_t>{1170, 2532};
    co_return;
  };
  EXPECT_EQ(untimed(take(br_device_pinch(device, 50, 0.5, 0.5, 1, 30))), kFirstTime);
}

TEST(InputChoices, TheTouchscreenIsTheFirstDigitizerTouchScreenOfTheDisplay) {
  struct Case {
    std::vector<HidSurface> services;
    std::uint64_t id;
  };
  auto surface = [](std::uint64_t id, std::optional<std::string> product, std::optional<std::uint64_t> page,
                    std::optional<std::uint64_t> usage) {
    return HidSurface{id, product, usage, page};
  };
  const std::vector<Case> cases = {
      {{}, 257},
      {{surface(5, "touchscreen(D1)", 13, 4)}, 5},
      {{surface(5, "touchscreen(D1) ", 13, 4)}, 257},
      {{surface(5, "touchscreen(D1)", 13, 5), surface(6, "touchscreen(D1)", 12, 4)}, 257},
      {{surface(5, std::nullopt, 13, 4), surface(6, "x touchscreen(D1)", std::nullopt, 4)}, 257},
      {{surface(5, "touchscreen(D2)", 13, 4), surface(6, "a touchscreen(D1)", 13, 4),
        surface(7, "touchscreen(D1)", 13, 4)},
       6},
  };
  for (const Case& c : cases) EXPECT_EQ(touchscreen_of(c.services, "D1"), c.id);
}

TEST(InputChoices, AStopLiftsHeldFingersBeforeAPressAndLetsALiftThrough) {
  const Contacts held = {{1, 2, 2, true}};
  const Contacts press = {{3, 4, 2, true}};
  const Contacts lift = {{3, 4, 2, false}};
  EXPECT_EQ(at_stop(false, held, press).kind, AtStop::Kind::GoOn);
  EXPECT_EQ(at_stop(true, held, lift).kind, AtStop::Kind::GoOn);
  EXPECT_EQ(at_stop(true, {}, press).kind, AtStop::Kind::StopNow);
  const AtStop first = at_stop(true, held, press);
  EXPECT_EQ(first.kind, AtStop::Kind::LiftFirst);
  EXPECT_EQ(report_of(first.lift), report_of({{1, 2, 2, false}}));
}

// The peer closing the kept connection reaches the retry as "not connected" over kernel sockets.
TEST_F(Delivery, KernelSocketsTellThePhoneClosedTheKeptConnection) {
  const std::uint16_t port = hid.phone().listen_loopback();
  delivery->connect_port = [port](Operation& op, std::uint16_t) -> asio::awaitable<pelorus::ReadWritePtr> {
    auto stream = co_await pelorus::connect_tcp(op.runtime.executor(), {asio::ip::address_v4::loopback(), port});
    co_return std::move(stream);
  };
  ASSERT_NO_FATAL_FAILURE(tap_then_the_phone_hangs_up());
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kAgain);
  EXPECT_EQ(hid.reports(4).size(), 4u);
}

// The same through the tunnel's own network stack, with the kernel in a namespace as the phone.
TEST_F(Delivery, TheTunnelsStackTellsThePhoneClosedTheKeptConnection) {
  constexpr const char* kPhone = "fd5c:a11::1";
  constexpr const char* kHost = "fd5c:a11::2";
  pelorus::testing::NetnsTun ns(kPhone);
  if (!ns.available()) GTEST_SKIP() << "no kernel peer here (" << ns.reason() << ")";
  const int listener = ns.socket(AF_INET6, SOCK_STREAM);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(kTouchPort);
  inet_pton(AF_INET6, kPhone, &a.sin6_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  hid.phone().listen_on(listener);
  testing::run_on(executor, [&] {
    asio::local::stream_protocol::socket socket(executor);
    socket.assign(asio::local::stream_protocol(), ns.release_stream_fd());
    pelorus::tunnel::TunnelAdapter adapter(std::make_unique<pelorus::UnixStream>(std::move(socket)), kHost, kPhone);
    adapter.set_tcp_mss(1220);
    link().tunnel = std::move(adapter).start();
  });
  delivery->connect_port = tunnel_port;
  ASSERT_NO_FATAL_FAILURE(tap_then_the_phone_hangs_up());
  EXPECT_EQ(untimed(take(br_device_tap(device, 0.5, 0.5))), kAgain);
  EXPECT_EQ(hid.reports(4).size(), 4u);
  // The stack's loops run on the worker: the stack and the connection over it go there too.
  testing::run_on(executor, [&] {
    link().input_service.reset();
    link().tunnel.reset();
  });
}

}  // namespace
}  // namespace brindle_device::input
