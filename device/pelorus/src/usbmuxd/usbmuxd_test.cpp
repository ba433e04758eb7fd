#include "usbmuxd/usbmuxd_connection.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"
#include "provider/provider.hpp"
#include "tools/phone/lockdown/lockdown_server.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/usbmuxd/usbmuxd_server.hpp"
#include "tunnel/cd_tunnel.hpp"
#include "tunnel/cd_tunnel_frame.hpp"

#include <nlohmann/json.hpp>
#include "usbmuxd/raw_packet.hpp"
#include "usbmuxd/server.hpp"
#include "usbmuxd/usbmuxd_error.hpp"

namespace pelorus::usbmuxd {
namespace {

using tools::phone::lockdown::Pki;

// For results the test runner cannot default-construct.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> a) {
  co_return co_await std::move(a);
}

TEST(RawPacket, HeaderIsLittleEndianBeforeTheXmlBody) {
  RawPacket packet = RawPacket::make({}, 1, 8, 7);
  std::string xml = plist::to_xml(plist::Value(plist::Dictionary{}));
  EXPECT_EQ(packet.size, 16 + xml.size());
  Bytes bytes = packet.to_bytes();
  ASSERT_EQ(bytes.size(), packet.size);
  EXPECT_EQ(load_le32(bytes.data()), packet.size);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 16), (Bytes{1, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), xml);
}

TEST(RawPacket, ReplyHeadersOutsideTheBoundsAreRefused) {
  for (std::uint32_t size : {0u, 15u, 16u + kMaxBody + 1, 0xFFFFFFFFu}) {
    std::uint8_t header[16] = {};
    store_le32(header, size);
    EXPECT_THROW(body_length(ByteView(header, 16)), PelorusError) << size;
  }
  std::uint8_t header[16] = {};
  store_le32(header, 16);
  EXPECT_EQ(body_length(ByteView(header, 16)), 0u);
}

plist::Dictionary entry(const char* type, std::optional<Bytes> address = std::nullopt) {
  plist::Dictionary properties{{"ConnectionType", type}, {"SerialNumber", "SERIAL"}};
  if (address) properties.insert("NetworkAddress", *address);
  return {{"DeviceID", 3}, {"MessageType", "Attached"}, {"Properties", properties}};
}

Bytes sockaddr_bytes(std::initializer_list<std::uint8_t> head, std::size_t size) {
  Bytes b(head);
  b.resize(size, 0);
  return b;
}

TEST(UsbmuxdDevice, ConnectionTypesFromEntries) {
  Bytes v4 = sockaddr_bytes({0x10, 0x02, 0, 0, 192, 168, 1, 5}, 16);
  Bytes v6 = sockaddr_bytes({0x1C, 0x1E}, 28);
  for (int i = 0; i < 16; ++i) v6[8 + i] = static_cast<std::uint8_t>(i == 0 ? 0xfe : i == 1 ? 0x80 : i);
  struct Case {
    plist::Dictionary entry;
    std::string connection;  // debug form, or the failure's display form
  };
  const Case cases[] = {
      {entry("USB"), "Usb"},
      {entry("usb"), "Unknown(\"usb\")"},
      {entry("Network", v4), "Network(192.168.1.5)"},
      {entry("Network", sockaddr_bytes({0x02, 0, 0, 0, 10, 0, 0, 1}, 16)), "Network(10.0.0.1)"},
      {entry("Network", v6), "Network(fe80:203:405:607:809:a0b:c0d:e0f)"},
      {entry("Network", sockaddr_bytes({0x10, 0x1E}, 16)), "Unknown(\"Network 1E\")"},
      {entry("Network", sockaddr_bytes({0x1C, 0x02}, 28)), "Unknown(\"Network 02\")"},
      {entry("Network", sockaddr_bytes({0x1F, 0x00}, 8)), "Unknown(\"Network 1F\")"},
      {entry("Network"), "unexpected response from device: network device missing NetworkAddress field"},
      {entry("Network", sockaddr_bytes({0x10, 0x02}, 6)),
       "unexpected response from device: network address too short, expected at least 8 bytes"},
      {entry("Network", sockaddr_bytes({0x02, 0x00}, 12)),
       "unexpected response from device: IPv4 network address too short, expected 16 bytes"},
      {entry("Network", sockaddr_bytes({0x1C, 0x1E}, 27)),
       "unexpected response from device: IPv6 network address too short, expected 28 bytes"},
  };
  for (const auto& c : cases) {
    try {
      UsbmuxdDevice d = UsbmuxdDevice::from_entry(c.entry);
      EXPECT_EQ(debug(d.connection_type), c.connection);
      EXPECT_EQ(d.udid, "SERIAL");
      EXPECT_EQ(d.device_id, 3u);
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.display(), c.connection);
    }
  }
}

