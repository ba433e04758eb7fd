// The USB road from the Mac's device control library to the simulated phone: usbmuxd's list, the
// phone's lockdown with the record usbmuxd keeps, the CoreDeviceProxy's TLS and CDTunnel, the
// network stack on the tunnel, RSD behind it, and calls through the tunnel. The library asks this
// phone's usbmuxd on its temporary socket, never the system's.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/usb/phone_usb.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "brindle_device.h"
#include "lockdown/lockdown_client.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tools/phone/lockdown/lockdown_requests.hpp"
#include "tools/phone/usb/cd_tunnel_request.hpp"
#include "tunnel/cd_tunnel_frame.hpp"
#include "usb/usb_open.hpp"
#include "usb/usb_operations.hpp"

namespace tools::phone::usb {
namespace {

namespace mux = pelorus::usbmuxd;
namespace plist = pelorus::plist;
using brindle_device::testing::Replaced;
using brindle_device::testing::take;

// Runs a whole simulated phone beside the library: `io` and its thread carry the phone's network
// stack, and the hook in `usbOps` leads the library to this phone's usbmuxd. Members are built in
// the order declared, and several take earlier ones as arguments, so that order matters.
struct UsbRoad : ::testing::Test {
  UsbRoad() {
    // The socket path is read from `usb` at each call, so the hook must not be used once `usb` is
    // reset.
    usbOps->connect = [this](brindle_device::frame::Opening& opening, const std::optional<std::string>& udid) {
      return brindle_device::usb::connect_usb(opening, udid, mux::UsbmuxdAddr::unix_socket(usb->socket()));
    };
    // Started last, when everything its handlers may touch has been built.
    thread = std::thread([this] { io.run(); });
  }
  ~UsbRoad() override {
    // The phone goes first, while `io` still runs: one of its serving threads may be waiting for
    // work posted there, and joining it would otherwise hang.
    usb.reset();
    // The tunnels live on the io thread, so they are stopped there. The post is queued before the
    // guard goes, so run() handles it before it returns.
    asio::post(io, [this] { tunnels.stop(); });
    work.reset();
    thread.join();
  }

  // The open's failure text, or "opened" for a device that then answers through its tunnel.
  std::string open(const char* udid) {
    char* err = nullptr;
    BRDevice* device = br_device_open_usb(udid, &err);
    if (!device) return take(err);
    // Opening alone would not show that the tunnel carries calls, so one is made before the device
    // counts as opened.
    const std::string alive = take(br_device_alive(device));
    br_device_close(device);
    return alive == R"({"ok":true})" ? "opened" : alive;
  }
  // Returns a copy made under the mutex, since other threads may be adding lines meanwhile.
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }

  // Declared ahead of `tunnels` and `usb`, which are both built from it.
  remote_pairing::PhoneIdentity identity;
  std::mutex mutex;
  std::vector<std::string> lines;
  // Called from the phone's threads as well as from the test's own, hence the lock.
  device::PhoneTunnels::Log log = [this](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  asio::io_context io;
  // Keeps run() from returning while nothing is queued, as before the first tunnel.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  device::PhoneTunnels tunnels{io.get_executor(), asio::ip::address_v4::loopback(), identity, log};
  std::unique_ptr<PhoneUsb> usb = std::make_unique<PhoneUsb>(tunnels, io.get_executor(), identity.udid, log);
  Replaced<brindle_device::usb::UsbOperations> usbOps{brindle_device::usb::usb_operations()};
  std::thread thread;
};

TEST_F(UsbRoad, TheLibraryOpensThePhoneAndCallsItsServicesThroughTheTunnel) {
  char* err = nullptr;
  // No UDID is given, and the list holds a single phone.
  BRDevice* device = br_device_open_usb(nullptr, &err);
  ASSERT_NE(device, nullptr) << take(err);
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":true})");
  const auto info = nlohmann::json::parse(take(br_device_info(device)));
  EXPECT_GT(info["services"].get<int>(), 0) << "the phone's RSD directory names its services: " << info.dump();
  EXPECT_EQ(info["verifiedMs"], 0) << "no pair-verify on this road";
  // Equal values pass, as both marks can fall within the same millisecond.
  EXPECT_LE(info["tunnelMs"].get<int>(), info["rsdMs"].get<int>()) << info.dump();
  // A CoreDevice call that the phone's device information service answers through the tunnel.
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":)" + std::to_string(screen::PhoneScreen::kWidth) +
                                                R"(,"height":)" + std::to_string(screen::PhoneScreen::kHeight) + "}");
  br_device_close(device);

