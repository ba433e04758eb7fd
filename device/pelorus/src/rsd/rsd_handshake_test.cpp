#include "rsd/rsd_handshake.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/log.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::rsd {
namespace {

using pelorus::testing::error_of;
using tools::phone::xpc::rsd_answer;
using tools::phone::xpc::rsd_service_entry;
using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

TEST(RsdAnswer, ReadsServiceEntries) {
  LogCapture logs;
  XPCDictionary services{
      {"plain", rsd_service_entry("58783")},
      {"plus", rsd_service_entry("+58783")},
      {"too big", rsd_service_entry("65536")},
      {"negative", rsd_service_entry("-1")},
      {"empty", rsd_service_entry("")},
      {"integer port", XPCDictionary{{"Entitlement", XPCObject("e")}, {"Port", XPCObject(std::int64_t{58783})}}},
      {"no entitlement", XPCDictionary{{"Port", XPCObject("1")}}},
      {"not a dictionary", XPCObject("x")},
      {"bare", rsd_service_entry("1", "e", std::nullopt)},
      {"full",
       rsd_service_entry(
           "0", "com.apple.x",
           XPCDictionary{{"UsesRemoteXPC", XPCObject(true)},
                         {"Features", XPCObject(XPCArray{XPCObject("a"), XPCObject(std::int64_t{3}), XPCObject("b")})},
                         {"ServiceVersion", XPCObject(std::int64_t{2})}})},
  };
  const auto handshake = RsdHandshake::from_answer(rsd_answer(services).to_plist());
  std::vector<std::string> names;
  for (const auto& [name, info] : handshake.services) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"bare", "full", "plain", "plus"}));
  EXPECT_EQ(handshake.services.at("plain").port, 58783);
  EXPECT_EQ(handshake.services.at("plus").port, 58783);
  EXPECT_EQ(handshake.services.at("bare"), (RsdServiceInfo{"e", 1, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(handshake.services.at("full"),
            (RsdServiceInfo{"com.apple.x", 0, true, std::vector<std::string>{"a", "b"}, std::int64_t{2}}));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Service did not contain port string"));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Service did not contain entitlement string"));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Service is not a dictionary!"));
  EXPECT_EQ(handshake.protocol_version, 7);
  EXPECT_EQ(handshake.uuid, "0A0B0C0D-0000-4000-8000-000000000001");
  EXPECT_EQ(*handshake.properties.get_string("ProductType"), "iPhone17,1");
}

TEST(RsdServiceRecord, ReadsItsStructureAndSaysWhatItExpected) {
  using plist::Array;
  using plist::Dictionary;
  using plist::Value;
  const Dictionary whole{{"entitlement", "com.apple.x"}, {"port", 58783},        {"uses_remote_xpc", true},
                         {"features", Array{"a", "b"}},  {"service_version", 2}, {"other", "ignored"}};
  EXPECT_EQ(RsdServiceInfo::from_structure(whole),
            (RsdServiceInfo{"com.apple.x", 58783, true, std::vector<std::string>{"a", "b"}, 2}));
  const Dictionary least{{"entitlement", ""}, {"port", 0}, {"uses_remote_xpc", false}};
  EXPECT_EQ(RsdServiceInfo::from_structure(least), (RsdServiceInfo{"", 0, false, std::nullopt, std::nullopt}));

  Dictionary unreadable = whole;
  unreadable.insert(std::string("\xc3"), 1);
  Dictionary far_port = whole;
  far_port.insert("port", 65536);
  Dictionary no_port = whole;
  no_port.erase("port");
  Dictionary odd_feature = whole;
  odd_feature.insert("features", Array{"a", 3});
  const struct {
    const char* what;
    Value structure;
    const char* text;
  } cases[] = {
      {"a list", Value(Array{}), "invalid type: sequence, expected struct RsdService"},
      {"a key that can't be read", unreadable, "invalid type: byte array, expected field identifier"},
      {"a port beyond 16 bits", far_port, "invalid value: integer `65536`, expected u16"},
      {"no port", no_port, "missing field `port`"},
      {"a feature that is no text", odd_feature, "invalid type: integer, expected a string"},
  };
  for (const auto& c : cases) {
    const PelorusError e = error_of([&] { RsdServiceInfo::from_structure(c.structure); });
    EXPECT_EQ(e.kind(), PelorusError::Kind::Plist) << c.what;
    EXPECT_EQ(e.debug(), std::string("Plist(\"") + c.text + "\")") << c.what;
  }
}

TEST(RsdAnswer, ReportsTheFirstMissingItem) {
  auto without = [](std::initializer_list<const char*> keys) {
    XPCDictionary answer = *rsd_answer({}).get<XPCDictionary>();
    for (const char* key : keys) answer.remove(key);
    return XPCObject(answer).to_plist();
  };
  XPCDictionary bad_version = *rsd_answer({}).get<XPCDictionary>();
  bad_version.insert("MessagingProtocolVersion", XPCObject(std::uint64_t{1} << 63));
  const struct {
    const char* name;
    plist::Value answer;
    const char* text;
  } cases[] = {
      {"not a dictionary", XPCObject(XPCArray{}).to_plist(), "missing Services dictionary in RSD handshake"},
      {"no services", without({"Services"}), "missing Services dictionary in RSD handshake"},
      {"no version", without({"MessagingProtocolVersion"}), "missing MessagingProtocolVersion in RSD handshake"},
      {"version beyond int64", XPCObject(bad_version).to_plist(), "missing MessagingProtocolVersion in RSD handshake"},
      {"no UUID and no Properties", without({"UUID", "Properties"}), "missing UUID in RSD handshake"},
      {"no Properties", without({"Properties"}), "missing Properties dictionary in RSD handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = error_of([&] { RsdHandshake::from_answer(c.answer); });
    EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse);
    EXPECT_EQ(e.text(), c.text);
  }
}