class UsbmuxdTest : public testing::AsyncTest {
 protected:
  UsbmuxdAddr addr() { return UsbmuxdAddr::unix_socket(mux_.path()); }
  UsbmuxdProvider provider(std::uint32_t device_id = 7) {
    return to_provider(UsbmuxdDevice{Usb{}, "00008110-TESTDEVICE", device_id}, executor(), addr(), "pelorus-test");
  }
  template <class T>
  PelorusError failure(asio::awaitable<T> body) {
    try {
      if constexpr (std::is_void_v<T>)
        run(std::move(body));
      else
        run(optional_of(std::move(body)));
    } catch (const PelorusError& e) {
      return e;
    }
    ADD_FAILURE() << "no failure";
    return PelorusError(PelorusError::Kind::NotFound);
  }

  tools::phone::usbmuxd::UsbmuxdServer mux_;
};

TEST_F(UsbmuxdTest, ListsDevicesDroppingEntriesThatCannotBeRead) {
  LogCapture logs;
  plist::Dictionary no_properties = entry("USB");
  no_properties.erase("Properties");
  plist::Dictionary wrong_id = entry("USB");
  wrong_id.insert("DeviceID", "three");
  // Entries that are no structure, lack a key or hold a wrong type are left out, one by one.
  mux_.script([&](auto& s) {
    s.list_reply = {{"DeviceList", plist::Array{"junk", no_properties, entry("USB"), wrong_id,
                                                entry("Network", sockaddr_bytes({0x10, 0x02}, 6))}}};
  });
  auto devices = run([&]() -> asio::awaitable<std::vector<UsbmuxdDevice>> {
    UsbmuxdConnection c = co_await addr().connect(executor(), 0);
    co_return co_await c.get_devices();
  }());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(debug(devices[0].connection_type), "Usb");
  EXPECT_TRUE(logs.contains(spdlog::level::debug,
                            "dropping device list entry 0 (not a dictionary: String(\"junk\")): "
                            "Plist(\"invalid type: string, expected struct DeviceListResponse\")"));
  EXPECT_TRUE(logs.mentions("dropping device list entry 1 (device 3): Plist(\"missing field `Properties`\")"));
  EXPECT_TRUE(logs.mentions("dropping device list entry 3 (SERIAL): Plist("));
  EXPECT_TRUE(logs.mentions("dropping device list entry 4 (device 3, SERIAL): "));
  for (const LogRecord& record : logs.records())
    if (record.message.starts_with("dropping")) EXPECT_EQ(record.level, spdlog::level::debug) << record.message;
  auto requests = mux_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].tag, 0u);
  EXPECT_EQ(
      plist::debug(plist::Value(requests[0].body)),
      R"(Dictionary({"MessageType": String("ListDevices"), "ClientVersionString": String("pelorus-rs"), "kLibUSBMuxVersion": Integer(3)}))");
}

TEST_F(UsbmuxdTest, ListReplyWithoutDeviceListIsPlist) {
  mux_.script([&](auto& s) { s.list_reply = {{"Devices", plist::Array{}}}; });
  auto e = failure([&]() -> asio::awaitable<void> {
    UsbmuxdConnection c = co_await addr().connect(executor(), 0);
    co_await c.get_devices();
  }());
  EXPECT_EQ(e.kind(), PelorusError::Kind::Plist);
}

TEST_F(UsbmuxdTest, ConnectReplyNumbers) {
  struct Case {
    std::optional<std::int64_t> number;
    std::string failure;  // empty: connected
  };
  const Case cases[] = {
      {0, ""},
      {1, "bad command"},
      {2, "bad device"},
      {3, "device refused connection"},
      {6, "usb bad version"},
      {4, "unexpected response from device: unknown usbmuxd connect error code"},
      {5, "unexpected response from device: unknown usbmuxd connect error code"},
      {-1, "unexpected response from device: unknown usbmuxd connect error code"},
  };
  for (const auto& c : cases) {
    mux_.script([&](auto& s) { s.connect_code = c.number; });
    UsbmuxdProvider p = provider();
    if (c.failure.empty()) {
      auto connection = run(optional_of(p.connect(1234)));
      EXPECT_EQ(connection->label(), "pelorus-test");
    } else {
      PelorusError e = failure(p.connect(1234));
      EXPECT_EQ(e.display(), c.failure);
      if (c.number && *c.number != -1 && *c.number != 4 && *c.number != 5) {
        EXPECT_EQ(e.kind(), PelorusError::Kind::Usbmuxd);
        EXPECT_NE(e.wrapped<UsbmuxdError>(), nullptr);
      }
    }
  }
  auto requests = mux_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].tag, 7u);
  EXPECT_EQ(requests[0].body.get_unsigned("PortNumber"), 0xD204u);  // 1234 = 0x04D2, bytes swapped
  EXPECT_EQ(requests[0].body.get_unsigned("DeviceID"), 7u);
}

