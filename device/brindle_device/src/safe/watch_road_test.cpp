// The typed face's live screen watch over the whole road to the simulated phone: its key frame
// decodes into the phone's screen, and the stream goes back to the device with the watch.

#include "hevc/hevc_decode.hpp"
#include "safe/device.hpp"
#include "tests/support/phone_road/phone_road.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace brindle_device::safe {
namespace {

using tools::phone::road::PhoneRoad;
using tools::phone::screen::PhoneScreen;

struct SafeWatchRoad : PhoneRoad {};

TEST_F(SafeWatchRoad, ATypedWatchGivesAKeyFrameOfThePhonesScreenFirst) {
  const pelorus::Bytes record = mac.to_bytes();
  auto opened = Device::open("127.0.0.1", port->port(), record);
  ASSERT_TRUE(std::holds_alternative<Device>(opened)) << std::get<std::string>(opened);
  Device& device = std::get<Device>(opened);
  const KeyWanted wanted = std::make_shared<std::atomic<bool>>(false);
  {
    auto watching = device.watch(true, wanted);
    ASSERT_TRUE(std::holds_alternative<Watch>(watching)) << std::get<std::string>(watching);
    Watch& watch = std::get<Watch>(watching);
    EXPECT_TRUE(wanted->load()) << "a new watch asks for a key frame";
    std::optional<Frame> first;
    for (int reads = 0; reads < 100 && !first; ++reads) {
      auto got = watch.frame();
      ASSERT_FALSE(std::holds_alternative<std::string>(got)) << std::get<std::string>(got);
      first = std::get<std::optional<Frame>>(got);
    }
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key);
    EXPECT_FALSE(wanted->load()) << "the key frame answered the flag";
    const auto picture = hevc::decode(*first->bytes);
    ASSERT_TRUE(std::holds_alternative<hevc::Picture>(picture)) << std::get<std::string>(picture);
    EXPECT_EQ(std::get<hevc::Picture>(picture).width, std::uint32_t{PhoneScreen::kWidth});
    EXPECT_EQ(std::get<hevc::Picture>(picture).height, std::uint32_t{PhoneScreen::kHeight});
    EXPECT_EQ(std::get<std::string>(device.watch(true, wanted)), "the screen is watched already");
  }
  EXPECT_TRUE(std::holds_alternative<Watch>(device.watch(false, wanted))) << "the first watch gave the stream back";
}

TEST(SafeWatch, WithoutADeviceThereIsNothingToWatch) {
  Device device = Device::none();
  const auto watching = device.watch(true, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(std::holds_alternative<std::string>(watching));
  EXPECT_EQ(std::get<std::string>(watching), "no device");
}

}  // namespace
}  // namespace brindle_device::safe
