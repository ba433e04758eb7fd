// The whole network road to a phone, each layer the library's own and each phone-side layer a
// peer that was tested alone against that layer: pair-verify over RPPairing gives the secret and
// the tunnel listener's port; the TLS-PSK client (against libssl) carries the CDTunnel exchange;
// the user-space stack runs on the tunnel (against the kernel's TCP/IP in a network namespace);
// RSD names the services; CoreDevice services and an AFC shim opened by name answer; RTP comes
// back over UDP to where the display service's start parameters said.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base64.hpp"
#include "core/pelorus_error.hpp"
#include "core/log.hpp"
#include "core/streams.hpp"
#include "plist/codec.hpp"
#include "remote_pairing/client.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/tls_psk/tunnel_start.hpp"
#include "rsd/rsd_handshake.hpp"
#include "services/afc/afc_client.hpp"
#include "services/app_service/app_service.hpp"
#include "services/display_stream/display_service.hpp"
#include "services/display_stream/offer.hpp"
#include "services/display_stream/rtp.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/network_road/road_phone.hpp"
#include "tunnel/software_tunnel.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace pelorus {
namespace {

using pelorus::testing::RoadPhone;
using rsd::RsdHandshake;
using services::app_service::AppServiceClient;
using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

// The service ports are announced in the RSD directory and served inside the phone's stack, so a
// test has to pass the same constant to both. The media port is not in the directory; the phone
// returns it when a stream is started.
constexpr std::uint16_t kAppServicePort = 49300;
constexpr std::uint16_t kAfcPort = 49302;
constexpr std::uint16_t kDisplayServicePort = 49303;
constexpr std::uint16_t kPhoneMediaPort = 7000;
constexpr const char* kAppService = "com.apple.coredevice.appservice";

// The directory that most tests announce as it is. Tests that need another service insert it into
// their own copy before handing it to `serve_rsd`.
XPCDictionary phone_services() {
  return {{kAppService, tools::phone::xpc::rsd_service_entry(std::to_string(kAppServicePort))},
          {"com.apple.mobile.lockdown.remote.trusted", tools::phone::xpc::rsd_service_entry("49301")}};
}

// Carries just the process identifier and the executable's path, which is what the process list
// tests compare.
XPCObject process_token(std::uint64_t pid, std::string path) {
  return XPCDictionary{{"processIdentifier", XPCObject(pid)},
                       {"executableURL", XPCDictionary{{"relative", XPCObject(std::move(path))}}}};
}

// `name` becomes the suffix of the test's name, while `openssl_cipher` is given to the phone's TLS
// listener and later compared with the cipher that was negotiated.
struct Suite {
  const char* name;
  const char* openssl_cipher;
};
// GoogleTest finds this by its name when it prints a parameter. Without it the struct would be
// shown as raw bytes, here two pointers.
void PrintTo(const Suite& suite, std::ostream* out) { *out << suite.name; }

// Holds the Mac's side (`record`, `info`, `tunnel`) and the phone's side on one io context. A test
// first sets up the phone's answers with `on_feature` and `spawn`, then calls `open_tunnel` inside
// `run`. That call fills `info` and `tunnel`, and everything that goes through the tunnel,
// `read_rsd` included, has to come after it.
class NetworkRoad : public pelorus::testing::AsyncTest, public ::testing::WithParamInterface<Suite> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body doesn't run, but TearDown still does, so
    // TearDown has to cope with a tunnel that was never made.
    if (!phone.available())
      GTEST_SKIP() << "no network namespace for the phone's stack here (" << phone.reason() << ")";
    phone.paired_into(record);
  }

  void TearDown() override {
    // The fixture's reference goes first, so that work left over from the tunnel can finish while
    // the phone and the io context still exist.
    tunnel.reset();
    // A context that has stopped runs nothing until it is restarted. `poll` then runs the handlers
    // that are ready and doesn't wait for others.
    io.restart();
    io.poll();
  }

  // The phone's side of pair-verify is given this key so that it can check the signature made with
  // the record's private key.
  Bytes mac_public_key() const { return Bytes(record.e_public_key().begin(), record.e_public_key().end()); }

  // Pair-verify with the stored record, the tunnel listener, TLS-PSK with the CDTunnel inside,
  // the stack on top.
  asio::awaitable<void> open_tunnel() {
    // Going through bytes makes the client work from what a saved pairing file would hold, so a
    // field lost in storing would fail the road here.
    const remote_pairing::RpPairingFile stored = remote_pairing::RpPairingFile::from_bytes(record.to_bytes());
    auto control = co_await connect_tcp(executor(), phone.pairing_endpoint());
    remote_pairing::RemotePairingClient client(
        remote_pairing::RpPairingSocket(std::move(control), remote_pairing::kOriginHost), stored.identifier());
    co_await client.attempt_pair_verify();
    co_await client.validate_pairing(stored);
    // The listener's port is learned over the control channel, so this has to wait until the
    // pairing is verified.
    const std::uint16_t port = co_await client.create_tcp_listener();
    // The phone's TLS listener is reached over loopback. Only the traffic inside the tunnel uses
    // the addresses of the phone's network namespace.
    auto stream = co_await connect_tcp(executor(), {asio::ip::address_v4::loopback(), port});
    tunnel::CdTunnel cd =
        co_await remote_pairing::tls_psk::connect_tls_psk_tunnel_native(std::move(stream), client.encryption_key());
    // Taken before `cd` is moved into the software tunnel, since the tests need the addresses and
    // the RSD port afterwards.
    info = cd.info;
    // The last step, so `tunnel` stays empty if any earlier one throws. The wrong-key test relies
    // on that.
    tunnel = tunnel::create_software_tunnel(std::move(cd)).start();
  }

  // The service table from the tunnel's RSD port.
  asio::awaitable<std::optional<RsdHandshake>> read_rsd() {
    co_return co_await RsdHandshake::create(co_await tunnel->connect_tcp(info.server_rsd_port));
  }

  // An app service answers over the tunnel, the link ends, and its next call fails as a Socket error.
  void expect_service_fails_after_link_end(const std::function<void()>& end_link) {
    // One process is enough here: the call only has to prove that the service worked before the
    // link ended.
    phone.features().on_feature("com.apple.coredevice.feature.listprocesses", [](const XPCDictionary&) {
      return XPCObject(XPCDictionary{{"processTokens", XPCArray{process_token(1, "/sbin/launchd")}}});
    });
    spawn(phone.answer_pair_verify(mac_public_key()));
    spawn(phone.serve_rsd(phone_services()));
    spawn(phone.serve_core_device(kAppServicePort));

    // Declared outside the coroutine so that the connected client outlives the first `run` and can
    // be called again once the link is gone.
    std::optional<AppServiceClient> apps;
    run(
        [&]() -> asio::awaitable<void> {
          co_await open_tunnel();
          std::optional<RsdHandshake> rsd = co_await read_rsd();
          tunnel::TunnelRsdProvider ports(tunnel);
          apps.emplace(co_await rsd->connect<AppServiceClient>(ports));
          EXPECT_EQ((co_await apps->list_processes()).size(), 1u);
        }(),
        std::chrono::seconds(8));

    // Runs between the two calls to `run`, so the link ends while no call of the Mac's side is in
    // progress. The next `run` is what lets the tunnel notice it.
    end_link();
    try {
      run(apps->list_processes(), std::chrono::seconds(8));
      ADD_FAILURE() << "a service answered over a tunnel whose link is gone";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Socket) << e.debug();
    }
    // By the time the service call has failed, the tunnel itself must have stopped and recorded a
    // reason, which the next checks compare.
    EXPECT_FALSE(tunnel->running());
    // However the phone ended it, the tunnel ended because its link did, not as a malformed stream.
    ASSERT_TRUE(tunnel->failure());
    EXPECT_EQ(tunnel->failure()->kind(), PelorusError::Kind::Socket) << tunnel->failure()->debug();
    apps.reset();
  }

  // Declared first and so destroyed last among these members, after the tunnel and the record that
  // the tests use with it.
  RoadPhone phone{io, GetParam().openssl_cipher};
  remote_pairing::RpPairingFile record = remote_pairing::RpPairingFile::generate("road-mac");
  tunnel::TunnelInfo info;
  std::shared_ptr<tunnel::TunnelHandle> tunnel;
};

