// The phone's services behind a tunnel of the test's own: a Mac's message that differs from what
// the Mac sends ends that connection with a log line naming the field, and the phone serves on.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/device/phone_services.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "connection/pelorus.hpp"
#include "core/streams.hpp"
#include "services/afc/afc_client.hpp"
#include "services/core_device/core_device_service_client.hpp"
#include "services/dvt/remote_server.hpp"
#include "crypto/random.hpp"
#include "services/display_stream/display_service.hpp"
#include "services/display_stream/hevc_depacketizer.hpp"
#include "services/display_stream/offer.hpp"
#include "services/display_stream/rtp.hpp"
#include "services/hid/hid_clients.hpp"
#include "tests/support/phone/screen_checks.hpp"
#include "services/hid/touchscreen_report.hpp"
#include "tools/phone/display/display_services.hpp"
#include "tools/phone/input/input_services.hpp"

namespace tools::phone::device {
namespace {

namespace ds = pelorus::services::display_stream;
namespace hid = pelorus::services::hid;
using pelorus::xpc::XPCData;
namespace xpc = pelorus::xpc;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

// Made-up addresses for the two ends of the tunnel. Each end gets its own as self and the other's
// as peer.
constexpr const char* kPhone = "fd5c:70ad:7::1";
constexpr const char* kMac = "fd5c:70ad:7::2";
// The 1500 bytes of a packet less 40 for the IPv6 header and 20 for the TCP header: 1440 bytes of
// data in a segment.
constexpr std::uint16_t kSegment = 1500 - 60;

// Puts a network stack on one end of a socket pair. The descriptor belongs to the stack from here
// on, so the caller does not close it.
std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnelEnd(asio::io_context& io, int fd, const char* self,
                                                         const char* peer) {
  asio::local::stream_protocol::socket socket(io);
  socket.assign(asio::local::stream_protocol(), fd);
  pelorus::tunnel::TunnelAdapter adapter(std::make_unique<pelorus::UnixStream>(std::move(socket)), self, peer);
  // Set before the start, which uses the adapter up.
  adapter.set_tcp_mss(kSegment);
  return std::move(adapter).start();
}

using namespace std::chrono_literals;

// The loop runs on a thread of its own while the test's body runs on gtest's. What belongs to the
// loop (the tunnel ends, the screen, the clients) is reached through run and onPhone; what both
// threads touch directly is either atomic (ended) or under the mutex (lines).
struct Services : ::testing::Test {
  Services() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Called by the services on the loop's thread while the test reads the lines from its own,
    // hence the lock.
    const auto log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    // The loop already runs by now, so the stacks are started on its thread. run waits for the
    // end, which keeps the locals captured by reference alive.
    run<void>([&]() -> asio::awaitable<void> {
      phoneEnd = tunnelEnd(io, ends[0], kPhone, kMac);
      macEnd = tunnelEnd(io, ends[1], kMac, kPhone);
      apps = std::make_shared<apps::PhoneApps>(screen, folder, log);
      co_return;
    });
    // Started from another thread while the loop is busy, and dropped before any listener has
    // run: the tunnel alone keeps the services.
    std::promise<void> busy;
    // Holds the loop's only thread until busy is set below. Whatever start posts therefore waits
    // until services has been reset, and a service that lived by that pointer alone would be gone
    // before its first handler.
    asio::post(io, [until = busy.get_future()] { until.wait(); });
    auto services = std::make_shared<PhoneServices>(phoneEnd, remote_pairing::PhoneIdentity{}, screen, log, apps);
    services->start(io.get_executor(), [this] { ended = true; });
    services.reset();
    busy.set_value();
  }
  // Closes the tunnel on the loop, then ends the loop and joins its thread before any member goes
  // away, since handlers use the members. The folder is removed last, when nothing on the loop can
  // write to it any more.
  ~Services() override {
    run<void>([&]() -> asio::awaitable<void> {
      phoneEnd->close();
      macEnd->close();
      co_return;
    });
    work.reset();
    io.stop();
    thread.join();
    std::filesystem::remove_all(folder);
  }