  // Lockdown saw the record usbmuxd keeps and started the proxy, refusing nothing.
  std::vector<std::string> asked;
  for (const auto& request : usb->lockdown().requests()) {
    // Each request becomes one line: its name, then those of the four fields it has, in this fixed
    // order. A GetValue for ProductVersion gives "GetValue Key=ProductVersion".
    std::string line = *request.get_string("Request");
    for (const char* field : {"Key", "HostID", "SystemBUID", "Service"})
      if (const std::string* value = request.get_string(field)) line += std::string(" ") + field + "=" + *value;
    asked.push_back(line);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"GetValue Key=ProductVersion",
                                             "StartSession HostID=USB-HOST-1 SystemBUID=SYSTEM-BUID-1",
                                             "GetValue Key=UniqueDeviceID",
                                             "StartService Service=com.apple.internal.devicecompute.CoreDeviceProxy"}));
  EXPECT_TRUE(usb->lockdown().refusals().empty());
  // usbmuxd: the list, then lockdown's port with the record, then the proxy's with it again for TLS.
  const auto muxed = usb->usbmuxd().requests();
  ASSERT_FALSE(muxed.empty());
  EXPECT_EQ(muxed[0].tag, 0u);
  // The whole dictionary is compared, so an extra or missing member fails too.
  EXPECT_EQ(muxed[0].body,
            (plist::Dictionary{
                {"MessageType", "ListDevices"}, {"ClientVersionString", "pelorus-rs"}, {"kLibUSBMuxVersion", 3}}));
  std::vector<std::string> steps;
  for (const auto& request : muxed) {
    std::string step = *request.body.get_string("MessageType");
    // usbmuxd takes the port in network byte order inside an ordinary integer. On a little-endian
    // machine 62078 (0xF27E) arrives as 32498 (0x7EF2), and ntohs turns it back.
    if (const auto port = request.body.get_unsigned("PortNumber"))
      step += " " + std::to_string(ntohs(static_cast<std::uint16_t>(*port)));
    steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"ListDevices", "Connect 62078", "ReadPairRecord", "Connect 50123",
                                             "ReadPairRecord"}));
  EXPECT_EQ(usb->lockdown().tls_ok(), true);

  // These opens come after the request lists were checked, because they send requests of their
  // own.
  EXPECT_EQ(open(identity.udid.c_str()), "opened") << "named by its UDID, and a tunnel of its own the second time";
  EXPECT_EQ(open("00008140-NOT-THIS-ONE"), "no device 00008140-NOT-THIS-ONE is connected by USB");
}

TEST_F(UsbRoad, ARecordOfAnotherHostIsRefusedByLockdownWithALogLine) {
  // Only the record changes. Lockdown still expects the host id set in the constructor, so the
  // library, using this record, names a host that lockdown does not know.
  usb->usbmuxd().script([](usbmuxd::UsbmuxdServer::Script& s) {
    s.record = lockdown::pairing_record(lockdown::Pki::modern(), "SOME-OTHER-HOST");
  });
  const std::string failure = open(nullptr);
  // The failure has to name the step that broke and carry lockdown's own error.
  EXPECT_TRUE(failure.starts_with("CoreDeviceProxy: ")) << failure;
  EXPECT_NE(failure.find("InvalidHostID"), std::string::npos) << failure;
  EXPECT_EQ(usb->lockdown().refusals(),
            std::vector<std::string>{"lockdown: refused StartSession with HostID of another host"});
  const auto lines = logged();
  // Searched for, not compared as a whole, because the log has other lines too, such as the one
  // about the usbmuxd's socket.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "lockdown: refused StartSession with HostID of another host"),
            lines.end());
}