TEST_P(NetworkRoad, PairVerifiedTunnelReachesTheAppServiceThroughRsd) {
  // The values returned here, 4242 and the audit token 7 and 8, are the ones checked in `launched`
  // at the end, so a match means that the answer came all the way back.
  phone.features().on_feature("com.apple.coredevice.feature.launchapplication", [](const XPCDictionary&) {
    XPCDictionary token{{"processIdentifierVersion", XPCObject(std::uint64_t{1})},
                        {"processIdentifier", XPCObject(std::uint64_t{4242})},
                        {"executableURL", XPCDictionary{{"relative", XPCObject("file:///Road.app/Road")}}},
                        {"auditToken", XPCArray{XPCObject(std::uint64_t{7}), XPCObject(std::uint64_t{8})}}};
    return XPCObject(XPCDictionary{{"processToken", XPCObject(token)}});
  });
  // The phone's side is only started here and makes progress while `run` drives the io context.
  // These have to be spawned first, or the Mac's side would wait for peers that don't exist.
  spawn(phone.answer_pair_verify(mac_public_key()));
  spawn(phone.serve_rsd(phone_services()));
  spawn(phone.serve_core_device(kAppServicePort));
  LogCapture capture;
  // At trace level the capture also holds the most detailed messages, so the search for leaked
  // secrets below covers them as well.
  log().set_level(spdlog::level::trace);

  // Both results live outside the coroutine, so the checks can run after it has finished, where an
  // ASSERT macro may return from the test.
  std::optional<RsdHandshake> rsd;
  services::app_service::LaunchResponse launched;
  run(
      [&]() -> asio::awaitable<void> {
        co_await open_tunnel();
        rsd = co_await read_rsd();
        tunnel::TunnelRsdProvider ports(tunnel);
        AppServiceClient apps = co_await rsd->connect<AppServiceClient>(ports);
        services::app_service::LaunchOptions options;
        options.arguments = {"--road"};
        launched = co_await apps.launch_application("com.example.road", std::move(options));
      }(),
      std::chrono::seconds(8));

  // Both ends of pair-verify hold one secret, and the TLS-PSK tunnel was keyed with it.
  ASSERT_TRUE(phone.verify_outcome());
  EXPECT_TRUE(phone.verify_outcome()->mac_signature_ok);
  EXPECT_EQ(phone.verify_outcome()->mac_identifier, record.identifier());
  EXPECT_TRUE(phone.tunnel_listener().handshake_done()) << phone.tunnel_listener().failure();
  EXPECT_EQ(phone.tunnel_listener().failure(), "");
  EXPECT_EQ(phone.tunnel_listener().cipher(), GetParam().openssl_cipher);
  // The secret crossed three modules and none of them logged it, nor the record's private key.
  const Bytes& secret = phone.verify_outcome()->shared_secret;
  // The secret could be logged in more than one form, so the search covers base64 and hex in both
  // cases, and the private key's seed in base64 and lower-case hex.
  std::string upper_hex = to_hex(secret);
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Bytes seed = *plist::dictionary_from_bytes(record.to_bytes()).get_data("private_key");
  for (const std::string& leak : {base64_encode(secret), to_hex(secret), upper_hex, base64_encode(seed), to_hex(seed)})
    EXPECT_FALSE(capture.mentions(leak)) << "a secret reached the log";
  // Without captured records the leak checks above would pass on an empty log and prove nothing.
  EXPECT_FALSE(capture.records().empty());

  // The CDTunnel exchange, as each side saw it.
  const nlohmann::json expected_request = {{"mtu", 16000}, {"type", "clientHandshakeRequest"}};
  EXPECT_EQ(phone.tunnel_listener().request(), expected_request);
  EXPECT_EQ(info, (tunnel::TunnelInfo{RoadPhone::kHostAddress, "ffff:ffff:ffff:ffff::", RoadPhone::kPhoneAddress,
                                      RoadPhone::kMtu, RoadPhone::kRsdPort}));

  // The directory as announced, and the service it names answering on its port.
  ASSERT_TRUE(rsd);
  ASSERT_EQ(rsd->services.count(kAppService), 1u);
  EXPECT_EQ(rsd->services.at(kAppService).port, kAppServicePort);
  EXPECT_TRUE(rsd->services.at(kAppService).uses_remote_xpc);
  EXPECT_EQ(rsd->uuid, "0A0B0C0D-0000-4000-8000-000000000001");
  EXPECT_EQ(launched.process_identifier, 4242u);
  EXPECT_EQ(launched.executable_url.relative, "file:///Road.app/Road");
  EXPECT_EQ(launched.audit_token, (std::vector<std::uint32_t>{7, 8}));
  ASSERT_EQ(phone.features().requests().size(), 1u);
  // A copy, because the pointers taken below refer into this dictionary and must stay valid to the
  // end of the test.
  const XPCDictionary request = phone.features().requests().front();
  const XPCDictionary* input = request.find("CoreDevice.input")->get<XPCDictionary>();
  ASSERT_NE(input, nullptr);
  const XPCDictionary* specifier = input->find("applicationSpecifier")->get<XPCDictionary>();
  ASSERT_NE(specifier, nullptr);
  const XPCDictionary* bundle = specifier->find("bundleIdentifier")->get<XPCDictionary>();
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(*bundle->find("_0")->get<std::string>(), "com.example.road");
  const XPCDictionary* options = input->find("options")->get<XPCDictionary>();
  ASSERT_NE(options, nullptr);
  const XPCArray* arguments = options->find("arguments")->get<XPCArray>();
  ASSERT_TRUE(arguments && arguments->size() == 1);
  EXPECT_EQ(*arguments->front().get<std::string>(), "--road");
}