TEST_F(UsbmuxdTest, ConnectReplyWithoutNumber) {
  const Bytes no_number = UsbmuxdServerResponse{RawReply{{{"MessageType", "Result"}}}}.into_packet(0).to_bytes();
  mux_.script([&](auto& s) { s.raw_reply = no_number; });
  UsbmuxdProvider p = provider();
  EXPECT_EQ(failure(p.connect(1)).display(),
            "unexpected response from device: missing Number field in usbmuxd connect response");
}

TEST_F(UsbmuxdTest, HostileOrShortRepliesAreErrors) {
  struct Case {
    Bytes reply;
    PelorusError::Kind kind;
  };
  Bytes tiny(16, 0);
  store_le32(tiny.data(), 8);
  Bytes huge(16, 0);
  store_le32(huge.data(), 0xFFFFFFFF);
  Bytes truncated(16, 0);
  store_le32(truncated.data(), 100);
  Bytes not_a_dictionary(16, 0);
  std::string xml = plist::to_xml(plist::Value(plist::Array{1}));
  store_le32(not_a_dictionary.data(), static_cast<std::uint32_t>(16 + xml.size()));
  append(not_a_dictionary, as_bytes(xml));
  const Case cases[] = {
      {tiny, PelorusError::Kind::UnexpectedResponse},
      {huge, PelorusError::Kind::UnexpectedResponse},
      {truncated, PelorusError::Kind::Socket},
      {not_a_dictionary, PelorusError::Kind::Plist},
  };
  for (const auto& c : cases) {
    mux_.script([&](auto& s) { s.raw_reply = c.reply; });
    UsbmuxdProvider p = provider();
    EXPECT_EQ(failure(p.connect(1)).kind(), c.kind);
  }
}

TEST_F(UsbmuxdTest, PairRecordReplies) {
  mux_.script([&](auto& s) { s.record = tools::phone::lockdown::pairing_record(Pki::modern()); });
  UsbmuxdProvider p = provider();
  lockdown::PairingFile file = run(p.get_pairing_file());
  EXPECT_EQ(file.host_id, "HOST-ID-1");
  EXPECT_EQ(mux_.requests().back().tag, 7u);
  EXPECT_EQ(*mux_.requests().back().body.get_string("PairRecordID"), "00008110-TESTDEVICE");

  mux_.script([&](auto& s) { s.pair_record_reply = plist::Dictionary{{"PairRecordData", "text, not data"}}; });
  EXPECT_EQ(failure(p.get_pairing_file()).display(),
            "unexpected response from device: missing PairRecordData in pair record response");
}

TEST_F(UsbmuxdTest, UnreachableDaemonIsSocket) {
  UsbmuxdProvider p =
      to_provider(UsbmuxdDevice{Usb{}, "X", 1}, executor(), UsbmuxdAddr::unix_socket(mux_.path() + ".missing"), "l");
  EXPECT_EQ(failure(p.connect(1)).kind(), PelorusError::Kind::Socket);
  EXPECT_EQ(UsbmuxdAddr().debug(), "UnixSocket(\"/var/run/usbmuxd\")");
  EXPECT_EQ(p.fmt().rfind("UsbmuxdProvider { addr: UnixSocket(", 0), 0u);
}

// A service whose connection echoes one property list back, inside TLS when asked.
struct EchoService {
  static constexpr std::string_view kLockdownName = "com.example.echo";
  Pelorus connection;
  static asio::awaitable<EchoService> from_stream(Pelorus connection) { co_return EchoService{std::move(connection)}; }
};