TEST(PhoneCoreDeviceProxy, ACdTunnelRequestOtherThanTheMacsIsNamedByItsMember) {
  struct Case {
    const char* body;
    std::string fault;  // empty: the Mac's own
  };
  // Each refused object departs from the accepted one in a single member, so the expected text can
  // come from one check alone. The last case is no object at all.
  const std::vector<Case> cases = {
      {R"({"mtu":16000,"type":"clientHandshakeRequest"})", ""},
      {R"({"mtu":16000})", "CDTunnel request without type"},
      {R"({"mtu":16000,"type":"serverHandshakeResponse"})", R"(CDTunnel request with type "serverHandshakeResponse")"},
      {R"({"type":"clientHandshakeRequest"})", "CDTunnel request without mtu"},
      {R"({"mtu":-1,"type":"clientHandshakeRequest"})", "CDTunnel request with mtu -1, not an unsigned integer"},
      {R"({"mtu":"16000","type":"clientHandshakeRequest"})",
       R"(CDTunnel request with mtu "16000", not an unsigned integer)"},
      {R"({"mtu":16000,"type":"clientHandshakeRequest","x":1})", "CDTunnel request with x"},
      {R"([16000])", "CDTunnel request that is no JSON object"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cdTunnelRequestFault(nlohmann::json::parse(c.body)).value_or(""), c.fault) << c.body;
  // The request the library sends is the one the phone takes.
  const pelorus::Bytes request = pelorus::tunnel::cdtunnel_request();
  // The header is skipped, because the check takes just the JSON behind it. This ties the phone's
  // rule to what the library really sends.
  EXPECT_FALSE(cdTunnelRequestFault(
      nlohmann::json::parse(request.begin() + pelorus::tunnel::kCdTunnelHeaderLength, request.end())));
}

TEST(PhoneLockdown, AMalformedRequestIsNamedByItsField) {
  // Bytes make a data value in a plist, unlike text. The cases use it both where data is wanted
  // (EscrowBag) and where it is not (HostID).
  const pelorus::Bytes escrow{1, 2};
  struct Case {
    plist::Dictionary request;
    std::string fault;  // empty: well formed
  };
  // The order of the entries is part of each case: the same fields pass as Label, Request, HostID,
  // SystemBUID but fail with the last two swapped. StartService differs from the others in that it
  // must not have a Label. An unknown request such as Goodbye is no fault of form and passes.
  const std::vector<Case> cases = {
      {{{"Label", "brindle"}, {"Request", "GetValue"}}, ""},
      {{{"Label", "brindle"}, {"Request", "GetValue"}, {"Key", "ProductVersion"}, {"Domain", "d"}}, ""},
      {{{"Request", "GetValue"}, {"Key", "ProductVersion"}}, "GetValue without Label"},
      {{{"Label", "brindle"}, {"Request", "GetValue"}, {"Key", 7}}, "GetValue with Key not text"},
      {{{"Label", "brindle"}, {"Request", "GetValue"}, {"Value", "x"}}, "GetValue with Value"},
      {{{"Label", "brindle"}, {"Request", "StartSession"}, {"HostID", "H"}, {"SystemBUID", "S"}}, ""},
      {{{"Label", "brindle"}, {"Request", "StartSession"}, {"HostID", "H"}}, "StartSession without SystemBUID"},
      {{{"Label", "brindle"}, {"Request", "StartSession"}, {"SystemBUID", "S"}}, "StartSession without HostID"},
      {{{"Request", "StartSession"}, {"HostID", "H"}, {"SystemBUID", "S"}}, "StartSession without Label"},
      {{{"Label", "brindle"}, {"Request", "StartSession"}, {"HostID", escrow}, {"SystemBUID", "S"}},
       "StartSession with HostID not text"},
      {{{"Request", "StartService"}, {"Service", "s"}}, ""},
      {{{"Request", "StartService"}, {"Service", "s"}, {"EscrowBag", escrow}}, ""},
      {{{"Request", "StartService"}, {"Service", "s"}, {"EscrowBag", "bag"}}, "StartService with EscrowBag not data"},
      {{{"Request", "StartService"}}, "StartService without Service"},
      {{{"Label", "brindle"}, {"Request", "StartService"}, {"Service", "s"}}, "StartService with Label"},
      {{{"Label", "brindle"}}, "request without Request"},
      {{{"Label", "brindle"}, {"Request", "Goodbye"}}, ""},
      {{{"Request", "GetValue"}, {"Label", "brindle"}}, "GetValue with Label out of order"},
      {{{"Label", "brindle"}, {"Request", "StartSession"}, {"SystemBUID", "S"}, {"HostID", "H"}},
       "StartSession with HostID out of order"},
      {{{"Request", "StartService"}, {"EscrowBag", escrow}, {"Service", "s"}},
       "StartService with Service out of order"},
  };
  // A missing fault turns into empty text, so accepted and refused cases share one comparison. The
  // request is printed on failure because the cases have no names.
  for (const Case& c : cases)
    EXPECT_EQ(lockdown::lockdown_request_fault(c.request).value_or(""), c.fault)
        << plist::debug(plist::Value(c.request));
}

TEST(PhoneLockdown, RefusesAMalformedRequestAndServesOn) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::vector<std::string> lines;
  lockdown::LockdownServer lockdown(lockdown::Pki::modern(), {},
                                    [&](const std::string& line) { lines.push_back(line); });
  // Serving blocks until the connection ends, so it needs a thread beside the one that plays the
  // Mac.
  std::thread serving([&] {
    lockdown::DeviceChannel channel(ends[1]);
    lockdown.serve(channel);
  });
  {
    lockdown::DeviceChannel mac(ends[0]);
    // Apart from Label, which StartService does not take, this request is well formed.
    mac.write_frame({{"Request", "StartService"}, {"Service", "x"}, {"Label", "brindle"}});
    EXPECT_EQ(mac.read_frame(), (plist::Dictionary{{"Error", "MalformedCommand"}}));
    // Sent over the same connection, so an answer shows that the refusal did not end the session.
    mac.write_frame({{"Label", "brindle"}, {"Request", "GetValue"}, {"Key", "ProductVersion"}});
    EXPECT_EQ(mac.read_frame(), (plist::Dictionary{{"Key", "ProductVersion"}, {"Value", "17.5.1"}}));
  }
  // `lines` has no lock of its own; joining first makes it safe to read from this thread.
  serving.join();
  // Exactly one line is expected, so the accepted GetValue must not have logged anything.
  EXPECT_EQ(lines, std::vector<std::string>{"lockdown: refused StartService with Label"});
}

}  // namespace
}  // namespace tools::phone::usb