TEST_P(NetworkRoad, NegotiatedVideoStreamSendsRtpToTheTunnelsUdpSocket) {
  // The phone sends its media where the start parameters told it to, from its media port.
  std::optional<asio::ip::udp::endpoint> receiver;
  // The handler captures `receiver` by reference and fills it from the request, so the test sends
  // media only to an address that really travelled through the start call.
  phone.features().on_feature("com.apple.coredevice.feature.startmediastream", [&](const XPCDictionary& input) {
    const std::string* ip = input.find("receiverIP")->get<std::string>();
    const std::uint64_t* port = input.find("receiverPort")->get<std::uint64_t>();
    // A missing or wrongly typed field leaves `receiver` empty, and the check after `run` reports
    // that.
    if (ip && port) receiver.emplace(asio::ip::make_address(*ip), static_cast<std::uint16_t>(*port));
    return XPCObject(XPCDictionary{{"senderPort", XPCObject(std::uint64_t{kPhoneMediaPort})}});
  });
  XPCDictionary services = phone_services();
  services.insert(std::string(services::display_stream::DisplayServiceClient::kRsdServiceName),
                  tools::phone::xpc::rsd_service_entry(std::to_string(kDisplayServicePort)));
  spawn(phone.answer_pair_verify(mac_public_key()));
  spawn(phone.serve_rsd(services));
  spawn(phone.serve_core_device(kDisplayServicePort));
  // Bound to the port that the handler returns as `senderPort`, so the source port the Mac sees
  // can be compared with what was agreed.
  asio::ip::udp::socket media = phone.udp_socket(kPhoneMediaPort);

  // RFC 3550: V=2, CC=1, marker, payload type 96, then sequence, timestamp, SSRC, one CSRC.
  const Bytes rtp = {0x81, 0xE0, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xCA, 0xFE, 0xBA,
                     0xBE, 0x11, 0x22, 0x33, 0x44, 0x26, 0x01, 0xAF, 0x09, 0x40};
  // Then a key frame's burst of datagrams as large as the tunnel's MTU lets them be.
  constexpr std::size_t kBurst = 300;
  // The MTU counts the whole IP packet, so 40 bytes for the IPv6 header and 8 for the UDP header
  // come off. One byte more would no longer fit in a single packet.
  constexpr std::size_t kLargest = RoadPhone::kMtu - 40 - 8;
  std::vector<Bytes> burst;
  for (std::size_t i = 0; i < kBurst; ++i) {
    // A plain 12-byte RTP header: 0x80 is version 2 with no CSRC, and 0x60 is payload type 96 with
    // the marker clear.
    Bytes d = {0x80, 0x60, 0, 0, 0x00, 0x00, 0x10, 0x00, 0xCA, 0xFE, 0xBA, 0xBE};
    // Numbers run on from the first packet's 0x1234, so the burst covers 0x1235 to 0x1360 and
    // doesn't wrap.
    store_be16(d.data() + 2, static_cast<std::uint16_t>(0x1235 + i));
    d.resize(kLargest);
    // The payload depends on both the datagram and the position, so a swapped, cut or shifted one
    // doesn't match what was sent.
    for (std::size_t j = 12; j < d.size(); ++j) d[j] = static_cast<std::uint8_t>(i * 31 + j);
    burst.push_back(std::move(d));
  }

  plist::Value output;
  std::uint16_t mac_port = 0;
  std::vector<tunnel::Datagram> got;
  std::size_t dropped = 0;
  Bytes rtcp_seen(1500);
  asio::ip::udp::endpoint rtcp_from;
  run(
      [&]() -> asio::awaitable<void> {
        co_await open_tunnel();
        std::optional<RsdHandshake> rsd = co_await read_rsd();
        tunnel::TunnelRsdProvider ports(tunnel);
        auto display = co_await rsd->connect<services::display_stream::DisplayServiceClient>(ports);
        // Bound before the stream is started, because the start parameters have to name this
        // socket's port.
        auto udp = tunnel->bind_udp();
        mac_port = udp->local_port();
        const Bytes offer = services::display_stream::build_screen_video_offer(
            "road", services::display_stream::CallInfoBlob{0, 1, "Mac17,7", "2205.3.1", "25F71", {}, {}}, 9);
        const Uuid session = Uuid::v4({});
        output = co_await display.start_media_stream(services::display_stream::build_start_video_parameters(
            info.client_address, udp->local_port(), info.server_address, kPhoneMediaPort, offer, 0, session, 1));
        // Without a receiver there is nowhere to send. Returning here avoids reading an empty
        // optional and leaves the failure to the ASSERT below.
        if (!receiver) co_return;

        co_await media.async_send_to(asio::buffer(rtp), *receiver, asio::use_awaitable);
        // The whole burst is sent before the Mac reads any of it, so the tunnel and its socket
        // have to hold 300 of the largest datagrams without dropping one.
        for (const Bytes& d : burst) co_await media.async_send_to(asio::buffer(d), *receiver, asio::use_awaitable);
        while (got.size() < kBurst + 1) got.push_back(co_await udp->receive());
        dropped = udp->dropped();

        // The Mac's receiver report goes back to the port the media came from.
        co_await udp->send_to(services::display_stream::build_receiver_report(0x0BADF00D, {}), got.front().peer_port);
        // The buffer starts at 1,500 bytes to have room for the report and is cut to the received
        // length, so the comparison below is exact.
        rtcp_seen.resize(co_await media.async_receive_from(asio::buffer(rtcp_seen), rtcp_from, asio::use_awaitable));
      }(),
      std::chrono::seconds(8));

  ASSERT_TRUE(receiver) << "the start parameters named no receiver";
  // The port was chosen when the socket was bound, so this shows that the start call carried the
  // real port and the Mac's tunnel address.
  EXPECT_EQ(*receiver, asio::ip::udp::endpoint(asio::ip::make_address(RoadPhone::kHostAddress), mac_port));
  ASSERT_TRUE(output.as_dictionary());
  ASSERT_EQ(got.size(), kBurst + 1);
  EXPECT_EQ(got[0].peer_port, kPhoneMediaPort);
  ASSERT_EQ(got[0].payload, rtp);
  const auto packet = services::display_stream::RtpPacket::parse(got[0].payload);
  ASSERT_TRUE(packet);
  EXPECT_TRUE(packet->marker);
  EXPECT_EQ(packet->payload_type, 96);
  EXPECT_EQ(packet->sequence_number, 0x1234);
  EXPECT_EQ(packet->timestamp, 0x01020304u);
  EXPECT_EQ(packet->ssrc, 0xCAFEBABEu);
  EXPECT_EQ(packet->csrcs, (std::vector<std::uint32_t>{0x11223344}));
  EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), (Bytes{0x26, 0x01, 0xAF, 0x09, 0x40}));
  // Media and reports use the same pair of ports here, so the two kinds must be told apart by
  // their content. The report is checked the other way round below.
  EXPECT_FALSE(services::display_stream::is_rtcp(got[0].payload));
  for (std::size_t i = 0; i < kBurst; ++i) {
    // Compared by position, so the burst has to arrive complete and in the order it was sent; the
    // first entry of `got` is the single packet before it.
    ASSERT_EQ(got[i + 1].payload, burst[i]) << "datagram " << i << " of the burst";
    const auto p = services::display_stream::RtpPacket::parse(got[i + 1].payload);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->sequence_number, static_cast<std::uint16_t>(0x1235 + i));
    ASSERT_EQ(p->payload.size(), kLargest - 12);
  }
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(rtcp_seen, services::display_stream::build_receiver_report(0x0BADF00D, {}));
  EXPECT_TRUE(services::display_stream::is_rtcp(rtcp_seen));
  // The report's source is the very address and port the media was sent to, so the Mac answers
  // from the socket it receives on.
  EXPECT_EQ(rtcp_from, *receiver);
}

