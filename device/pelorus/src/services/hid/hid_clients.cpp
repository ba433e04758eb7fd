#include "services/hid/hid_clients.hpp"

#include <set>

#include "core/pelorus_error.hpp"
#include "plist/structure_texts.hpp"
#include "services/core_device/core_device_error.hpp"
#include "services/hid/service_text.hpp"

namespace pelorus::services::hid {
namespace {

using core_device::CoreDeviceError;
using xpc::XPCDictionary;
using xpc::XPCObject;

constexpr const char* kSurfacesField = "connectedServices";
constexpr std::size_t kMaxSurfaces = 256;
constexpr std::size_t kMaxProductBytes = 256;
constexpr std::uint64_t kMaxUsage = 65535;

[[noreturn]] void malformed() { core_device::raise(CoreDeviceError::malformed_field(kSurfacesField)); }

HidSurface read_surface(const plist::Value& value) {
  const plist::Dictionary* d = value.as_dictionary();
  if (!d) malformed();
  HidSurface s;
  std::optional<std::uint64_t> id = d->get_unsigned("_ServiceID");
  if (!id) malformed();
  s.service_id = *id;
  auto optional_unsigned = [&](const char* key) -> std::optional<std::uint64_t> {
    const plist::Value* v = d->get(key);
    if (!v) return std::nullopt;
    auto n = v->as_unsigned();
    if (!n) malformed();
    return n;
  };
  if (const plist::Value* p = d->get("Product")) {
    if (!p->as_string()) malformed();
    s.product = *p->as_string();
  }
  s.primary_usage = optional_unsigned("PrimaryUsage");
  s.primary_usage_page = optional_unsigned("PrimaryUsagePage");
  return s;
}

std::uint64_t unsigned_field(const plist::Value& value) {
  auto number = value.as_unsigned();
  if (!number) throw PelorusError::plist(plist::invalid_type(value, "u64"));
  return *number;
}

}  // namespace

HidSurface HidSurface::from_value(const plist::Value& value) {
  const plist::Dictionary* d = value.as_dictionary();
  if (!d) throw PelorusError::plist(plist::invalid_type(value, "struct HidSurface"));
  const plist::Value* id = d->get("_ServiceID");
  if (!id) throw PelorusError::plist(plist::missing_field("_ServiceID"));
  HidSurface surface;
  surface.service_id = unsigned_field(*id);
  if (const plist::Value* product = d->get("Product")) {
    if (!product->as_string()) throw PelorusError::plist(plist::invalid_type(*product, "a string"));
    surface.product = *product->as_string();
  }
  if (const plist::Value* usage = d->get("PrimaryUsage")) surface.primary_usage = unsigned_field(*usage);
  if (const plist::Value* page = d->get("PrimaryUsagePage")) surface.primary_usage_page = unsigned_field(*page);
  return surface;
}

XPCDictionary indigo_event(std::string message_type, std::string feature_identifier, XPCDictionary payload) {
  XPCDictionary event;
  event.insert("messageType", std::move(message_type));
  event.insert("payload", std::move(payload));
  event.insert("featureIdentifier", std::move(feature_identifier));
  return event;
}

XPCDictionary universal_hid_request(XPCObject payload) {
  XPCDictionary request;
  request.insert("featureIdentifier", "com.apple.coredevice.feature.remote.universalhidservice");
  request.insert("messageType", "Request");
  request.insert("payload", std::move(payload));
  return request;
}

XPCDictionary build_send_report_request(std::uint64_t service_identifier, ByteView report) {
  XPCDictionary send;
  send.insert("_0", xpc::XPCData{Bytes(report.begin(), report.end())});
  send.insert("_1", service_identifier);
  XPCDictionary payload;
  payload.insert("send", std::move(send));
  return universal_hid_request(std::move(payload));
}

XPCDictionary build_connected_services_request() {
  XPCDictionary payload;
  payload.insert("connectedServices", XPCDictionary{});
  return universal_hid_request(std::move(payload));
}

std::vector<HidSurface> parse_hid_surfaces(const plist::Value& reply) {
  const plist::Dictionary* d = reply.as_dictionary();
  const plist::Value* list = d ? d->get(kSurfacesField) : nullptr;
  if (!list) core_device::raise(CoreDeviceError::missing_field(kSurfacesField));
  const plist::Array* entries = list->as_array();
  if (!entries || entries->size() > kMaxSurfaces) malformed();
  std::vector<HidSurface> surfaces;
  for (const plist::Value& e : *entries) surfaces.push_back(read_surface(e));
  std::set<std::uint64_t> ids;
  for (const HidSurface& s : surfaces) {
    if (s.service_id == 0 || !ids.insert(s.service_id).second) malformed();
    if (s.product && (s.product->empty() || s.product->size() > kMaxProductBytes || has_control_character(*s.product)))
      malformed();
    if (s.primary_usage.value_or(0) > kMaxUsage || s.primary_usage_page.value_or(0) > kMaxUsage) malformed();
  }
  return surfaces;
}

XPCDictionary pasteboard_set_request(std::string pasteboard_name, std::string_view text) {
  static constexpr const char* kTypes[] = {"public.utf8-plain-text", "public.plain-text", "public.text"};
  xpc::XPCArray types;
  XPCDictionary data;
  for (const char* type : kTypes) {
    types.emplace_back(type);
    XPCDictionary holder;
    holder.insert("data", xpc::XPCData{to_bytes(text)});
    data.insert(type, std::move(holder));
  }
  XPCDictionary item;
  item.insert("types", std::move(types));
  item.insert("data", std::move(data));
  XPCDictionary request;
  request.insert("command", "SET");
  request.insert("pasteboardName", std::move(pasteboard_name));
  request.insert("items", xpc::XPCArray{XPCObject(std::move(item))});
  request.insert("sourceMetadata", xpc::XPCNull{});
  return request;
}

asio::awaitable<xpc::RemoteXpcClient> open_remote_xpc(ReadWritePtr stream) {
  xpc::RemoteXpcClient client = co_await xpc::RemoteXpcClient::create(std::move(stream));
  co_await client.do_handshake();
  co_return client;
}

asio::awaitable<IndigoHidClient> IndigoHidClient::from_stream(ReadWritePtr stream) {
  co_return IndigoHidClient(co_await open_remote_xpc(std::move(stream)));
}

asio::awaitable<void> IndigoHidClient::send_event(std::string message_type, std::string feature_identifier,
                                                  XPCDictionary payload) {
  co_await client_.send_object(indigo_event(std::move(message_type), std::move(feature_identifier), std::move(payload)),
                               false);
}

asio::awaitable<void> IndigoHidClient::send_button(std::uint64_t usage_page, std::uint64_t usage, bool released) {
  XPCDictionary payload;
  payload.insert("state", released ? kReleased : kPressed);
  payload.insert("usagePage", usage_page);
  payload.insert("usageCode", usage);
  co_await send_event("IndigoButtonEvent", "com.apple.coredevice.feature.remote.hid.button", std::move(payload));
}

asio::awaitable<void> IndigoHidClient::send_keyboard(std::uint64_t usage, bool released) {
  XPCDictionary payload;
  payload.insert("usageCode", usage);
  payload.insert("state", released ? kReleased : kPressed);
  co_await send_event("IndigoKeyboardButtonEvent", "com.apple.coredevice.feature.remote.hid.keyboard",
                      std::move(payload));
}

asio::awaitable<UniversalHidServiceClient> UniversalHidServiceClient::from_stream(ReadWritePtr stream) {
  co_return UniversalHidServiceClient(co_await open_remote_xpc(std::move(stream)));
}

asio::awaitable<void> UniversalHidServiceClient::send_report(std::uint64_t service_identifier, ByteView report) {
  co_await client_.send_object(build_send_report_request(service_identifier, report), false);
}

asio::awaitable<std::vector<HidSurface>> UniversalHidServiceClient::list_connected_services() {
  co_await client_.send_object(build_connected_services_request(), true);
  plist::Value reply = co_await client_.recv();
  co_return parse_hid_surfaces(reply);
}

asio::awaitable<PasteboardServiceClient> PasteboardServiceClient::from_stream(ReadWritePtr stream) {
  co_return PasteboardServiceClient(co_await open_remote_xpc(std::move(stream)));
}

asio::awaitable<void> PasteboardServiceClient::set_text(std::string pasteboard_name, std::string text) {
  co_await client_.send_object(pasteboard_set_request(std::move(pasteboard_name), text), true);
  co_await client_.recv();
}

}  // namespace pelorus::services::hid
