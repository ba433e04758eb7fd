// The device session over the device library itself, with no phone: what the library answers must
// read as the session expects.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "phone/device/device_session.hpp"

namespace valtric::phone::device {
namespace {

using Kind = DeviceSession::LibraryFailure::Kind;

template <typename Op>
DeviceSession::LibraryFailure failureOf(Op op) {
  try {
    op();
  } catch (const DeviceSession::LibraryFailure& f) {
    return f;
  }
  ADD_FAILURE() << "no failure";
  return DeviceSession::LibraryFailure::message("");
}

// A host that is no UTF-8 text fails the library's own argument check at once.
TEST(DeviceSessionOverTheLibrary, AnOpenThatFailsIsNotBegunAndNoRefusal) {
  const std::string record = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
  DeviceSession session(
      "\xff\xfe", 49152, [&] { return base::Bytes(record.begin(), record.end()); }, BrApi::library());
  std::vector<std::string> events;
  session.setOnEvent([&](const std::string& e) { events.push_back(e); });
  const auto failure = failureOf([&] { session.tap(0.5, 0.5); });
  EXPECT_EQ(failure.kind(), Kind::notBegun);
  EXPECT_EQ(failure.text(), "bad arguments");
  EXPECT_FALSE(session.isOpen());
  EXPECT_FALSE(session.isRefused()) << failure.text();
  EXPECT_FALSE(session.isAnother()) << failure.text();
  EXPECT_TRUE(events.empty()) << "an operation that never began reports nothing";
  // The session's own checks come before the library.
  EXPECT_EQ(failureOf([&] { session.type(std::string("a\0b", 3)); }).kind(), Kind::invalid);
}

TEST(DeviceSessionOverTheLibrary, PackageCheckAnswersAreRead) {
  const auto failure = failureOf([] { DeviceSession::app("/nonexistent/Nothing.ipa", *BrApi::library()); });
  EXPECT_EQ(failure.kind(), Kind::invalid) << failure.text();
  EXPECT_FALSE(failure.text().empty());
}

}  // namespace
}  // namespace valtric::phone::device