class ServiceConnectTest : public UsbmuxdTest {
 protected:
  void serve(const Pki& pki, tools::phone::lockdown::LockdownScript script, bool service_tls) {
    mux_.script([&](auto& s) { s.record = tools::phone::lockdown::pairing_record(pki); });
    script.expected_host_id = "HOST-ID-1";
    script.start_service_reply = {{"Port", 50123}, {"EnableServiceSSL", service_tls}};
    lockdown_ = std::make_unique<tools::phone::lockdown::LockdownServer>(pki, std::move(script));
    mux_.script([&](auto& s) {
      s.services[62078] = [this](tools::phone::lockdown::DeviceChannel& c) { lockdown_->serve(c); };
      s.services[50123] = [&pki, service_tls](tools::phone::lockdown::DeviceChannel& c) {
        if (service_tls && !c.accept_tls(pki)) return;
        while (auto frame = c.read_frame()) c.write_frame(*frame);
      };
    });
  }
  std::unique_ptr<tools::phone::lockdown::LockdownServer> lockdown_;
};

TEST_F(ServiceConnectTest, StartsAServiceInTlsThroughLockdown) {
  for (bool tls : {true, false}) {
    serve(Pki::modern(), {}, tls);
    std::size_t before = mux_.requests().size();
    UsbmuxdProvider p = provider();
    auto reply = run([&]() -> asio::awaitable<plist::Dictionary> {
      EchoService service = co_await provider::connect_service<EchoService>(p);
      EXPECT_EQ(service.connection.udid(), "00008110-TESTDEVICE");
      plist::Dictionary hello{{"Hello", "device"}};
      co_await service.connection.send_plist(hello);
      co_return co_await service.connection.read_plist();
    }());
    EXPECT_EQ(*reply.get_string("Hello"), "device");
    int record_requests = 0;
    auto requests = mux_.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
      if (*requests[i].body.get_string("MessageType") == "ReadPairRecord") ++record_requests;
    EXPECT_EQ(record_requests, tls ? 2 : 1);
  }
}

TEST_F(ServiceConnectTest, UnknownHostStopsBeforeAnyServiceStarts) {
  serve(Pki::modern(), {}, false);
  mux_.script([&](auto& s) { s.record = tools::phone::lockdown::pairing_record(Pki::modern(), "UNKNOWN-HOST"); });
  UsbmuxdProvider p = provider();
  EXPECT_EQ(failure(provider::connect_service<EchoService>(p)).kind(), PelorusError::Kind::InvalidHostID);
  for (const auto& r : lockdown_->requests()) EXPECT_NE(*r.get_string("Request"), "StartService");
}

TEST_F(ServiceConnectTest, MissingDeviceIdentifierStillConnects) {
  tools::phone::lockdown::LockdownScript script;
  script.unique_device_id.reset();
  serve(Pki::old_style(), std::move(script), true);
  UsbmuxdProvider p = provider();
  auto service = run(optional_of(provider::connect_service<EchoService>(p)));
  EXPECT_FALSE(service->connection.udid());
}

// The USB road: lockdown starts the CoreDevice proxy, whose stream then carries the CDTunnel.
TEST_F(ServiceConnectTest, StartsTheCoreDeviceProxyAndItsTunnel) {
  serve(Pki::modern(), {}, true);
  std::string request_seen;
  mux_.script([&](auto& s) {
    s.services[50123] = [&request_seen](tools::phone::lockdown::DeviceChannel& c) {
      if (!c.accept_tls(Pki::modern())) return;
      Bytes request(tunnel::cdtunnel_request().size());
      if (!c.read_exact(request.data(), request.size())) return;
      request_seen.assign(request.begin(), request.end());
      nlohmann::json answer = {
          {"type", "serverHandshakeResponse"},
          {"clientParameters", {{"address", "fd00::2"}, {"netmask", "ffff:ffff:ffff:ffff::"}, {"mtu", 1280}}},
          {"serverAddress", "fd00::1"},
          {"serverRSDPort", 58783}};
      std::string body = answer.dump();
      Bytes frame = to_bytes("CDTunnel");
      append_be16(frame, static_cast<std::uint16_t>(body.size()));
      append(frame, as_bytes(body));
      c.write_all(frame);
    };
  });
  UsbmuxdProvider p = provider();
  auto proxy = run(optional_of(provider::connect_service<tunnel::CoreDeviceProxy>(p)));
  const Bytes expected_request = tunnel::cdtunnel_request();
  EXPECT_EQ(request_seen, std::string(expected_request.begin(), expected_request.end()));
  const tunnel::TunnelInfo& info = proxy->tunnel.info;
  EXPECT_EQ(info.client_address, "fd00::2");
  EXPECT_EQ(info.server_address, "fd00::1");
  EXPECT_EQ(info.mtu, 1280);
  EXPECT_EQ(info.server_rsd_port, 58783);
  auto requests = lockdown_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(*requests.back().get_string("Service"), "com.apple.internal.devicecompute.CoreDeviceProxy");
}

}  // namespace
}  // namespace pelorus::usbmuxd