TEST_P(NetworkRoad, TwoServicesSideBySideCarryLargeMessagesBothWaysIntact) {
  // About half a megabyte of XPC each way: hundreds of TLS records and IP packets, cut across
  // each other, two TCP connections interleaved on the one tunnel.
  XPCArray tokens;
  // Each path contains the pid times 7919, from 7919 up to 47,514,000, so an entry that is lost,
  // repeated or damaged can be recognised later.
  for (std::uint64_t pid = 1; pid <= 6000; ++pid)
    tokens.push_back(process_token(
        pid, "/private/var/containers/Bundle/Application/" + std::to_string(pid * 7919) + "/Some.app/Some"));
  phone.features().on_feature("com.apple.coredevice.feature.listprocesses", [tokens](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"processTokens", tokens}});
  });
  phone.features().on_feature("com.apple.coredevice.feature.launchapplication", [](const XPCDictionary&) {
    XPCDictionary token{{"processIdentifierVersion", XPCObject(std::uint64_t{1})},
                        {"processIdentifier", XPCObject(std::uint64_t{77})},
                        {"executableURL", XPCDictionary{{"relative", XPCObject("file:///Big.app/Big")}}},
                        {"auditToken", XPCArray{XPCObject(std::uint64_t{1})}}};
    return XPCObject(XPCDictionary{{"processToken", XPCObject(token)}});
  });
  spawn(phone.answer_pair_verify(mac_public_key()));
  spawn(phone.serve_rsd(phone_services()));
  spawn(phone.serve_core_device(kAppServicePort, 2));

  services::app_service::LaunchOptions options;
  options.environment.emplace();
  // 8,000 values of 48 bytes are 384,000 bytes, and the names add about 103,000, which puts the
  // request above the 400,000 bytes checked at the end.
  for (int i = 0; i < 8000; ++i)
    options.environment->insert("VARIABLE_" + std::to_string(i), std::string(48, 'a' + i % 26));

  std::vector<services::app_service::ProcessToken> processes;
  services::app_service::LaunchResponse launched;
  run(
      [&]() -> asio::awaitable<void> {
        co_await open_tunnel();
        std::optional<RsdHandshake> rsd = co_await read_rsd();
        tunnel::TunnelRsdProvider ports(tunnel);
        // Two clients of the same service, each from its own `connect`, so that the large answer
        // and the large request don't share a connection.
        AppServiceClient lister = co_await rsd->connect<AppServiceClient>(ports);
        AppServiceClient launcher = co_await rsd->connect<AppServiceClient>(ports);
        using namespace asio::experimental::awaitable_operators;
        // The `&&` runs both calls at once and completes when both have, giving their results as a
        // tuple. If one throws, the other is cancelled and the error comes out of this line.
        std::tie(processes, launched) =
            co_await (lister.list_processes() && launcher.launch_application("com.example.big", options));
      }(),
      std::chrono::seconds(8));

  ASSERT_EQ(processes.size(), 6000u);
  for (std::uint64_t pid = 1; pid <= 6000; ++pid) {
    // Pids start at 1 and indexes at 0, and the list must keep the order in which the phone built
    // it.
    const auto& p = processes[pid - 1];
    ASSERT_EQ(p.process_identifier, pid);
    ASSERT_TRUE(p.executable_url);
    ASSERT_EQ(p.executable_url->relative,
              "/private/var/containers/Bundle/Application/" + std::to_string(pid * 7919) + "/Some.app/Some");
  }
  EXPECT_EQ(launched.process_identifier, 77u);
  // Counted at the phone's TLS listener, so it shows that the data really went through the tunnel.
  // The check for the other direction is at the end.
  EXPECT_GT(phone.tunnel_listener().bytes_to_mac(), 400'000u);

  const XPCDictionary* launch_request = nullptr;
  // Kept in a local variable because `launch_request` points into it. The two calls run at the
  // same time, so the launch is found by its feature name and not by position.
  const std::vector<XPCDictionary> requests = phone.features().requests();
  for (const auto& r : requests)
    if (*r.find("CoreDevice.featureIdentifier")->get<std::string>() == "com.apple.coredevice.feature.launchapplication")
      launch_request = &r;
  ASSERT_NE(launch_request, nullptr);
  const XPCDictionary* environment = launch_request->find("CoreDevice.input")
                                         ->get<XPCDictionary>()
                                         ->find("options")
                                         ->get<XPCDictionary>()
                                         ->find("environmentVariables")
                                         ->get<XPCDictionary>();
  ASSERT_NE(environment, nullptr);
  ASSERT_EQ(environment->size(), 8000u);
  // A sample of nine, from 0 to 7,976 in steps of 997. Index 997, for example, must hold 48 times
  // 'j', since 997 % 26 is 9.
  for (int i = 0; i < 8000; i += 997)
    EXPECT_EQ(*environment->find("VARIABLE_" + std::to_string(i))->get<std::string>(), std::string(48, 'a' + i % 26));
  EXPECT_GT(phone.tunnel_listener().bytes_to_phone(), 400'000u);
}

TEST_P(NetworkRoad, PacketsRightBehindTheTunnelResponseAreNotLost) {
  // A phone's first packets may share the TCP segment of its CDTunnel response; an echo request
  // among them is answered once the stack runs.
  const Bytes data = to_bytes(std::string_view("road"));
  // Both requests are queued before the phone starts to answer, so that they go out together with
  // the CDTunnel response.
  phone.tunnel_listener().glue_to_answer(RoadPhone::echo_request(0x5150, 1, data));
  phone.tunnel_listener().glue_to_answer(RoadPhone::echo_request(0x5150, 2, data));
  spawn(phone.answer_pair_verify(mac_public_key()));
  run(
      [&]() -> asio::awaitable<void> {
        co_await open_tunnel();
        asio::steady_timer tick(co_await asio::this_coro::executor);
        // The kernel's counter can't be awaited, so it is polled every millisecond. If a packet
        // was lost, the loop doesn't end by itself and the 8-second limit on `run` stops it.
        while (phone.ipv6_counter("Icmp6InEchoReplies") < 2) {
          tick.expires_after(std::chrono::milliseconds(1));
          co_await tick.async_wait(asio::use_awaitable);
        }
      }(),
      std::chrono::seconds(8));
  // The loop ends at two or more, so this adds that no request was answered twice. The sequence
  // numbers 1 and 2 tell the two requests apart.
  EXPECT_EQ(phone.ipv6_counter("Icmp6InEchoReplies"), 2u);
  EXPECT_TRUE(tunnel->running());
}

TEST_P(NetworkRoad, ALockdownStyleShimChecksInAndUploadsThroughTheTunnel) {
  XPCDictionary services = phone_services();
  // The entry states `UsesRemoteXPC` as false, which marks a service that speaks its own protocol
  // after the check-in instead of XPC.
  services.insert(std::string(services::afc::AfcClient::kRsdServiceName),
                  tools::phone::xpc::rsd_service_entry(std::to_string(kAfcPort), "com.apple.private.test",
                                                       XPCDictionary{{"UsesRemoteXPC", XPCObject(false)}}));
  // Shared with the phone's AFC server, so the test can look at the stored files once the transfer
  // is over.
  auto files = std::make_shared<tools::phone::afc::PhoneFiles>();
  spawn(phone.answer_pair_verify(mac_public_key()));
  spawn(phone.serve_rsd(services));
  spawn(phone.serve_afc(kAfcPort, files));

  // Larger than one AFC write request, so that two follow each other through the tunnel.
  Bytes package(services::afc::kFileChunk + 300'001);
  // `i * 13` alone would repeat every 256 bytes. Adding `i >> 12` changes the pattern every 4,096
  // bytes, so neighbouring blocks that were swapped or sent twice show up.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12));
  std::optional<RsdHandshake> rsd;
  run(
      [&]() -> asio::awaitable<void> {
        co_await open_tunnel();
        rsd = co_await read_rsd();
        tunnel::TunnelRsdProvider ports(tunnel);
        services::afc::AfcClient afc = co_await rsd->connect<services::afc::AfcClient>(ports);
        // The folder has to exist on the phone before the file in it is opened.
        co_await afc.mk_dir("PublicStaging");
        services::afc::FileDescriptor file =
            co_await afc.open("PublicStaging/road.ipa", services::afc::kModeWriteCreateTruncate);
        co_await file.write_entire(package);
        co_await file.close();
      }(),
      std::chrono::seconds(8));

  ASSERT_TRUE(rsd);
  EXPECT_FALSE(rsd->services.at(std::string(services::afc::AfcClient::kRsdServiceName)).uses_remote_xpc);
  EXPECT_TRUE(files->has_folder("PublicStaging"));
  ASSERT_EQ(files->files.count("PublicStaging/road.ipa"), 1u);
  // Compared with `==` inside EXPECT_TRUE so that a mismatch prints the short message and not the
  // contents of both buffers.
  EXPECT_TRUE(files->files.at("PublicStaging/road.ipa") == package) << "the upload arrived changed";
}

TEST_P(NetworkRoad, APreSharedKeyOtherThanThePairVerifySecretStopsTheTunnelStart) {
  // The second argument gives the phone's tunnel listener 32 bytes of 0x5A as its key. Pair-verify
  // itself still succeeds, so the two sides first disagree in the TLS-PSK handshake.
  spawn(phone.answer_pair_verify(mac_public_key(), Bytes(32, 0x5A)));
  try {
    run(open_tunnel());
    FAIL() << "the tunnel started on a key the phone never agreed to";
  } catch (const PelorusError& e) {
    // `open_tunnel` assigns the member in its last step, so an empty one shows that nothing was
    // started on the failed handshake.
    EXPECT_FALSE(tunnel);
    EXPECT_NE(e.display(), "");
  }
  // The listener is stopped before its side of the outcome is read.
  phone.tunnel_listener().stop();
  EXPECT_FALSE(phone.tunnel_listener().handshake_done());
  EXPECT_NE(phone.tunnel_listener().failure(), "");
}

TEST_P(NetworkRoad, ALostLinkEndsTheTunnelAndItsServiceWithASocketError) {
  // Stops the listener without a TLS goodbye, so the Mac sees the connection end with no alert
  // before it.
  expect_service_fails_after_link_end([this] { phone.tunnel_listener().stop(); });
}

TEST_P(NetworkRoad, ACloseNotifyEndsTheTunnelAndItsServiceWithASocketError) {
  // The phone's close_notify alert is the last record before the end of the stream.
  expect_service_fails_after_link_end([this] { phone.tunnel_listener().close_with_notify(); });
}

// Every test runs once per suite. The strings are OpenSSL's cipher names, which the phone's side
// uses as they are.
INSTANTIATE_TEST_SUITE_P(Suites, NetworkRoad,
                         ::testing::Values(Suite{"Aes256", "PSK-AES256-CBC-SHA384"},
                                           Suite{"Aes128", "PSK-AES128-CBC-SHA"}),
                         [](const ::testing::TestParamInfo<Suite>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorus
