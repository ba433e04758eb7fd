// The road from the Mac's device control library to the simulated phone: pair-verify on the
// phone's RemotePairing port, the TLS-PSK tunnel, the phone's own network stack and the RSD
// directory behind it.

#include <nlohmann/json.hpp>

#include "tests/support/phone_road/phone_road.hpp"

namespace tools::phone::device {
namespace {

using pelorus::remote_pairing::RpPairingFile;
using road::PhoneRoad;
using road::take;

TEST_F(PhoneRoad, TheLibraryOpensThePhoneAndFindsItAlive) {
  std::string error;
  BRDevice* device = open(mac, error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":true})");
  const auto info = nlohmann::json::parse(take(br_device_info(device)));
  EXPECT_EQ(info["services"], 6 + apps->services().size())
      << "the services the phone's directory names: " << info.dump();
  br_device_close(device);

  BRDevice* again = open(mac, error);
  EXPECT_NE(again, nullptr) << "a second opening gets a tunnel of its own: " << error;
  br_device_close(again);
  std::lock_guard lock(mutex);
  for (const auto& line : lines) EXPECT_EQ(line.find("ended"), std::string::npos) << line;
}

TEST_F(PhoneRoad, AMacThePhoneDidNotPairWithIsToldNothingAndThePhoneServesOn) {
  RpPairingFile stranger = RpPairingFile::generate("mac-host");
  stranger.set_peer_public_key(mac.peer_public_key());
  stranger.set_peer_identifier(mac.peer_identifier());
  std::string error;
  EXPECT_EQ(open(stranger, error), nullptr);
  EXPECT_NE(error.find("doesn't accept this pairing"), std::string::npos) << error;
  BRDevice* device = open(mac, error);
  EXPECT_NE(device, nullptr) << error;
  br_device_close(device);
}

}  // namespace
}  // namespace tools::phone::device
