// The typed in-process face: its own conversions; the answers are the exports'.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "safe/device.hpp"

namespace brindle_device::safe {
namespace {

TEST(SafeDevice, WithoutAHandleEveryCallAnswersAsForANullHandle) {
  Device device = Device::none();
  const std::string no_answer = R"({"ok":false,"error":"no answer"})";
  EXPECT_EQ(device.tap(2.0, 0.5), no_answer);
  EXPECT_EQ(device.screen(), no_answer);
  EXPECT_EQ(device.info(), no_answer);
  EXPECT_EQ(device.way(), 0);
  EXPECT_EQ(device.launch("com.example"), R"({"ok":false,"error":"bad arguments"})");
  EXPECT_EQ(std::get<std::string>(device.keyframe()), "bad arguments");
}

TEST(SafeDevice, ATextHoldingANulNeverReachesTheLibrary) {
  Device device = Device::none();
  const std::string nul = R"({"ok":false,"invalid":true,"error":"a NUL in the text"})";
  const std::string with_nul("com.example\0.app", 16);
  EXPECT_EQ(device.paste(with_nul), nul);
  EXPECT_EQ(device.type_text(with_nul), nul);
  EXPECT_EQ(device.launch(with_nul), nul);
  EXPECT_EQ(device.install(with_nul), nul);
  EXPECT_EQ(device.button(with_nul), nul);
  const auto opened = Device::open(std::string("127.0.0.1\0", 10), 1, pelorus::as_bytes("x"));
  EXPECT_EQ(std::get<std::string>(opened), "a NUL in the text");
}

TEST(SafeDevice, AFailedOpenGivesTheLibrarysText) {
  const auto opened = Device::open("127.0.0.1", 1, pelorus::as_bytes("<plist><dict/></plist>"));
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_TRUE(std::get<std::string>(opened).starts_with("this pairing doesn't hold the device's key in a form"));
}

TEST(SafeDevice, TakeReplacesBytesThatAreNoUtf8) {
  char* text = static_cast<char*>(std::malloc(4));
  std::memcpy(text,
              "a\xff"
              "b",
              4);
  EXPECT_EQ(take(text),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(SafePairing, ABadOnlyAddressIsRefusedFirstAndTheDescriptorClosed) {
  const int descriptor = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(descriptor, 0);
  std::string info = "untouched";
  const auto listening = Pairing::listen_on(std::string("Mac\0", 4), "Mac14,2", "mac", descriptor, "999.1.1.1", &info);
  EXPECT_EQ(std::get<std::string>(listening), "the address to take connections from isn't one");
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "the descriptor was left open";
  EXPECT_EQ(info, "untouched");
}

}  // namespace
}  // namespace brindle_device::safe
