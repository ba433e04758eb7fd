// The phone's app service reads each request as strictly as a phone: the requests the device
// library builds pass; each changed field is refused with its name, in the reply and the log.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "plist/codec.hpp"
#include "services/app_service/app_service.hpp"
#include "services/core_device/core_device_service_client.hpp"
#include "tools/phone/apps/app_service.hpp"

namespace tools::phone::apps {
namespace {

using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

pelorus::Uuid freshUuid() {
  // The generator is static with a fixed seed: successive calls give different identifiers, as a
  // request's two must be, and each run of the program draws the same sequence.
  static std::mt19937 random(7);
  pelorus::Uuid::Octets octets;
  for (auto& o : octets) o = static_cast<std::uint8_t>(random());
  return pelorus::Uuid::v4(octets);
}

XPCDictionary launchRequest(bool terminate = true, const std::string& bundle = "com.apple.mobilenotes") {
  // The request comes from the device library's own builders and not from a dictionary written out
  // here, so the tests below start from what a client sends.
  pelorus::services::app_service::LaunchOptions options;
  options.terminate_existing = terminate;
  return pelorus::services::core_device::invocation_request(
      std::string("com.apple.coredevice.feature.launchapplication"),
      pelorus::services::app_service::launch_input(bundle, options), std::nullopt, freshUuid(), freshUuid());
}

// The dictionary with `key` moved to position `at`.
XPCDictionary moved(const XPCDictionary& d, const std::string& key, std::size_t at) {
  std::vector<XPCDictionary::Entry> entries = d.entries();
  // `key` must be present, as the result is dereferenced untested. `at` counts positions after the
  // removal: in a, b, c, d, moving b to 2 gives a, c, b, d.
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
  auto entry = *found;
  entries.erase(found);
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
  XPCDictionary out;
  for (auto& [k, v] : entries) out.insert(k, v);
  return out;
}

XPCDictionary& options(XPCDictionary& request) {
  return *request.find("CoreDevice.input")->get<XPCDictionary>()->find("options")->get<XPCDictionary>();
}

struct Fixture {
  std::shared_ptr<screen::PhoneScreen> screen = std::make_shared<screen::PhoneScreen>();
  std::vector<std::string> lines;
  // The logger reaches `lines` through `this`, so a fixture must stay where it was built. `screen`
  // is declared above because this initialiser uses it.
  std::shared_ptr<AppService> service = std::make_shared<AppService>(
      screen, [this](const std::string& line) { lines.push_back(line); },
      [](const std::string& bundle) { return bundle == "com.example.installed"; });

