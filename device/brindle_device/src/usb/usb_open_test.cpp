// Opening a phone attached by USB: which phone usbmuxd's list gives, and the road's failures in
// order, against a usbmuxd of our own on a temporary socket.
#include <gtest/gtest.h>

#include "brindle_device.h"
#include "tests/support/brindle/own_device.hpp"
#include "tools/phone/usbmuxd/usbmuxd_server.hpp"
#include "usb/usb_open.hpp"
#include "usb/usb_operations.hpp"

namespace brindle_device::usb {

using namespace frame;

namespace {

namespace mux = pelorus::usbmuxd;
namespace plist = pelorus::plist;
using testing::Replaced;

mux::UsbmuxdDevice usb(std::string udid, std::uint32_t id) { return {mux::Usb{}, std::move(udid), id}; }
mux::UsbmuxdDevice network(std::string udid, std::uint32_t id) {
  return {mux::Network{asio::ip::make_address("192.168.1.5")}, std::move(udid), id};
}

// Turns either outcome into text, so that one table can hold choices and failures alike.
std::string chosen(const std::vector<mux::UsbmuxdDevice>& listed, const std::optional<std::string>& udid) {
  const auto choice = choose_usb(listed, udid);
  if (const auto* wrong = std::get_if<std::string>(&choice)) return *wrong;
  return "device " + std::to_string(std::get<mux::UsbmuxdDevice>(choice).device_id);
}

// The rows fix that only USB entries count: "B" is listed by network as 2 and by USB as 5, and 5
// is chosen. A connection of unknown kind is passed over like a network one, and a UDID in other
// case does not match.
TEST(UsbChoice, TheNamedOrOnlyPhoneAttachedByUsb) {
  const std::string none = "no device is connected by USB (one that trusts this machine, unlocked once since)";
  struct Case {
    std::vector<mux::UsbmuxdDevice> listed;
    std::optional<std::string> udid;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, none},
      {{usb("00008140-AA", 3)}, std::nullopt, "device 3"},
      {{network("00008140-AA", 3)}, std::nullopt, none},
      {{network("00008140-AA", 3)}, "00008140-AA", "no device 00008140-AA is connected by USB"},
      {{usb("00008140-AA", 3)}, "00008140-aa", "no device 00008140-aa is connected by USB"},
      {{usb("A", 1), network("N", 2), usb("B", 5)},
       std::nullopt,
       "2 devices are connected by USB: name one by its UDID (A, B)"},
      {{usb("A", 1), network("B", 2), usb("B", 5)}, "B", "device 5"},
      {{{mux::Unknown{"Thunderbolt"}, "T", 9}}, std::nullopt, none},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen(c.listed, c.udid), c.result) << c.udid.value_or("(none)");
}

// Drives the exported open function with its connect operation pointed at the test's own usbmuxd.
// `address` is read when the open runs, not in SetUp, so a test can still change it beforehand. It
// is initialised from `mux`, which therefore has to be declared first.
class UsbOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_ops->connect = [this](Opening& opening, const std::optional<std::string>& udid) {
      return connect_usb(opening, udid, mux::UsbmuxdAddr::unix_socket(address));
    };
  }
  // The open's failure text (or "opened").
  std::string open(const char* udid) {
    char* err = nullptr;
    BRDevice* device = br_device_open_usb(udid, &err);
    if (device) {
      br_device_close(device);
      return "opened";
    }
    // Copied before the C string is freed; "<null>" shows a failure that left no text.
    std::string text = err ? err : "<null>";
    br_string_free(err);
    return text;
  }

  tools::phone::usbmuxd::UsbmuxdServer mux;
  std::string address = mux.path();
  Replaced<UsbOperations> usb_ops{usb_operations()};
};

// One device as usbmuxd lists it, with the id both at the top level and among the properties.
plist::Dictionary entry(const char* type, std::uint64_t id, const char* udid) {
  return {{"DeviceID", id},
          {"MessageType", "Attached"},
          {"Properties", plist::Dictionary{{"ConnectionType", type}, {"SerialNumber", udid}, {"DeviceID", id}}}};
}

// Nothing listens at the altered path, so the first step fails and its label leads the text. The
// open after `<<` runs again only if the expectation fails.
TEST_F(UsbOpen, AMissingUsbmuxdIsNamed) {
  address = mux.path() + ".gone";
  EXPECT_TRUE(open(nullptr).starts_with("usbmuxd: Socket(")) << open(nullptr);
}

// With two phones and no UDID the open ends at the choice, before any phone is contacted. Naming
// one gets past the choice, which the label of the following step shows.
TEST_F(UsbOpen, TheListChoosesAndTheChosenPhoneIsAskedForCoreDeviceProxy) {
  mux.script([](auto& s) {
    s.list_reply = {{"DeviceList", plist::Array{entry("USB", 4, "00008140-AA"), entry("USB", 6, "00008140-BB")}}};
  });
  EXPECT_EQ(open(nullptr), "2 devices are connected by USB: name one by its UDID (00008140-AA, 00008140-BB)");
  // Nothing serves lockdown on the phone here, so the road ends at its next step.
  EXPECT_TRUE(open("00008140-BB").starts_with("CoreDeviceProxy: ")) << open("00008140-BB");
}

}  // namespace
}  // namespace brindle_device::usb
