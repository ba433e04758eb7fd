/*
 * Connects the strict message readers to the phone's input: each handler reads a client message,
 * applies it to the shared PhoneInput and returns the replies to send. Both handlers hold the
 * input by shared pointer, so it lives as long as either does. Only the question for the surface
 * list is answered; events and reports return an empty list.
 */
#include "tools/phone/input/input_services.hpp"

#include "tools/phone/display/display_services.hpp"

namespace tools::phone::input {

using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

namespace {
constexpr std::uint64_t kDigitizerPage = 0x0D;
constexpr std::uint64_t kTouchScreenUsage = 0x04;

}  // namespace

// The id listed here is the one universalHidHandler compares reports against, so a surface added
// to the list also needs a branch there.
std::vector<HidSurfaceEntry> phoneSurfaces() {
  return {{kTouchscreenService, std::string("Valtric Phone touchscreen(") + display::kDisplayUniqueId + ")",
           kDigitizerPage, kTouchScreenUsage}};
}

pelorus::xpc::XPCMessage connectedServicesReply(const std::vector<HidSurfaceEntry>& surfaces) {
  XPCArray list;
  for (const HidSurfaceEntry& s : surfaces)
    list.emplace_back(XPCDictionary{{"_ServiceID", XPCObject(s.id)},
                                    {"Product", XPCObject(s.product)},
                                    {"PrimaryUsagePage", XPCObject(s.usagePage)},
                                    {"PrimaryUsage", XPCObject(s.usage)}});
  return xpc::reply_message(XPCDictionary{{"connectedServices", XPCObject(std::move(list))}});
}

xpc::ServerHandler indigoHandler(std::shared_ptr<PhoneInput> input) {
  return [input](const xpc::ClientMessage& in) -> std::vector<xpc::ServerReply> {
    input->indigo(readIndigoEvent(*in.message.message));
    return {};
  };
}

xpc::ServerHandler universalHidHandler(std::shared_ptr<PhoneInput> input, InputLog log) {
  return [input, log](const xpc::ClientMessage& in) -> std::vector<xpc::ServerReply> {
    const HidRequest request = readHidRequest(*in.message.message);
    if (std::holds_alternative<ListSurfaces>(request))
      return {{pelorus::xpc::kReplyStream, connectedServicesReply(phoneSurfaces())}};
    const SendReport& send = std::get<SendReport>(request);
    // The service is compared before the report is decoded, so bytes meant for another service are
    // dropped with a log line and never refused for their layout.
    if (send.service != kTouchscreenService) {
      log("universal HID: a report for service " + std::to_string(send.service) + ", which the phone has not, dropped");
      return {};
    }
    input->touch(readTouchReport(send.report));
    return {};
  };
}

}  // namespace tools::phone::input