// A client type opened through RSD, for the connect tests.
struct EchoService {
  static constexpr std::string_view kRsdServiceName = "com.apple.test.echo";
  static asio::awaitable<EchoService> from_stream(ReadWritePtr stream) { co_return EchoService{std::move(stream)}; }
  ReadWritePtr stream;
};
static_assert(RsdService<EchoService>);

class FakeProvider : public provider::RsdProvider {
 public:
  explicit FakeProvider(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  asio::awaitable<ReadWritePtr> connect_to_service_port(std::uint16_t port) override {
    ports.push_back(port);
    auto [a, b] = make_pipe_pair(executor_);
    far_ends.push_back(std::move(b));
    co_return std::move(a);
  }
  std::vector<std::uint16_t> ports;
  std::vector<ReadWritePtr> far_ends;

 private:
  asio::any_io_executor executor_;
};

class RsdHandshakeTest : public pelorus::testing::AsyncTest {
 protected:
  // One handshake against the phone-side directory; gives the request it saw.
  std::pair<RsdHandshake, XPCDictionary> handshake(XPCDictionary services) {
    auto [a, b] = make_pipe_pair(executor());
    auto peer = std::make_shared<tools::phone::xpc::RemoteXpcServer>(std::move(b));
    spawn([](std::shared_ptr<tools::phone::xpc::RemoteXpcServer> peer, XPCObject answer) -> asio::awaitable<void> {
      co_await peer->serve(tools::phone::xpc::rsd_directory(std::move(answer)));
    }(peer, rsd_answer(std::move(services))));
    RsdHandshake result = run(RsdHandshake::create(std::move(a)));
    drain();  // the directory sees the end of the stream and stops
    EXPECT_EQ(peer->received().size(), 1u);
    const auto& request = peer->received().at(0);
    EXPECT_EQ(request.stream, xpc::kRootStream);
    EXPECT_EQ(request.message.flags, 0x00000101u);
    return {std::move(result), *request.message.message->get<XPCDictionary>()};
  }
};

TEST_F(RsdHandshakeTest, ExchangesTheHandshakeOnce) {
  auto [first, request] = handshake(XPCDictionary{{"com.apple.test.echo", rsd_service_entry("49152")}});
  EXPECT_EQ(first.services.at("com.apple.test.echo").port, 49152);

  ASSERT_EQ(request.size(), 5u);
  EXPECT_EQ(request.entries()[0], (XPCDictionary::Entry{"MessageType", XPCObject("Handshake")}));
  EXPECT_EQ(request.entries()[1], (XPCDictionary::Entry{"MessagingProtocolVersion", XPCObject(std::uint64_t{7})}));
  EXPECT_EQ(request.entries()[2].first, "UUID");
  const Uuid* uuid = request.entries()[2].second.get<Uuid>();
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(uuid->octets()[6] >> 4, 4);  // version 4
  EXPECT_EQ(
      request.entries()[3],
      (XPCDictionary::Entry{
          "Properties", XPCObject(XPCDictionary{{"RemoteXPCVersionFlags", XPCObject(std::uint64_t{72057594037927942})},
                                                {"SensitivePropertiesVisible", XPCObject(true)}})}));
  EXPECT_EQ(request.entries()[4], (XPCDictionary::Entry{"Services", XPCObject(XPCDictionary{})}));

  auto [second, second_request] = handshake({});
  EXPECT_TRUE(second.services.empty());
  EXPECT_NE(*second_request.find("UUID"), *request.find("UUID"));
}

TEST_F(RsdHandshakeTest, ConnectOpensTheAnnouncedPort) {
  auto [table, request] = handshake(XPCDictionary{{"com.apple.test.echo", rsd_service_entry("49152")},
                                                  {"com.apple.other", rsd_service_entry("49153")}});
  FakeProvider provider(executor());
  EchoService echo = run(table.connect<EchoService>(provider));
  EXPECT_EQ(provider.ports, (std::vector<std::uint16_t>{49152}));
  EXPECT_NE(echo.stream, nullptr);

  auto [empty, ignored] = handshake({});
  const auto e = error_of([&, &empty = empty] { run(empty.connect<EchoService>(provider)); });
  EXPECT_EQ(e.kind(), PelorusError::Kind::ServiceNotFound);
  EXPECT_EQ(e.display(), "service not found");
  EXPECT_EQ(provider.ports.size(), 1u);
}

TEST_F(RsdHandshakeTest, DirectoryHangingUpIsAnError) {
  auto [a, b] = make_pipe_pair(executor());
  spawn([](ReadWritePtr phone) -> asio::awaitable<void> {
    tools::phone::xpc::RemoteXpcServer peer(std::move(phone));
    peer.announce_settings(false);
    co_await peer.accept();
    co_await peer.receive();
  }(std::move(b)));
  const auto e = error_of([&, &a = a] { run(RsdHandshake::create(std::move(a))); });
  EXPECT_EQ(e.text(), "HTTP/2 connection closed by peer");
}

TEST(RsdPort, ParsesDecimalPorts) {
  EXPECT_EQ(parse_port("0"), 0);
  EXPECT_EQ(parse_port("65535"), 65535);
  EXPECT_EQ(parse_port("+1"), 1);
  for (const char* bad : {"", "+", "-1", "65536", "1 ", "0x10", "++1", "99999999999999999999"}) {
    EXPECT_EQ(parse_port(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace pelorus::rsd