  // Runs a coroutine on the loop and blocks for its result; an exception inside comes out of get
  // and fails the test. Never call it from the loop's thread, which would then wait for itself.
  // The parameter outlives the coroutine, so the captures of a lambda passed in stay valid
  // throughout.
  template <class T>
  T run(std::function<asio::awaitable<T>()> work) {
    return asio::co_spawn(io, work(), asio::use_future).get();
  }
  // Gives a copy, so that callers can go through the lines without holding the lock.
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Waits until a log line holds `text` (at most 5 s).
  bool loggedSoon(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& line : logged())
        if (line.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Runs a plain function on the loop's thread and gives its result, so the test sees the screen
  // between handlers and not in the middle of a change.
  template <class F>
  auto onPhone(F work) {
    return run<decltype(work())>([work]() -> asio::awaitable<decltype(work())> { co_return work(); });
  }
  // Input reaches the screen some time after the client has sent it, so this asks up to 1000
  // times, 5 ms apart, and gives false if the condition never held.
  bool screenSoon(const std::function<bool(const screen::PhoneScreen&)>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (onPhone([&] { return done(*screen); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Opens a new connection on each call, as touch does, so a test can spoil one and go on with
  // another.
  asio::awaitable<hid::IndigoHidClient> indigo() {
    co_return co_await hid::IndigoHidClient::from_stream(co_await macEnd->connect_tcp(PhoneServices::kIndigoPort));
  }
  asio::awaitable<hid::UniversalHidServiceClient> touch() {
    co_return co_await hid::UniversalHidServiceClient::from_stream(
        co_await macEnd->connect_tcp(PhoneServices::kUniversalHidPort));
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Declared after io and work, which it uses at once; without the guard, run would return for
  // want of work. The members below are built while it runs, and nothing is posted to the loop
  // before the constructor's body.
  std::thread thread{[this] { io.run(); }};
  std::shared_ptr<screen::PhoneScreen> screen = std::make_shared<screen::PhoneScreen>();
  // The process number and the test's name keep tests that run at the same time out of each
  // other's folders.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("valtric-phone-services-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<apps::PhoneApps> apps;
  std::shared_ptr<pelorus::tunnel::TunnelHandle> phoneEnd, macEnd;
  std::atomic<bool> ended = false;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(Services, ServicesNobodyHoldsServeUntilTheirTunnelEnds) {
  // The fixture has dropped its pointer to the services already, so a connection that opens here
  // shows that they still listen. Closing it must not count as the tunnel's end.
  run<void>([&]() -> asio::awaitable<void> {
    pelorus::ReadWritePtr rsd = co_await macEnd->connect_tcp(PhoneServices::kRsdPort);
    rsd->close();
  });
  EXPECT_FALSE(ended);
  run<void>([&]() -> asio::awaitable<void> {
    phoneEnd->close();
    co_return;
  });
  for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended);
}

TEST_F(Services, AMalformedIndigoEventEndsItsConnectionNamingTheFieldAndTheNextConnectionIsServed) {
  // An app in front, so that going home is a change the test can see.
  onPhone([&] { return screen->launch("com.apple.mobilenotes"); });
  run<void>([&]() -> asio::awaitable<void> {
    // Bound first: g++ 12 miscompiles a braced temporary inside a co_await.
    XPCDictionary payload{{"state", XPCObject(std::uint64_t{3})},
                          {"usagePage", XPCObject(std::uint64_t{0x0C})},
                          {"usageCode", XPCObject(std::uint64_t{0x40})}};
    hid::IndigoHidClient bad = co_await indigo();
    co_await bad.send_event("IndigoButtonEvent", "com.apple.coredevice.feature.remote.hid.button", std::move(payload));
  });
  EXPECT_TRUE(loggedSoon("Indigo HID: connection ended: field payload.state: is 3, not 1 or 2"));
  // The log line has come by now, so the event has been dealt with: the app still in front shows
  // that it had no effect.
  EXPECT_FALSE(onPhone([&] { return screen->onHome(); }));
  run<void>([&]() -> asio::awaitable<void> {
    hid::IndigoHidClient good = co_await indigo();
    // The same 0x0C and 0x40 as in the refused event, this time with states the client itself
    // fills in.
    co_await good.send_button(0x0C, 0x40, false);
    co_await good.send_button(0x0C, 0x40, true);
  });
  EXPECT_TRUE(screenSoon([](const screen::PhoneScreen& s) { return s.onHome(); }));
}

TEST_F(Services, ABrokenTouchReportEndsItsConnectionAndAGoodTapStillOpensAnApp) {
  const std::vector<hid::TouchscreenContact> down{{0x2000, 0x1A00, 0, true}}, up{{0x2000, 0x1A00, 0, false}};
  run<void>([&]() -> asio::awaitable<void> {
    hid::UniversalHidServiceClient bad = co_await touch();
    hid::TouchscreenReport report = hid::build_multitouch_report(down);
    // One byte spoilt in a report that is otherwise the one sent below, so the refusal can only be
    // about this field.
    report[2] = 4;
    co_await bad.send_report(input::kTouchscreenService, report);
  });
  EXPECT_TRUE(loggedSoon("universal HID: connection ended: field report[2]: is 4, expected 5"));
  run<void>([&]() -> asio::awaitable<void> {
    hid::UniversalHidServiceClient good = co_await touch();
    const auto surfaces = co_await good.list_connected_services();
    EXPECT_EQ(surfaces.size(), 1u);
    // Goes to the service the phone listed, not to the constant. With an empty list, at throws and
    // run passes that on to the test.
    co_await good.send_report(surfaces.at(0).service_id, hid::build_multitouch_report(down));
    co_await good.send_report(surfaces.at(0).service_id, hid::build_multitouch_report(up));
  });
  EXPECT_TRUE(screenSoon([](const screen::PhoneScreen& s) { return s.frontApp() && s.frontApp()->name == "Notes"; }));
}

TEST_F(Services, AMalformedDtxCallEndsTheAccessibilityConnectionWithALogLineAndTheNextIsServed) {
  run<void>([&]() -> asio::awaitable<void> {
    pelorus::Pelorus connection(co_await macEnd->connect_tcp(apps::PhoneApps::kAccessibilityPort), "brindle");
    co_await connection.rsd_checkin();
    // The check-in comes first on the connection; the same socket is then handed over to the DTX
    // client.
    auto client = pelorus::services::dvt::remote_server::RemoteServerClient::with_label(connection.take_socket(),
                                                                                        "remote-server");
    // The capabilities the Mac publishes, with a version the phone does not take.
    const pelorus::plist::Dictionary published{{"com.apple.private.DTXBlockCompression", 3},
                                               {"com.apple.private.DTXConnection", 1}};
    std::vector<pelorus::services::dvt::message::AuxValue> arguments{
        pelorus::services::dvt::message::AuxValue::archived_value(pelorus::plist::Value(published))};
    co_await client.channel(0).call_method("_notifyOfPublishedCapabilities:", std::move(arguments), false);
  });
  EXPECT_TRUE(
      loggedSoon("connection ended: field _notifyOfPublishedCapabilities:.com.apple.private.DTXBlockCompression"));
  // An error in connecting or checking in would come out of run as an exception, so reaching the
  // co_return is itself the sign that the next connection is served.
  const bool served = run<bool>([&]() -> asio::awaitable<bool> {
    pelorus::Pelorus connection(co_await macEnd->connect_tcp(apps::PhoneApps::kAccessibilityPort), "brindle");
    co_await connection.rsd_checkin();
    co_return true;
  });
  EXPECT_TRUE(served);
}

TEST_F(Services, AHostileAfcPathIsRefusedWithALogLineAndTheConnectionServesOn) {
  const std::string outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto client = co_await pelorus::services::afc::AfcClient::from_stream(
        co_await macEnd->connect_tcp(apps::PhoneApps::kFilePort));
    std::string refused;
    try {
      // The first ".." undoes PublicStaging and the second climbs out of the folder that the
      // service shows as its root.
      co_await client.mk_dir("PublicStaging/../../escaped");
    } catch (const pelorus::PelorusError& e) {
      refused = e.display();
    }
    // Sent on the same client after the refusal, so the folder found below also shows that the
    // connection went on.
    co_await client.mk_dir("PublicStaging");
    co_return refused;
  });
  // The text stays empty if nothing was thrown, so this also fails when the path is accepted.
  EXPECT_EQ(outcome, "afc error: Permission denied");
  EXPECT_TRUE(loggedSoon("AFC MakeDir refused"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Media" / "PublicStaging"));
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escaped"));
}

// A feature service logs what it refuses through the phone's log, under its own name.
TEST_F(Services, FeatureServicesLogRefusalsUnderTheirOwnNames) {
  const struct {
    std::uint16_t port;
    const char* name;
  } cases[] = {{PhoneServices::kDeviceInfoPort, "com.apple.coredevice.deviceinfo"},
               {PhoneServices::kDisplayPort, "display service"},
               {PhoneServices::kScreenCapturePort, "screen capture"},
               {apps::PhoneApps::kAppServicePort, "app service"}};
  // The feature asked for is the same each time; only the name in front of the log line tells
  // which service refused it.
  for (const auto& c : cases) {
    const bool refused = run<bool>([&]() -> asio::awaitable<bool> {
      auto client = co_await pelorus::services::core_device::CoreDeviceServiceClient::create(
          co_await macEnd->connect_tcp(c.port));
      try {
        co_await client.invoke("com.example.feature.none", std::nullopt);
      } catch (const pelorus::PelorusError&) {
        co_return true;
      }
      co_return false;
    });
    EXPECT_TRUE(refused) << c.name;
    EXPECT_TRUE(loggedSoon(std::string(c.name) + ": refused the unknown feature \"com.example.feature.none\""))
        << c.name;
  }
}

// Whether an Annex B access unit holds an IDR picture.
bool keyPicture(const pelorus::Bytes& unit) {
  // Looks for the start code 0 0 1 and reads the NAL type from bits 1 to 6 of the byte after it:
  // 0x26 gives 19 and 0x28 gives 20, the two IDR types, while 0x02 gives 1, an ordinary picture. A
  // start code of four bytes matches from its second zero. Units under four bytes give false.
  for (std::size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && ((unit[i + 3] >> 1) & 0x3F) >= 19 &&
        ((unit[i + 3] >> 1) & 0x3F) <= 20)
      return true;
  return false;
}

// The Mac's end of a video stream: the pictures as they come, and where the sender reports came from.
struct Receiver {
  explicit Receiver(std::unique_ptr<pelorus::tunnel::TunnelUdpSocket> bound) : socket(std::move(bound)) {}

  std::unique_ptr<pelorus::tunnel::TunnelUdpSocket> socket;
  ds::HevcDepacketizer depacketizer;
  // Empty until the first sender report has come.
  std::optional<std::uint16_t> feedbackPort;
  std::uint32_t ssrc = 0;

  // Gathers packets until one carries the marker, which ends a picture, and gives that picture's
  // bytes. Reports arrive on the same socket, so they are sorted out before the RTP parse; a
  // datagram that does not parse is passed over.
  asio::awaitable<pelorus::Bytes> nextPicture() {
    for (;;) {
      const pelorus::tunnel::Datagram d = co_await socket->receive();
      if (ds::is_rtcp(d.payload)) {
        feedbackPort = d.peer_port;
        continue;
      }
      const auto rtp = ds::RtpPacket::parse(d.payload);
      if (!rtp) continue;
      ssrc = rtp->ssrc;
      depacketizer.push(rtp->sequence_number, rtp->timestamp, rtp->payload);
      if (rtp->marker) co_return depacketizer.take_output();
    }
  }
};

// The stream begins with a key picture, goes on with others, and answers the Mac's PLI and FIR
// (sent to the port its sender reports come from, 1.05 s after the start, from the source the offer
// named, with the source description "brindle") with a key picture that FFmpeg decodes alone.
// Requests that differ are refused with a log line and not answered.
TEST_F(Services, TheVideoStreamAnswersAKeyFrameRequestWithAKeyPicture) {
  constexpr std::uint32_t kMacSource = 9;
  run<void>([&]() -> asio::awaitable<void> {
    // Port 0 lets the stack choose, and the start request below must name the chosen port, so the
    // socket is bound first.
    Receiver mac{macEnd->bind_udp(0)};
    const ds::CallInfoBlob info{0, 1, "Mac17,7", "2205.3.1", "25F71", std::nullopt, std::nullopt};
    const pelorus::Uuid session = pelorus::crypto::random_uuid(pelorus::crypto::system_random());
    xpc::XPCDictionary start = ds::build_start_video_parameters(
        kMac, mac.socket->local_port(), kPhone, display::ScreenStream::kVideoPort,
        ds::build_screen_video_offer("CALL", info, kMacSource), 140, session, display::kDisplayId);
    auto display =
        co_await ds::DisplayServiceClient::from_stream(co_await macEnd->connect_tcp(PhoneServices::kDisplayPort));
    // Taken before the request, so the stream starts slightly later than this; waiting 1100 ms
    // leaves 50 ms over the 1.05 s.
    const auto started = std::chrono::steady_clock::now();
    co_await display.start_media_stream(std::move(start));

    const pelorus::Bytes first = co_await mac.nextPicture();
    EXPECT_TRUE(keyPicture(first));
    bool plain = false;
    // The stream's pictures pace the wait: the Mac asks 1.05 s after the start at the soonest.
    for (int i = 0; i < 60 && (!plain || !mac.feedbackPort || std::chrono::steady_clock::now() - started < 1100ms); ++i)
      plain = !keyPicture(co_await mac.nextPicture());
    EXPECT_TRUE(plain) << "pictures after the first lean on it";
    EXPECT_EQ(mac.feedbackPort, display::ScreenStream::kFeedbackPort);
    // The check above has already noted a missing port; the fallback lets the rest of the test
    // run.
    const std::uint16_t feedback = mac.feedbackPort.value_or(display::ScreenStream::kFeedbackPort);
    // Wrong source first (0x77 is the 119 in the log), then a wrong description, then a proper
    // request. The log lines are checked in this order.
    co_await mac.socket->send_to(ds::build_keyframe_request(0x77, "brindle", mac.ssrc, {}, 1), feedback);
    co_await mac.socket->send_to(ds::build_keyframe_request(kMacSource, "brindl", mac.ssrc, {}, 2), feedback);
    co_await mac.socket->send_to(ds::build_keyframe_request(kMacSource, "brindle", mac.ssrc, {}, 3), feedback);
    std::optional<pelorus::Bytes> key;
    for (int i = 0; i < 30 && !key; ++i)
      if (pelorus::Bytes unit = co_await mac.nextPicture(); keyPicture(unit)) key = std::move(unit);
    EXPECT_TRUE(key) << "no key picture within 30 after the request";
    // A new decoder has seen none of the earlier pictures, so it can only give a full picture, one
    // luma byte per pixel, if the key picture needs nothing before it.
    checks::FfmpegDecoder fresh;
    EXPECT_EQ(fresh.decode(key.value_or(pelorus::Bytes{})).size(),
              std::size_t(screen::PhoneScreen::kWidth) * screen::PhoneScreen::kHeight);
    // Asked again at once: too soon after the key picture that answered.
    co_await mac.socket->send_to(ds::build_keyframe_request(kMacSource, "brindle", mac.ssrc, {}, 4), feedback);
    // The pictures pace this wait too; it ends early once the third refusal is logged.
    for (int i = 0; i < 30 && logged().size() < 3; ++i) co_await mac.nextPicture();
    co_await display.stop_media_stream();
  });
  const std::vector<std::string> lines = logged();
  // Exactly three: the request that was answered logs nothing. It asserts because the lines are
  // indexed next.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "display: refused a key-frame request from the source 119, not the offer's 9");
  EXPECT_EQ(lines[1],
            "display: refused a key-frame request whose source description names \"brindl\", not \"brindle\"");
  EXPECT_EQ(lines[2].rfind("display: refused a key-frame request ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace tools::phone::device
