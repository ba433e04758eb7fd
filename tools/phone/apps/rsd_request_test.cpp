// The phone's RSD directory takes the handshake request the device library builds, and refuses
// each changed field by its name.

#include <gtest/gtest.h>

#include <functional>

#include "rsd/rsd_handshake.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace tools::phone::apps {
namespace {

using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

XPCDictionary request() {
  pelorus::Uuid::Octets octets{};
  octets[0] = 0x5A;
  return *pelorus::rsd::rsd_handshake_request(pelorus::Uuid::v4(octets)).get<XPCDictionary>();
}

XPCDictionary& properties(XPCDictionary& d) { return *d.find("Properties")->get<XPCDictionary>(); }

TEST(RsdRequestChecks, TheLibrarysRequestPassesAndEachChangedFieldIsRefusedByName) {
  EXPECT_NO_THROW(xpc::check_rsd_request(request()));
  const std::vector<std::pair<const char*, std::function<void(XPCDictionary&)>>> changes = {
      {"MessageType", [](XPCDictionary& d) { d.insert("MessageType", XPCObject("Hello")); }},
      {"MessagingProtocolVersion",
       [](XPCDictionary& d) { d.insert("MessagingProtocolVersion", XPCObject(std::int64_t{7})); }},
      {"UUID", [](XPCDictionary& d) { d.insert("UUID", XPCObject(pelorus::Uuid())); }},
      {"UUID", [](XPCDictionary& d) { d.insert("UUID", XPCObject(pelorus::Uuid().to_string())); }},
      {"Properties.RemoteXPCVersionFlags",
       [](XPCDictionary& d) { properties(d).insert("RemoteXPCVersionFlags", XPCObject(std::uint64_t{6})); }},
      {"Properties.SensitivePropertiesVisible",
       [](XPCDictionary& d) { properties(d).remove("SensitivePropertiesVisible"); }},
      {"Services",
       [](XPCDictionary& d) {
         d.insert("Services", XPCDictionary{{"a", XPCObject(true)}});
       }},
      {"Extra", [](XPCDictionary& d) { d.insert("Extra", XPCObject(true)); }},
  };
  for (const auto& [field, change] : changes) {
    XPCDictionary changed = request();
    change(changed);
    try {
      xpc::check_rsd_request(changed);
      ADD_FAILURE() << field << " was taken";
    } catch (const xpc::Refused& refused) {
      EXPECT_EQ(refused.field(), field) << refused.what();
    }
  }
}

}  // namespace
}  // namespace tools::phone::apps
