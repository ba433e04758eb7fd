#include "usbmuxd/server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"
#include "tests/support/pelorus/python.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/usbmuxd/usbmuxd_server.hpp"
#include "usbmuxd/list_devices_response.hpp"
#include "usbmuxd/raw_packet_intake.hpp"
#include "usbmuxd/usbmuxd_addr.hpp"
#include "usbmuxd/usbmuxd_connection.hpp"

namespace pelorus::usbmuxd {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Integer;
using plist::Value;

TEST(UsbmuxdServerRequest, DecodesWhatClientsSend) {
  struct Case {
    const char* name;
    Dictionary body;
    UsbmuxdServerRequest expected;
  };
  const Case cases[] = {
      {"list", {{"MessageType", "ListDevices"}, {"ClientVersionString", "x"}}, {ListDevicesRequest{}}},
      {"listen", {{"MessageType", "Listen"}}, {ListenRequest{}}},
      {"buid", {{"MessageType", "ReadBUID"}}, {ReadBuidRequest{}}},
      {"read record", {{"MessageType", "ReadPairRecord"}, {"PairRecordID", "UDID"}}, {ReadPairRecordRequest{"UDID"}}},
      {"save record, all keys",
       {{"MessageType", "SavePairRecord"}, {"PairRecordData", Bytes{1}}, {"PairRecordID", "U"}, {"DeviceID", 4}},
       {SavePairRecordRequest{Bytes{1}, "U", 4}}},
      {"save record, optional keys of other types left out",
       {{"MessageType", "SavePairRecord"}, {"PairRecordData", Bytes{}}, {"PairRecordID", 5}, {"DeviceID", -1}},
       {SavePairRecordRequest{Bytes{}, std::nullopt, std::nullopt}}},
      {"connect, port in network order",
       {{"MessageType", "Connect"}, {"DeviceID", 3}, {"PortNumber", 0xF27E}},
       {ConnectRequest{3, 32498}}},
      {"connect, lockdown's port",
       {{"MessageType", "Connect"}, {"DeviceID", 3}, {"PortNumber", 0x7EF2}},
       {ConnectRequest{3, 62078}}},
      {"connect, only the low 16 bits",
       {{"MessageType", "Connect"}, {"DeviceID", 3}, {"PortNumber", -2}},
       {ConnectRequest{3, 0xFEFF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(UsbmuxdServerRequest::decode(c.body).request == c.expected.request);
  }
}

TEST(UsbmuxdServerRequest, RefusalsNameTheKey) {
  struct Case {
    Dictionary body;
    const char* display;
  };
  const Case cases[] = {
      {{}, "request missing required field: MessageType"},
      {{{"MessageType", 8}}, "request field had an unexpected type: MessageType"},
      {{{"MessageType", "listdevices"}}, "unknown or unsupported MessageType: listdevices"},
      {{{"MessageType", "ReadPairRecord"}}, "request missing required field: PairRecordID"},
      {{{"MessageType", "ReadPairRecord"}, {"PairRecordID", Bytes{}}},
       "request field had an unexpected type: PairRecordID"},
      {{{"MessageType", "SavePairRecord"}, {"PairRecordData", "text"}},
       "request field had an unexpected type: PairRecordData"},
      {{{"MessageType", "Connect"}, {"PortNumber", 1}}, "request missing required field: DeviceID"},
      {{{"MessageType", "Connect"}, {"DeviceID", -1}, {"PortNumber", 1}},
       "request field had an unexpected type: DeviceID"},
      {{{"MessageType", "Connect"}, {"DeviceID", 1}}, "request missing required field: PortNumber"},
      {{{"MessageType", "Connect"}, {"DeviceID", 1}, {"PortNumber", "62078"}},
       "request field had an unexpected type: PortNumber"},
  };
  for (const auto& c : cases) {
    try {
      UsbmuxdServerRequest::decode(c.body);
      ADD_FAILURE() << "decoded: " << c.display;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Usbmuxd);
      EXPECT_EQ(e.display(), c.display);
    }
  }
}

TEST(UsbmuxdServerResponse, DictionariesInTheirKeyOrderAndPackets) {
  struct Case {
    UsbmuxdServerResponse reply;
    const char* debug;
  };
  const Case cases[] = {
      {{ResultReply{3}}, R"(Dictionary({"MessageType": String("Result"), "Number": Integer(3)}))"},
      {{DeviceListReply{{Value("a")}}}, R"(Dictionary({"DeviceList": Array([String("a")])}))"},
      {{PairRecordReply{Bytes{7}}}, R"(Dictionary({"PairRecordData": Data([7])}))"},
      {{SystemBuidReply{"B"}}, R"(Dictionary({"BUID": String("B")}))"},
      {{DetachedReply{9}}, R"(Dictionary({"MessageType": String("Detached"), "DeviceID": Integer(9)}))"},
      {{RawReply{{{"Z", 1}, {"A", 2}}}}, R"(Dictionary({"Z": Integer(1), "A": Integer(2)}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(plist::debug(Value(c.reply.into_dictionary())), c.debug);

  const RawPacket packet = UsbmuxdServerResponse{ResultReply{0}}.into_packet(42);
  EXPECT_EQ(packet.version, 1u);
  EXPECT_EQ(packet.message, 8u);
  EXPECT_EQ(packet.tag, 42u);
  // Python's plistlib reads the body the header frames.
  const Bytes read = testing::run_python(R"(
import plistlib, struct, sys
data = open(sys.argv[1], 'rb').read()
size, version, message, tag = struct.unpack('<IIII', data[:16])
assert size == len(data) and (version, message, tag) == (1, 8, 42)
body = plistlib.loads(data[16:size])
sys.stdout.write('%s %d' % (body['MessageType'], body['Number']))
)",
                                         packet.to_bytes());
  EXPECT_EQ(std::string(read.begin(), read.end()), "Result 0");
}

Bytes packet_bytes(std::uint32_t size, std::size_t length, ByteView body = {}) {
  Bytes bytes(16, 0);
  store_le32(bytes.data(), size);
  store_le32(bytes.data() + 12, 5);
  append(bytes, body);
  bytes.resize(std::max(length, bytes.size()));
  return bytes;
}

TEST(RawPacketIntake, WholePacketsOnlyWithTheReasonLogged) {
  const std::string xml = plist::to_xml(Dictionary{{"MessageType", "Listen"}});
  const std::string array = plist::to_xml(Value(Array{}));
  const auto size = static_cast<std::uint32_t>(16 + xml.size());
  Bytes with_trailer = packet_bytes(size, 0, as_bytes(xml));
  append(with_trailer, Bytes{1, 2, 3});
  struct Case {
    const char* name;
    Bytes bytes;
    const char* warning;  // nullptr: a packet
  };
  const Case cases[] = {
      {"a packet with bytes after it", with_trailer, nullptr},
      {"15 bytes", Bytes(15, 0), "Not enough data to parse a raw packet header"},
      {"16 bytes saying 16: an empty body is no dictionary", packet_bytes(16, 16), "Failed to parse packet plist"},
      {"20 bytes saying 40", packet_bytes(40, 20), "Not enough data to parse a raw packet body"},
      {"a size below the header", packet_bytes(8, 16), "Raw packet size is smaller than its header"},
      {"a body that is an array", packet_bytes(static_cast<std::uint32_t>(16 + array.size()), 0, as_bytes(array)),
       "Failed to parse packet plist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto packet = raw_packet_from_buffer(c.bytes);
    EXPECT_EQ(packet.has_value(), c.warning == nullptr);
    if (c.warning) {
      EXPECT_TRUE(logs.contains(spdlog::level::warn, c.warning));
    } else {
      EXPECT_EQ(packet->size, size);
      EXPECT_EQ(packet->tag, 5u);
      EXPECT_EQ(*packet->plist.get_string("MessageType"), "Listen");
    }
  }
}

TEST(UsbmuxdAddr, FromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: not set
    std::string debug;  // empty: AddrParseError
  };
  const Case cases[] = {
      {nullptr, "UnixSocket(\"/var/run/usbmuxd\")"},
      {"127.0.0.1:27015", "TcpSocket(127.0.0.1:27015)"},
      {"[::1]:27015", "TcpSocket([::1]:27015)"},
      {"/tmp/mux.sock", "UnixSocket(\"/tmp/mux.sock\")"},
      {"localhost:27015", ""},
      {"127.0.0.1:", ""},
      {"127.0.0.1:70000", ""},
      {"::1:27015", ""},
      {"\xff\xfe", "UnixSocket(\"/var/run/usbmuxd\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv(kSocketAddressVariable, c.value, 1);
    else
      ::unsetenv(kSocketAddressVariable);
    try {
      EXPECT_EQ(UsbmuxdAddr::from_env_var().debug(), c.debug);
    } catch (const PelorusError& e) {
      EXPECT_EQ(c.debug, "") << e.display();
      EXPECT_EQ(e.kind(), PelorusError::Kind::AddrParseError);
    }
  }
  ::unsetenv(kSocketAddressVariable);
}

TEST(ListDevicesResponse, StructuresAndWhatTheyExpected) {
  const Value good(Dictionary{
      {"DeviceList",
       Array{Value(Dictionary{{"DeviceID", 3},
                              {"Extra", 1},
                              {"Properties", Dictionary{{"ConnectionType", "USB"}, {"SerialNumber", "S"}}}})}}});
  const ListDevicesResponse list = ListDevicesResponse::from_value(good);
  ASSERT_EQ(list.device_list.size(), 1u);
  EXPECT_EQ(list.device_list[0].device_id, 3u);
  EXPECT_EQ(list.device_list[0].properties.serial_number, "S");
  EXPECT_FALSE(list.device_list[0].properties.network_address);

  struct Case {
    Value value;
    const char* display;
  };
  const Case cases[] = {
      {Value(Array{}), "invalid type: sequence, expected struct ListDevicesResponse"},
      {Value(Dictionary{}), "missing field `DeviceList`"},
      {Value(Dictionary{{"DeviceList", Array{Value("x")}}}),
       "invalid type: string, expected struct DeviceListResponse"},
      {Value(Dictionary{{"DeviceList", Array{Value(Dictionary{{"DeviceID", 1}, {"Properties", 2}})}}}),
       "invalid type: integer, expected struct DevicePropertiesResponse"},
      {Value(Dictionary{{"DeviceList", Array{Value(Dictionary{{"DeviceID", 1}, {"Properties", Dictionary{}}})}}}),
       "missing field `ConnectionType`"},
  };
  for (const auto& c : cases) {
    try {
      ListDevicesResponse::from_value(c.value);
      ADD_FAILURE() << "decoded";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Plist);
      EXPECT_EQ(e.text(), c.display);
    }
  }
}

// Our client against the server side: its requests decode, the server's replies are what it reads.
struct ServerSideTalk : testing::AsyncTest {
  tools::phone::usbmuxd::UsbmuxdServer mux;
};

TEST_F(ServerSideTalk, ClientAndServerAgreeBothWays) {
  const Value entry(
      Dictionary{{"DeviceID", 12}, {"Properties", Dictionary{{"ConnectionType", "USB"}, {"SerialNumber", "UDID-12"}}}});
  mux.script([&](auto& s) {
    s.list_reply = UsbmuxdServerResponse{DeviceListReply{{entry}}}.into_dictionary();
    s.services[0xBEEF] = [](tools::phone::lockdown::DeviceChannel& c) { c.write_all(to_bytes("hello")); };
  });
  const auto addr = UsbmuxdAddr::unix_socket(mux.path());
  auto devices = run([&]() -> asio::awaitable<std::vector<UsbmuxdDevice>> {
    UsbmuxdConnection c = co_await addr.connect(executor(), 0);
    co_return co_await c.get_devices();
  }());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].udid, "UDID-12");
  const Bytes greeting = run([&]() -> asio::awaitable<Bytes> {
    UsbmuxdConnection c = co_await addr.connect(executor(), 12);
    Pelorus connection = co_await std::move(c).connect_to_device(12, 0xBEEF, "talk");
    co_return co_await connection.read_raw(5);
  }());
  EXPECT_EQ(as_text(greeting), "hello");
  const auto requests = mux.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto connect = UsbmuxdServerRequest::decode(requests[1].body);
  const UsbmuxdServerRequest expected{ConnectRequest{12, 0xBEEF}};
  EXPECT_TRUE(connect.request == expected.request);
  EXPECT_EQ(requests[1].tag, 12u);
}

}  // namespace
}  // namespace pelorus::usbmuxd