  XPCDictionary answer(const XPCDictionary& request) {
    const xpc::ClientMessage in{
        pelorus::xpc::kRootStream,
        pelorus::xpc::XPCMessage::make(pelorus::xpc::XPCFlag::AlwaysSet() | pelorus::xpc::XPCFlag::DataFlag() |
                                           pelorus::xpc::XPCFlag::WantingReply(),
                                       XPCObject(request), 1)};
    // A new handler for each request, as for a new connection; the processes carry over between
    // calls because they belong to the service.
    const auto replies = service->handler()(in);
    EXPECT_EQ(replies.size(), 1u);
    return *replies.at(0).message.message->get<XPCDictionary>();
  }
};

TEST(AppServiceChecks, TheLibrarysOwnLaunchIsAnsweredWithAProcessToken) {
  Fixture phone;
  const XPCDictionary reply = phone.answer(launchRequest());
  ASSERT_TRUE(reply.find("CoreDevice.output")) << phone.lines.size();
  EXPECT_EQ(phone.screen->frontApp()->bundleIdentifier, "com.apple.mobilenotes");
  // The phone starts on its home screen, so noteFrontApp adds nothing and the one entry is the
  // launched app's.
  EXPECT_EQ(phone.service->processes().size(), 1u);
}

// An app the phone has not, or has only as installed later, is refused with what is true of it.
TEST(AppServiceChecks, ALaunchOfAnAppThePhoneDoesNotRunSaysWhy) {
  const struct {
    const char* bundle;
    const char* text;
  } cases[] = {
      {"com.example.missing", "The app \"com.example.missing\" is not installed."},
      {"com.example.installed",
       "The app \"com.example.installed\" is installed, but this phone runs only the apps it came with."},
  };
  for (const auto& c : cases) {
    Fixture phone;
    const XPCDictionary reply = phone.answer(launchRequest(true, c.bundle));
    const XPCObject* error = reply.find("CoreDevice.error");
    ASSERT_TRUE(error) << c.bundle;
    // The text comes from deviceError, the answer to a well-formed request that this phone cannot
    // meet; a refused field is reported through "field" instead.
    EXPECT_EQ(*error->get<XPCDictionary>()->find("NSLocalizedDescription")->get<std::string>(), c.text);
    EXPECT_EQ(phone.lines.size(), 1u) << c.bundle;
    EXPECT_TRUE(phone.screen->onHome()) << c.bundle;
    // An empty table shows that launch returned before noteFrontApp and start could add an entry.
    EXPECT_TRUE(phone.service->processes().empty()) << c.bundle;
  }
}

struct Change {
  const char* field;
  // Takes the request by value, so a change alters and returns its own copy.
  std::function<XPCDictionary(XPCDictionary)> change;
};

TEST(AppServiceChecks, EachChangedFieldIsRefusedWithItsName) {
  // Each entry makes one change to a request that otherwise passes, so the refusal can be put down
  // to that change.
  const std::vector<Change> changes = {
      {"CoreDevice.action",
       [](XPCDictionary d) {
         d.remove("CoreDevice.action");
         return d;
       }},
      {"CoreDevice.coreDeviceVersion", [](XPCDictionary d) { return moved(d, "CoreDevice.coreDeviceVersion", 3); }},
      {"CoreDevice.CoreDeviceDDIProtocolVersion",
       [](XPCDictionary d) {
         d.insert("CoreDevice.CoreDeviceDDIProtocolVersion", XPCObject(std::uint64_t{0}));
         return d;
       }},
      {"CoreDevice.coreDeviceVersion.stringValue",
       [](XPCDictionary d) {
         d.find("CoreDevice.coreDeviceVersion")->get<XPCDictionary>()->insert("stringValue", XPCObject("629.4"));
         return d;
       }},
      {"CoreDevice.deviceIdentifier",
       [](XPCDictionary d) {
         d.insert("CoreDevice.deviceIdentifier", XPCObject(freshUuid().to_upper_string()));
         return d;
       }},
      {"CoreDevice.invocationIdentifier",
       [](XPCDictionary d) {
         // The identifier is accepted in the device's own field, so what is refused here is its
         // use as the invocation's.
         d.insert("CoreDevice.invocationIdentifier", *d.find("CoreDevice.deviceIdentifier"));
         return d;
       }},
      {"CoreDevice.input.options.terminateExisting",
       [](XPCDictionary d) {
         // An integer 1 must not pass for true: launchOptions takes this flag through bool_member,
         // which checks the type.
         options(d).insert("terminateExisting", XPCObject(std::int64_t{1}));
         return d;
       }},
      {"CoreDevice.input.options.standardIOUsesPseudoterminals",
       [](XPCDictionary d) {
         // The type is right and the value wrong, which gets past bool_member and is caught by
         // expect_value.
         options(d).insert("standardIOUsesPseudoterminals", XPCObject(false));
         return d;
       }},
      {"CoreDevice.input.options.user.active",
       [](XPCDictionary d) {
         options(d).insert("user", XPCDictionary{{"active", XPCObject(false)}});
         return d;
       }},
      {"CoreDevice.input.options.platformSpecificOptions",
       [](XPCDictionary d) {
         // An empty dictionary in binary form: its content would do, and it is refused because the
         // bytes do not begin with "<?xml".
         const pelorus::Bytes binary = pelorus::plist::to_binary(pelorus::plist::Value(pelorus::plist::Dictionary{}));
         options(d).insert("platformSpecificOptions", XPCObject(pelorus::xpc::XPCData{binary}));
         return d;
       }},
      {"CoreDevice.input.options.startStopped",
       [](XPCDictionary d) {
         XPCDictionary& o = options(d);
         // startStopped stands at index 3 and terminateExisting at 4. Moving the first to 4 swaps
         // them, so expect_keys finds the wrong key at index 3 and names the one it wanted there,
         // startStopped, although no key or value is missing.
         o = moved(o, "startStopped", 4);
         return d;
       }},
      {"CoreDevice.input.extra",
       [](XPCDictionary d) {
         // The unknown key follows the three expected ones; launchedBundle refuses it in its first
         // check, before it looks at the app.
         d.find("CoreDevice.input")->get<XPCDictionary>()->insert("extra", XPCObject(true));
         return d;
       }},
  };
  for (const Change& c : changes) {
    // A new phone for each change, so the log count and the home screen below speak of this
    // request alone.
    Fixture phone;
    const XPCDictionary reply = phone.answer(c.change(launchRequest()));
    const XPCObject* error = reply.find("CoreDevice.error");
    ASSERT_TRUE(error) << c.field;
    EXPECT_EQ(*error->get<XPCDictionary>()->find("field")->get<std::string>(), c.field);
    ASSERT_EQ(phone.lines.size(), 1u) << c.field;
    EXPECT_NE(phone.lines[0].find(c.field), std::string::npos) << phone.lines[0];
    EXPECT_TRUE(phone.screen->onHome()) << c.field << ": a refused launch opens nothing";
  }
}

TEST(AppServiceChecks, AnInvocationThatWantsNoReplyEndsTheConnection) {
  Fixture phone;
  const xpc::ClientMessage in{
      pelorus::xpc::kRootStream,
      pelorus::xpc::XPCMessage::make(pelorus::xpc::XPCFlag::AlwaysSet() | pelorus::xpc::XPCFlag::DataFlag(),
                                     XPCObject(launchRequest()), 1)};
  // The request itself is valid and lacks just the WantingReply flag. The refusal comes out as an
  // exception, with no reply to inspect, which is why this test does not use Fixture::answer.
  EXPECT_THROW(phone.service->handler()(in), xpc::Refused);
}

TEST(AppServiceChecks, AKilledFrontAppLeavesTheScreenOnItsHome) {
  Fixture phone;
  // The tap goes straight to the screen and not through the service, so the table stays empty
  // until the list request below calls noteFrontApp, which gives the app the first number, 401.
  phone.screen->tap(screen::PhoneScreen::iconFrame(1).centerX(), screen::PhoneScreen::iconFrame(1).centerY());
  const XPCDictionary list = phone.answer(pelorus::services::core_device::invocation_request(
      std::string("com.apple.coredevice.feature.listprocesses"), std::nullopt, std::nullopt, freshUuid(), freshUuid()));
  const auto& tokens =
      *list.find("CoreDevice.output")->get<XPCDictionary>()->find("processTokens")->get<pelorus::xpc::XPCArray>();
  ASSERT_EQ(tokens.size(), 1u) << "the app a tap opened runs";
  const std::uint64_t pid = *tokens[0].get<XPCDictionary>()->find("processIdentifier")->get<std::uint64_t>();
  // The number came back as an unsigned integer, but checkedSignal reads signed ones. Building the
  // input as a property list and converting it with from_plist gives it the form a client's input
  // has.
  const pelorus::plist::Dictionary input{{"process", pelorus::plist::Dictionary{{"processIdentifier", pid}}},
                                         {"signal", 9}};
  const XPCDictionary killed = phone.answer(pelorus::services::core_device::invocation_request(
      std::string("com.apple.coredevice.feature.sendsignaltoprocess"),
      *XPCObject::from_plist(pelorus::plist::Value(input)).to_dictionary(), std::nullopt, freshUuid(), freshUuid()));
  ASSERT_TRUE(killed.find("CoreDevice.output"));
  // Ending the process has to move the screen too, or the next request would find the app in front
  // and list it as running again.
  EXPECT_TRUE(phone.screen->onHome());
  EXPECT_TRUE(phone.service->processes().empty());
}

}  // namespace
}  // namespace tools::phone::apps
